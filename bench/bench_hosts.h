// The least a host must be to drive one module through the bundle's factory in a benchmark: a DSP
// host (a rate and a block size; sends are dropped; the editor side uses the tests' bare host,
// told not to keep bytes), the pack's bundle loaded once, and pin-set events. Dropping what a
// module sends leaves out the host's copy, which a real host makes whatever the module does.
#pragma once

#include "Bundle.h"
#include "mp_api.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace qvbench
{

class MiniDspHost final : public gmpi::IMpAudioHost
{
public:
    MiniDspHost(float rate, int block) : rate_(rate), block_(block) {}
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        *out = nullptr;
        if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_AUDIO_HOST)
        {
            *out = static_cast<gmpi::IMpAudioHost*>(this);
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    gmpi::ReturnCode setPin(int32_t, int32_t, int32_t size, const void*) override
    {
        lastSize = size;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode setPinStreaming(int32_t, int32_t, int32_t) override { return gmpi::MP_OK; }
    gmpi::ReturnCode sleep() override { return gmpi::MP_OK; }
    gmpi::ReturnCode getBlockSize(int32_t* out) override
    {
        *out = block_;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode getSampleRate(float* out) override
    {
        *out = rate_;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode createPinIterator(gmpi::IMpPinIterator** out) override
    {
        *out = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    gmpi::ReturnCode sendMessageToGui(int32_t, int32_t, const void*) override
    {
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode resolveFilename(const wchar_t*, int32_t n, wchar_t* out) override
    {
        if (n > 0)
            out[0] = L'\0';
        return gmpi::MP_OK;
    }
    int32_t lastSize = -1; // byte length of the last value sent

private:
    float rate_;
    int block_;
};

inline const qvh::Bundle& bundle()
{
    static std::unique_ptr<qvh::Bundle> b = []
    {
        std::string error;
        auto p = qvh::Bundle::load(QV_BUNDLE_PATH, error);
        if (!p)
            throw std::runtime_error(error);
        return p;
    }();
    return *b;
}

// A created instance's interface `iid`, or null.
template <class T>
T* createAs(const wchar_t* id, int32_t subType, gmpi::IMpUnknown* host, const gmpi::MpGuid& iid)
{
    gmpi::IMpUnknown* obj = nullptr;
    if (bundle().create(id, subType, host, &obj) != gmpi::MP_OK || !obj)
        return nullptr;
    void* p = nullptr;
    obj->queryInterface(iid, &p);
    obj->release();
    return static_cast<T*>(p);
}

inline gmpi::MpEvent valueEvent(int pin, const void* bytes, int32_t size)
{
    gmpi::MpEvent e{};
    e.eventType = gmpi::EVENT_PIN_SET;
    e.parm1 = pin;
    e.parm2 = size;
    if (size <= 4)
        std::memcpy(&e.parm3, bytes, static_cast<size_t>(size));
    else
        e.extraData = static_cast<const char*>(bytes);
    return e;
}

} // namespace qvbench
