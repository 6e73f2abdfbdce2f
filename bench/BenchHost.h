// What a benchmark needs to run one module of the bundle the way a host does, and nothing more:
// the bundle (loaded once, with dlopen, where QV_BUNDLE_PATH names it), a minimal DSP host whose
// sends are dropped, and the events that set pins. Process calls on pre-filled buffers then
// measure the module alone. The fuzz targets and tests that drive a module straight through its
// plug-in interface use the same host and events.
#pragma once

#include "Bundle.h"
#include "mp_api.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace qvbench
{

// Buffers, a rate and a block size; sends, streaming changes and messages are dropped.
class MiniHost : public gmpi::IMpAudioHost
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
    gmpi::ReturnCode setPin(int32_t, int32_t, int32_t size, const void*) override
    {
        sentBytes += size;
        return gmpi::MP_OK;
    }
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
    int64_t sentBytes = 0;

private:
    int block_;
    float rate_;
};

#ifdef QV_BUNDLE_PATH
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

// A DSP instance of `id` on `host`, opened; null when the bundle cannot make it.
inline gmpi::IMpAudioPlugin* createDsp(const wchar_t* id, MiniHost& host)
{
    gmpi::IMpUnknown* obj = nullptr;
    if (bundle().create(id, gmpi::MP_SUB_TYPE_AUDIO, &host, &obj) != gmpi::MP_OK || !obj)
        return nullptr;
    void* p = nullptr;
    obj->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, &p);
    obj->release();
    auto* plugin = static_cast<gmpi::IMpAudioPlugin*>(p);
    if (plugin)
        plugin->open();
    return plugin;
}
#endif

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

inline gmpi::MpEvent streamingEvent(int pin, bool streaming)
{
    gmpi::MpEvent e{};
    e.eventType = streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP;
    e.parm1 = pin;
    return e;
}

} // namespace qvbench
