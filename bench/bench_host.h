// The least a DSP host must be, for benchmarks that drive one module through the bundle's
// factory (loaded with dlopen, as a host does): a rate, a block size, buffers the benchmark sets;
// pin values and messages are dropped, sleep is noted.
#pragma once

#include "Bundle.h"
#include "mp_api.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace qvbench
{

class MiniHost final : public gmpi::IMpAudioHost
{
public:
    MiniHost(int block, float rate) : block_(block), rate_(rate) {}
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
    gmpi::ReturnCode setPin(int32_t, int32_t, int32_t, const void*) override { return gmpi::MP_OK; }
    gmpi::ReturnCode setPinStreaming(int32_t, int32_t, int32_t) override { return gmpi::MP_OK; }
    gmpi::ReturnCode sleep() override
    {
        slept = true;
        return gmpi::MP_OK;
    }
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
    bool slept = false;

private:
    int block_;
    float rate_;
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

// The DSP half of `id` on `host`, opened; null when the bundle cannot create it.
inline gmpi::IMpAudioPlugin* createDsp(const wchar_t* id, MiniHost& host)
{
    gmpi::IMpUnknown* obj = nullptr;
    if (bundle().create(id, gmpi::MP_SUB_TYPE_AUDIO, &host, &obj) != gmpi::MP_OK || !obj)
        return nullptr;
    void* p = nullptr;
    obj->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, &p);
    obj->release();
    auto* dsp = static_cast<gmpi::IMpAudioPlugin*>(p);
    if (dsp)
        dsp->open();
    return dsp;
}

inline gmpi::MpEvent valueEvent(int pin, const void* bytes, int32_t size, int frame = 0)
{
    gmpi::MpEvent e{};
    e.timeDelta = frame;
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
