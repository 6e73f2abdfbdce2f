// The editor-side SDK: MpGuiBase2 and its pins, SeGuiInvisibleBase, TimerClient.
//
// The host sets a pin (setPin: index, voice, bytes), then notifies it (notifyPin); the pin's
// handler runs on every notification. A module that overrides setPin sees every set first and
// passes what it does not handle itself to MpGuiBase2::setPin. Assigning an MpGuiPin sends the
// value to the host only when it changed, and never calls the module's own handler.
// Everything here runs on the editor thread.
#pragma once

#include "mp_api.h"
#include "mp_sdk_audio.h" // MpBlob, PinCodec
#include "mp_sdk_ref.h"
#include "mp_sdk_string.h"

#include <atomic>
#include <string>
#include <vector>

class MpGuiBase2;
using MpGuiBaseMemberPtr = void (MpGuiBase2::*)();

namespace GmpiSdk
{
class UiHost
{
public:
    gmpi::IMpGuiHost* get() const { return host_; }
    // The full path the host finds for a file name; empty when it finds none.
    std::wstring resolveFilename(const std::wstring& name) const;

private:
    friend class ::MpGuiBase2;
    gmpi::IMpGuiHost* host_ = nullptr;
};
} // namespace GmpiSdk

// Base of every GUI pin. Virtual operations in slot order: destructor, set, getDatatype.
class MpGuiPinBase
{
public:
    virtual ~MpGuiPinBase() = default;
    // The host set the pin; true when the value was taken.
    virtual bool set(int32_t voice, int32_t size, const void* data) = 0;
    virtual int getDatatype() const = 0;

    int getId() const { return id_; }
    MpGuiBase2* getOwner() const { return owner_; }

protected:
    void transmitRaw(int32_t size, const void* data);

private:
    friend class MpGuiBase2;
    MpGuiBase2* owner_ = nullptr;
    int id_ = -1;
    MpGuiBaseMemberPtr handler_ = nullptr;
};

template <typename T, int pinDatatype> class MpGuiPinT : public MpGuiPinBase
{
public:
    bool set(int32_t, int32_t size, const void* data) override
    {
        gmpi_sdk::PinCodec<T>::read(value_, size, data);
        return true;
    }
    int getDatatype() const override { return pinDatatype; }
    const T& getValue() const { return value_; }
    operator const T&() const { return value_; }
    MpGuiPinT& operator=(const T& v)
    {
        if (!(value_ == v))
        {
            value_ = v;
            transmitRaw(gmpi_sdk::PinCodec<T>::size(value_), gmpi_sdk::PinCodec<T>::data(value_));
        }
        return *this;
    }

protected:
    T value_{};
};

template <typename T> struct MpGuiPinType;
template <> struct MpGuiPinType<int>
{
    static constexpr int type = gmpi::MP_INT32;
};
template <> struct MpGuiPinType<float>
{
    static constexpr int type = gmpi::MP_FLOAT32;
};
template <> struct MpGuiPinType<double>
{
    static constexpr int type = gmpi::MP_FLOAT64;
};
template <> struct MpGuiPinType<bool>
{
    static constexpr int type = gmpi::MP_BOOL;
};
template <> struct MpGuiPinType<MpBlob>
{
    static constexpr int type = gmpi::MP_BLOB;
};
template <> struct MpGuiPinType<std::wstring>
{
    static constexpr int type = gmpi::MP_STRING;
};

template <typename T> class MpGuiPin : public MpGuiPinT<T, MpGuiPinType<T>::type>
{
public:
    using MpGuiPinT<T, MpGuiPinType<T>::type>::operator=;
};

class StringGuiPin : public MpGuiPinT<std::wstring, gmpi::MP_STRING>
{
public:
    using MpGuiPinT<std::wstring, gmpi::MP_STRING>::operator=;
    std::string getValueUtf8() const { return gmpi::WStringToUtf8(value_); }
};

class MpGuiBase2 : public gmpi::IMpGuiPlugin
{
public:
    static constexpr int32_t registrationType = gmpi::MP_SUB_TYPE_GUI2;

    virtual ~MpGuiBase2();
    gmpi::IMpUnknown* asUnknown() { return static_cast<gmpi::IMpGuiPlugin*>(this); }

    // Interface entry points; none lets an exception out. queryInterface also answers
    // MP_IID_PIN_DECLARATIONS: the pins declared, their data types and which have handlers.
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return refCount_.add(); }
    int32_t release() override;
    gmpi::ReturnCode setHost(gmpi::IMpUnknown* host) override;
    gmpi::ReturnCode initialize() override;
    // Sets the registered pin of that index (others are ignored). Overridable.
    gmpi::ReturnCode setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override;
    gmpi::ReturnCode notifyPin(int32_t pinId, int32_t voice) override;
    gmpi::ReturnCode receiveMessageFromAudio(int32_t id, int32_t size,
                                             const void* messageData) override;

    // For modules.
    void initializePin(MpGuiPinBase& pin, MpGuiBaseMemberPtr handler = nullptr);
    void initializePin(int pinId, MpGuiPinBase& pin, MpGuiBaseMemberPtr handler = nullptr);
    template <class T> void initializePin(MpGuiPinBase& pin, void (T::*handler)())
    {
        initializePin(pin, static_cast<MpGuiBaseMemberPtr>(handler));
    }
    template <class T> void initializePin(int pinId, MpGuiPinBase& pin, void (T::*handler)())
    {
        initializePin(pinId, pin, static_cast<MpGuiBaseMemberPtr>(handler));
    }
    virtual int32_t onInitialize() { return gmpi::MP_OK; }
    virtual int32_t onMessageFromAudio(int32_t /*id*/, int32_t /*size*/, const void* /*data*/)
    {
        return gmpi::MP_OK;
    }

    // Sends a pin's value to the host unconditionally (voice 0 for the modules of this pack).
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice = 0);
    int32_t sendMessageToAudio(int32_t id, int32_t size, const void* messageData);
    gmpi::IMpGuiHost* getGuiHost() const { return uiHost.get(); }

    GmpiSdk::UiHost uiHost;

private:
    MpGuiPinBase* pinAt(int pinId) const;
    gmpi::ReturnCode pinDeclarations(void** returnInterface) const;
    gmpi_sdk::PinTable<MpGuiPinBase> pins_;
    gmpi_sdk::RefCount refCount_;
};

// The base of GUI halves that do not draw.
class SeGuiInvisibleBase : public MpGuiBase2
{
};

// An editor-thread timer for a GUI module that also derives from MpGuiBase2. OnTimer repeats
// every period until it returns false or StopTimer is called.
class TimerClient : private gmpi::IMpTimerClient
{
public:
    virtual ~TimerClient();
    void StartTimer(int periodMilliseconds);
    void StopTimer();
    virtual bool OnTimer() = 0;

private:
    int32_t onTimer() override;
    gmpi::IMpGuiHost* timerHost_ = nullptr;
};
