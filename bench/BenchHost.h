// What a benchmark needs to run one module of the bundle the way a host does, and nothing more:
// the bundle (loaded once, with dlopen, where QV_BUNDLE_PATH names it), a minimal DSP host and a
// minimal editor host whose sends are dropped, and the events that set pins. Process calls on
// pre-filled buffers then measure the module alone. Dropping what a module sends leaves out the
// host's copy, which a real host makes whatever the module does. The fuzz targets and tests that
// drive a module straight through its plug-in interface use the same hosts and events.
#pragma once

#include "../tests/GuiHostStub.h"
#include "Bundle.h"
#include "mp_api.h"

#include <cstdint>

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
        lastSize = size;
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
    int32_t lastSize = -1; // byte length of the last value sent

private:
    int block_;
    float rate_;
};

// The editor side: what the module transmits is counted, never kept (a benchmark's sends run to
// megabytes); timers and file names do nothing.
class MiniGuiHost final : public qvtest::GuiHostStub
{
public:
    void onTransmit(int32_t, int32_t size, const void*) override
    {
        ++sends;
        lastSize = size;
    }
    int64_t sends = 0;
    int32_t lastSize = -1;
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

// A created instance's interface `iid`, or null; the creation's own reference is released.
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

// A DSP instance of `id` on `host`, opened; null when the bundle cannot make it.
inline gmpi::IMpAudioPlugin* createDsp(const wchar_t* id, MiniHost& host)
{
    auto* plugin = createAs<gmpi::IMpAudioPlugin>(id, gmpi::MP_SUB_TYPE_AUDIO, &host,
                                                  gmpi::MP_IID_AUDIO_PLUGIN);
    if (plugin)
        plugin->open();
    return plugin;
}

// A GUI instance of `id` on `host`, initialised; null when the bundle cannot make it.
inline gmpi::IMpGuiPlugin* createGui(const wchar_t* id, MiniGuiHost& host)
{
    auto* plugin =
        createAs<gmpi::IMpGuiPlugin>(id, gmpi::MP_SUB_TYPE_GUI2, nullptr, gmpi::MP_IID_GUI_PLUGIN);
    if (plugin)
    {
        plugin->setHost(host.asHost());
        plugin->initialize();
    }
    return plugin;
}
#endif

// A pin-set event at `frame` of the block; values up to 4 bytes travel inside the event.
inline gmpi::MpEvent valueEvent(int pin, const void* bytes, int32_t size, int frame = 0)
{
    gmpi::MpEvent e{};
    e.timeDelta = frame;
    e.eventType = gmpi::EVENT_PIN_SET;
    e.parm1 = pin;
    e.parm2 = size;
    if (size <= 4)
    {
        if (size > 0) // an empty value may come with no bytes at all
            std::memcpy(&e.parm3, bytes, static_cast<size_t>(size));
    }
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
