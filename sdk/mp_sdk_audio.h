// The DSP-side SDK: the module base MpBase2 and its pins.
//
// MpBase2 splits each host block at event times. At each event time every pin pre-processes its
// event, then every event's pin runs its handler, then onSetPins runs once (when a pin was set or
// a streaming state changed), then every pin post-processes. Between event times the current
// block routine (setSubProcess) runs over the frames up to the next event.
//
// Sleep: a module that allows sleep (setSleep(true), the default) and whose audio inputs and
// outputs have all settled keeps running its block routine for one more host block, so that every
// output buffer holds the settled value throughout, then asks the host to stop calling it until an
// event arrives. That stretch is the pre-sleep routine; setSubProcess during it only records the
// routine to resume.
//
// Everything here runs on the audio thread. Nothing allocates after open except where a pin
// receives a longer value than it ever held (text, blobs).
#pragma once

#include "mp_api.h"
#include "mp_sdk_ref.h"
#include "mp_sdk_string.h"

#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class MpBase2;
class MpPinBase;
class MpPluginBase;

using MpBaseMemberPtr = void (MpBase2::*)(const gmpi::MpEvent*);
using SubProcess_ptr = void (MpBase2::*)(int sampleFrames);

// A blob value as the SDK's pins hold it.
class MpBlob
{
public:
    MpBlob() = default;
    MpBlob(int32_t size, const void* data) { setValueRaw(size, data); }
    void setValueRaw(int32_t size, const void* data)
    {
        if (size <= 0 || !data)
        {
            data_.clear();
            return;
        }
        const auto* p = static_cast<const char*>(data);
        data_.assign(p, p + size);
    }
    int32_t getSize() const { return static_cast<int32_t>(data_.size()); }
    const char* getData() const { return data_.empty() ? nullptr : data_.data(); }
    char* getData() { return data_.empty() ? nullptr : data_.data(); }
    bool operator==(const MpBlob& o) const { return data_ == o.data_; }
    bool operator!=(const MpBlob& o) const { return !(*this == o); }

private:
    std::vector<char> data_;
};

namespace gmpi_sdk
{
// The bytes of an event of type 100: inline for up to 4 bytes, else the host's buffer.
inline const void* eventData(const gmpi::MpEvent* e)
{
    if (e->parm2 <= 0)
        return nullptr;
    return e->parm2 <= 4 ? static_cast<const void*>(&e->parm3)
                         : static_cast<const void*>(e->extraData);
}

// Pin value (de)serialisation in the wire format of mp_api.h. Reading never goes past `size`.
template <typename T> struct PinCodec
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    static void read(T& v, int32_t size, const void* data)
    {
        v = T{};
        if (data && size > 0)
            std::memcpy(&v, data,
                        static_cast<size_t>(size) < sizeof(T) ? static_cast<size_t>(size)
                                                              : sizeof(T));
    }
    static int32_t size(const T&) { return static_cast<int32_t>(sizeof(T)); }
    static const void* data(const T& v) { return &v; }
};
template <> struct PinCodec<bool>
{
    static void read(bool& v, int32_t size, const void* data)
    {
        v = false;
        const auto* p = static_cast<const unsigned char*>(data);
        for (int32_t i = 0; p && i < size && i < 4; ++i)
            v = v || p[i] != 0;
    }
    static int32_t size(const bool&) { return 1; }
    static const void* data(const bool& v) { return &v; }
};
template <> struct PinCodec<std::wstring>
{
    static void read(std::wstring& v, int32_t size, const void* data)
    {
        v.clear();
        if (!data || size < static_cast<int32_t>(sizeof(wchar_t)))
            return;
        const size_t n = static_cast<size_t>(size) / sizeof(wchar_t);
        v.resize(n);
        std::memcpy(&v[0], data, n * sizeof(wchar_t));
        const size_t nul = v.find(L'\0');
        if (nul != std::wstring::npos)
            v.resize(nul);
    }
    static int32_t size(const std::wstring& v)
    {
        return static_cast<int32_t>(v.size() * sizeof(wchar_t));
    }
    static const void* data(const std::wstring& v) { return v.data(); }
};
template <> struct PinCodec<MpBlob>
{
    static void read(MpBlob& v, int32_t size, const void* data) { v.setValueRaw(size, data); }
    static int32_t size(const MpBlob& v) { return v.getSize(); }
    static const void* data(const MpBlob& v) { return v.getData(); }
};
} // namespace gmpi_sdk

// Base of every DSP pin. The virtual operations are in the SDK's slot order.
class MpPinBase
{
public:
    virtual ~MpPinBase() = default;
    virtual void setBuffer(float* /*buffer*/) {}
    virtual void preProcessEvent(const gmpi::MpEvent* /*e*/) {}
    virtual void processEvent(const gmpi::MpEvent* e); // calls the handler, if any
    virtual void postProcessEvent(const gmpi::MpEvent* /*e*/) {}
    virtual int getDatatype() const = 0;
    virtual int getDirection() const = 0;
    virtual MpBaseMemberPtr getDefaultEventHandler() { return nullptr; }
    virtual void sendFirstUpdate() {} // graph start, outputs: the first value at frame 0

    int getId() const { return id_; }
    MpBase2* getPlugin() const { return plugin_; }
    bool isInput() const { return getDirection() == gmpi::MP_IN; }

protected:
    // Sends raw bytes on this pin at the module's current block position (or the given one).
    inline void sendPinUpdateRaw(int32_t size, const void* data, int blockPosition = -1);

private:
    friend class MpBase2;
    MpBase2* plugin_ = nullptr;
    int id_ = -1;
    MpBaseMemberPtr handler_ = nullptr;
};

// Value pins of the plain types: int, enum (int), float, double, bool, std::wstring, MpBlob.
template <typename T> class MpControlPinBase : public MpPinBase
{
public:
    const T& getValue() const { return value_; }
    operator const T&() const { return value_; }
    bool isUpdated() const { return updated_; }

    void preProcessEvent(const gmpi::MpEvent* e) override
    {
        if (e->eventType != gmpi::EVENT_PIN_SET)
            return;
        gmpi_sdk::PinCodec<T>::read(value_, e->parm2, gmpi_sdk::eventData(e));
        updated_ = true;
    }
    void postProcessEvent(const gmpi::MpEvent* e) override
    {
        if (e->eventType == gmpi::EVENT_PIN_SET)
            updated_ = false;
    }
    void sendFirstUpdate() override { sendValue(-1); }

    // Outputs: sends only a changed value, at the current block position.
    void setValue(const T& v, int blockPosition = -1)
    {
        if (value_ == v)
            return;
        value_ = v;
        sendValue(blockPosition);
    }

protected:
    void sendValue(int blockPosition)
    {
        sendPinUpdateRaw(gmpi_sdk::PinCodec<T>::size(value_), gmpi_sdk::PinCodec<T>::data(value_),
                         blockPosition);
    }
    T value_{};
    bool updated_ = false;
};

template <typename T, int pinDirection, int pinDatatype>
class MpControlPin : public MpControlPinBase<T>
{
public:
    int getDatatype() const override { return pinDatatype; }
    int getDirection() const override { return pinDirection; }
    MpControlPin& operator=(const T& v)
    {
        this->setValue(v);
        return *this;
    }
    void sendFirstUpdate() override
    {
        if (pinDirection == gmpi::MP_OUT)
            MpControlPinBase<T>::sendFirstUpdate();
    }
};

using IntInPin = MpControlPin<int, gmpi::MP_IN, gmpi::MP_INT32>;
using IntOutPin = MpControlPin<int, gmpi::MP_OUT, gmpi::MP_INT32>;
using EnumInPin = MpControlPin<int, gmpi::MP_IN, gmpi::MP_ENUM>;
using FloatInPin = MpControlPin<float, gmpi::MP_IN, gmpi::MP_FLOAT32>;
using FloatOutPin = MpControlPin<float, gmpi::MP_OUT, gmpi::MP_FLOAT32>;
using BoolInPin = MpControlPin<bool, gmpi::MP_IN, gmpi::MP_BOOL>;
using BoolOutPin = MpControlPin<bool, gmpi::MP_OUT, gmpi::MP_BOOL>;
using BlobInPin = MpControlPin<MpBlob, gmpi::MP_IN, gmpi::MP_BLOB>;
using BlobOutPin = MpControlPin<MpBlob, gmpi::MP_OUT, gmpi::MP_BLOB>;
using StringInPin = MpControlPin<std::wstring, gmpi::MP_IN, gmpi::MP_STRING>;
using StringOutPin = MpControlPin<std::wstring, gmpi::MP_OUT, gmpi::MP_STRING>;

// Audio input: a buffer the host fills each block, and the upstream's streaming state.
class AudioInPin : public MpPinBase
{
public:
    int getDatatype() const override { return gmpi::MP_AUDIO; }
    int getDirection() const override { return gmpi::MP_IN; }
    void setBuffer(float* buffer) override { buffer_ = buffer; }
    void preProcessEvent(const gmpi::MpEvent* e) override;
    void postProcessEvent(const gmpi::MpEvent* e) override;

    // The buffer from the module's current block position on (inline: every routine asks).
    inline const float* getBuffer() const;
    float getValue(int bufferPos = -1) const; // at the current block position by default
    bool isStreaming() const { return streaming_; }
    bool isUpdated() const { return updated_; } // a streaming start or stop at this event time

private:
    float* buffer_ = nullptr;
    bool streaming_ = false;
    bool updated_ = false;
};

// Audio output: a buffer the module fills, and whether its samples change (streaming) or hold the
// last one (settled). Starts settled.
class AudioOutPin : public MpPinBase
{
public:
    int getDatatype() const override { return gmpi::MP_AUDIO; }
    int getDirection() const override { return gmpi::MP_OUT; }
    void setBuffer(float* buffer) override { buffer_ = buffer; }
    void sendFirstUpdate() override;

    inline float* getBuffer() const; // from the module's current block position on
    void setStreaming(bool isStreaming, int blockPosition = -1);
    bool isStreaming() const { return streaming_; }

private:
    float* buffer_ = nullptr;
    bool streaming_ = false;
};

namespace GmpiSdk
{
// A thin wrapper on the DSP host interface.
class ProcessorHost
{
public:
    gmpi::IMpAudioHost* get() const { return host_; }
    // The full path the host finds for a file name; empty when it finds none.
    std::wstring resolveFilename_old(const std::wstring& name) const;
    float getSampleRate() const;
    int getBlockSize() const;

private:
    friend class ::MpPluginBase;
    gmpi::IMpAudioHost* host_ = nullptr;
};
} // namespace GmpiSdk

// Reference counting and the two interfaces a DSP instance offers the host.
class MpPluginBase : public gmpi::IMpAudioPlugin, public gmpi::IMpLegacyInitialization
{
public:
    static constexpr int32_t registrationType = gmpi::MP_SUB_TYPE_AUDIO;

    virtual ~MpPluginBase();
    gmpi::IMpUnknown* asUnknown() { return static_cast<gmpi::IMpAudioPlugin*>(this); }

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return refCount_.add(); }
    int32_t release() override;
    gmpi::ReturnCode setHost(gmpi::IMpUnknown* host) override;

    GmpiSdk::ProcessorHost host;
    gmpi::IMpAudioHost* getHost() const { return host.get(); }

private:
    gmpi_sdk::RefCount refCount_;
};

class MpBase2 : public MpPluginBase
{
public:
    MpBase2();

    // Interface entry points; none lets an exception out. queryInterface adds
    // MP_IID_PIN_DECLARATIONS: the pins declared so far, with their directions and data types.
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    gmpi::ReturnCode open() override;
    gmpi::ReturnCode setBuffer(int32_t pinId, float* buffer) override;
    // A block without events, on a module past its first block and not flushing before sleep,
    // runs the routine straight away (what almost every block is); anything else goes through
    // the event loop.
    gmpi::ReturnCode process(int32_t count, int32_t eventCount,
                             const gmpi::MpEvent* events) override;
    gmpi::ReturnCode receiveMessageFromGui(int32_t id, int32_t size,
                                           const void* messageData) override;

    // For modules.
    void initializePin(MpPinBase& pin, MpBaseMemberPtr handler = nullptr);
    void initializePin(int pinId, MpPinBase& pin, MpBaseMemberPtr handler = nullptr);
    virtual void onSetPins() {}
    virtual int32_t onMessageFromGui(int32_t /*id*/, int32_t /*size*/, const void* /*data*/)
    {
        return gmpi::MP_OK;
    }

    template <class T> void setSubProcess(void (T::*routine)(int))
    {
        setSubProcessRaw(static_cast<SubProcess_ptr>(routine));
    }
    void subProcessNothing(int /*sampleFrames*/) {}
    void setSleep(bool canSleep);
    int getBlockPosition() const { return blockPos_; }
    float getSampleRate() const { return host.getSampleRate(); }
    // Pins that the host's description declares for this instance (channel pins counted), 0
    // when the host gives no pin iterator.
    int getDeclaredPinCount() const;
    gmpi::ReturnCode sendMessageToGui(int32_t id, int32_t size, const void* messageData);
    // Declares the channel pins that follow a module's `fixedPins`: as many as the host's
    // description declares beyond them (none without a pin iterator, or when memory runs out).
    // Called once, in open, after the fixed pins; `pins` is never resized afterwards.
    template <class Pin> void initializeChannelPins(std::vector<Pin>& pins, int fixedPins)
    {
        const int declared = getDeclaredPinCount();
        try
        {
            pins.resize(declared > fixedPins ? static_cast<size_t>(declared - fixedPins) : 0);
        }
        catch (...)
        {
            pins.clear();
        }
        for (auto& pin : pins)
            initializePin(pin);
    }

    // Used by the pins.
    void sendPinUpdateRaw(int pinId, int32_t size, const void* data, int blockPosition)
    {
        if (gmpi::IMpAudioHost* h = getHost())
            h->setPin(blockPosition >= 0 ? blockPosition : blockPos_, pinId, size, data);
    }
    void onOutputStreamingChanged();
    // An audio pin's streaming state flipped: the count of streaming pins, which the sleep check
    // reads every block instead of asking each pin.
    void countStreaming(bool streaming)
    {
        streamingPins_ += streaming ? 1 : -1;
        noteIdle();
    }

private:
    void setSubProcessRaw(SubProcess_ptr routine);
    gmpi::ReturnCode processEvents(int32_t count, int32_t eventCount, const gmpi::MpEvent* events);
    gmpi::ReturnCode processQuiet(int32_t count); // a block without events, count > 0
    // Kept by every change of the state it reads: a block without events then has nothing to do.
    void noteIdle()
    {
        idle_ = started_ && !preSleeping_ &&
                current_ == static_cast<SubProcess_ptr>(&MpBase2::subProcessNothing) &&
                (!canSleep_ || streamingPins_ > 0);
    }
    void subProcessPreSleep(int sampleFrames);
    void runRoutine(int frames);
    void checkSleep();
    bool anyAudioStreaming() const;
    static bool isAudioStreaming(const MpPinBase& pin);
    MpPinBase* pinAt(int pinId) const;

    gmpi_sdk::PinTable<MpPinBase> pins_;
    SubProcess_ptr current_ = nullptr;
    SubProcess_ptr resume_ = nullptr; // the module's routine while pre-sleep runs
    int blockPos_ = 0;
    int preSleepRemaining_ = 0;
    int streamingPins_ = 0; // audio pins, in or out, now streaming
    bool canSleep_ = true;
    bool started_ = false;
    bool preSleeping_ = false;
    bool sleepDue_ = false; // pre-sleep is over: ask the host to sleep when the block ends
    bool idle_ = false;     // started, the empty routine, and no sleep to prepare
};

inline const float* AudioInPin::getBuffer() const
{
    return buffer_ ? buffer_ + (getPlugin() ? getPlugin()->getBlockPosition() : 0) : nullptr;
}

inline float* AudioOutPin::getBuffer() const
{
    return buffer_ ? buffer_ + (getPlugin() ? getPlugin()->getBlockPosition() : 0) : nullptr;
}

inline void MpPinBase::sendPinUpdateRaw(int32_t size, const void* data, int blockPosition)
{
    if (plugin_)
        plugin_->sendPinUpdateRaw(id_, size, data, blockPosition);
}
