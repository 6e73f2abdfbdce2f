// Both halves of one module on a host whose editor runs only when the test says: the messages
// between the halves wait in queues until delivered, so a test plays an editor that runs late,
// never, or a DSP half destroyed with messages on their way. Created through the pack's bundle
// (MP_GetFactory), like the offline engine does; one thread.
//
// What it guarantees the modules, as every host of the pack must: messages arrive in the order
// sent, and no message of a destroyed half is ever delivered.
#pragma once

#include "HostFixture.h"
#include "mp_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace qvtest
{

class HalvesHost
{
public:
    struct Message
    {
        int32_t id;
        qvh::Bytes data;
    };

    // `audioPins`: the DSP half's audio pin indices, each given a block buffer.
    HalvesHost(const wchar_t* id, std::vector<int> audioPins = {}, int blockSize = 64)
        : block_(blockSize), dspHost_(*this), guiHost_(*this)
    {
        const qvh::Bundle& b = *pack().bundle;
        gmpi::IMpUnknown* u = nullptr;
        if (b.create(id, gmpi::MP_SUB_TYPE_AUDIO, &dspHost_, &u) == gmpi::MP_OK && u)
        {
            void* p = nullptr;
            u->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, &p);
            u->release();
            dsp_ = static_cast<gmpi::IMpAudioPlugin*>(p);
        }
        u = nullptr;
        if (b.create(id, gmpi::MP_SUB_TYPE_GUI2, nullptr, &u) == gmpi::MP_OK && u)
        {
            void* p = nullptr;
            u->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &p);
            u->release();
            gui_ = static_cast<gmpi::IMpGuiPlugin*>(p);
        }
        if (gui_)
        {
            gui_->setHost(&guiHost_);
            gui_->initialize();
        }
        if (dsp_)
        {
            dsp_->open();
            for (int pin : audioPins)
            {
                buffers_[pin].assign(static_cast<size_t>(block_), 0.0f);
                dsp_->setBuffer(pin, buffers_[pin].data());
            }
        }
    }
    ~HalvesHost()
    {
        destroyDsp();
        if (gui_)
            gui_->release();
    }
    HalvesHost(const HalvesHost&) = delete;
    HalvesHost& operator=(const HalvesHost&) = delete;

    bool ok() const { return dsp_ && gui_; }

    // --- the DSP side ---
    // An event for the next block, at `frame` of it. Values of up to 4 bytes travel in the event.
    void set(int pin, qvh::Bytes value, int frame = 0)
    {
        pending_.push_back({frame, gmpi::EVENT_PIN_SET, pin, std::move(value)});
    }
    void streaming(int pin, bool on, int frame = 0)
    {
        pending_.push_back({frame,
                            on ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP,
                            pin,
                            {}});
    }
    std::vector<float>& audio(int pin) { return buffers_[pin]; }
    // Delivers the GUI half's messages, then runs one block with the pending events (a sleeping
    // DSP half is called only when there are any).
    void runBlock()
    {
        if (!dsp_)
            return;
        const bool woken = !toDsp_.empty() || !pending_.empty();
        while (!toDsp_.empty())
        {
            Message m = std::move(toDsp_.front());
            toDsp_.pop_front();
            dsp_->receiveMessageFromGui(m.id, static_cast<int32_t>(m.data.size()),
                                        m.data.empty() ? nullptr : m.data.data());
        }
        if (sleeping_ && !woken)
            return;
        sleeping_ = false;
        std::vector<Event> now = std::move(pending_);
        pending_.clear();
        std::vector<gmpi::MpEvent> events;
        for (const Event& e : now)
        {
            gmpi::MpEvent ev{};
            ev.timeDelta = e.frame;
            ev.eventType = e.type;
            ev.parm1 = e.pin;
            ev.parm2 = static_cast<int32_t>(e.data.size());
            if (e.data.size() <= 4)
            {
                if (!e.data.empty())
                    std::memcpy(&ev.parm3, e.data.data(), e.data.size());
            }
            else
                ev.extraData = reinterpret_cast<const char*>(e.data.data());
            events.push_back(ev);
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const gmpi::MpEvent& a, const gmpi::MpEvent& b)
                         { return a.timeDelta < b.timeDelta; });
        dsp_->process(block_, static_cast<int32_t>(events.size()),
                      events.empty() ? nullptr : events.data());
        ++blocks_;
    }
    // Destroys the DSP half; its messages still on their way are dropped with it.
    void destroyDsp()
    {
        if (!dsp_)
            return;
        dsp_->release();
        dsp_ = nullptr;
        toGui_.clear();
        toDsp_.clear();
    }
    bool sleeping() const { return sleeping_; }

    // --- the editor side ---
    // Delivers up to `count` of the DSP half's messages, oldest first, then calls each running
    // timer once (a timer's period is not kept: an editor run stands for one tick).
    void runEditor(size_t count = SIZE_MAX)
    {
        runMessages(count);
        std::vector<gmpi::IMpTimerClient*> due = timers_;
        for (gmpi::IMpTimerClient* t : due)
            if (!t->onTimer())
                timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
    }
    void runMessages(size_t count = SIZE_MAX)
    {
        while (gui_ && count-- > 0 && !toGui_.empty())
        {
            Message m = std::move(toGui_.front());
            toGui_.pop_front();
            gui_->receiveMessageFromAudio(m.id, static_cast<int32_t>(m.data.size()),
                                          m.data.empty() ? nullptr : m.data.data());
        }
    }
    // Sends the GUI half a message of the test's own, as if from the DSP half.
    void messageToGui(int32_t id, const void* data, int32_t size)
    {
        gui_->receiveMessageFromAudio(id, size, data);
    }
    void setGui(int pin, const qvh::Bytes& value)
    {
        gui_->setPin(pin, 0, static_cast<int32_t>(value.size()),
                     value.empty() ? nullptr : value.data());
        gui_->notifyPin(pin, 0);
    }
    // An editor that is closed: messages to it are refused, as a host with no room for them
    // would. Off by default.
    void refuseToGui(bool refuse) { refuseToGui_ = refuse; }

    // --- what came out ---
    const std::vector<qvh::Bytes>& dspSent(int pin) { return dspOut_[pin]; }
    const std::vector<qvh::Bytes>& guiSent(int pin) { return guiOut_[pin]; }
    const std::deque<Message>& toGui() const { return toGui_; }
    const std::deque<Message>& toDsp() const { return toDsp_; }

private:
    struct Event
    {
        int frame;
        int32_t type;
        int pin;
        qvh::Bytes data;
    };

    static qvh::Bytes copyOf(const void* data, int32_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        return size > 0 && p ? qvh::Bytes(p, p + size) : qvh::Bytes();
    }

    // What both host objects share: one interface, not reference counted, no files.
    template <class I> struct HostObject : I
    {
        HostObject(HalvesHost& h, const gmpi::MpGuid& id) : host(h), iid_(id) {}
        HalvesHost& host;
        const gmpi::MpGuid& iid_;
        gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
        {
            *out = iid == iid_ || iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
            return *out ? gmpi::MP_OK : gmpi::MP_NOSUPPORT;
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        gmpi::ReturnCode resolveFilename(const wchar_t*, int32_t maxChars, wchar_t* out) override
        {
            if (out && maxChars > 0)
                out[0] = L'\0';
            return gmpi::MP_OK;
        }
    };

    struct DspHost final : HostObject<gmpi::IMpAudioHost>
    {
        explicit DspHost(HalvesHost& h) : HostObject(h, gmpi::MP_IID_AUDIO_HOST) {}
        gmpi::ReturnCode setPin(int32_t, int32_t pinId, int32_t size, const void* data) override
        {
            host.dspOut_[pinId].push_back(copyOf(data, size));
            return gmpi::MP_OK;
        }
        gmpi::ReturnCode setPinStreaming(int32_t, int32_t, int32_t) override { return gmpi::MP_OK; }
        gmpi::ReturnCode sleep() override
        {
            host.sleeping_ = true;
            return gmpi::MP_OK;
        }
        gmpi::ReturnCode getBlockSize(int32_t* out) override
        {
            *out = host.block_;
            return gmpi::MP_OK;
        }
        gmpi::ReturnCode getSampleRate(float* out) override
        {
            *out = 48000.0f;
            return gmpi::MP_OK;
        }
        gmpi::ReturnCode createPinIterator(gmpi::IMpPinIterator**) override
        {
            return gmpi::MP_NOSUPPORT;
        }
        gmpi::ReturnCode sendMessageToGui(int32_t id, int32_t size, const void* data) override
        {
            if (host.refuseToGui_)
                return gmpi::MP_FAIL;
            host.toGui_.push_back({id, copyOf(data, size)});
            return gmpi::MP_OK;
        }
    };

    struct GuiHost final : HostObject<gmpi::IMpGuiHost>
    {
        explicit GuiHost(HalvesHost& h) : HostObject(h, gmpi::MP_IID_GUI_HOST) {}
        gmpi::ReturnCode pinTransmit(int32_t pinId, int32_t size, const void* data,
                                     int32_t) override
        {
            host.guiOut_[pinId].push_back(copyOf(data, size));
            return gmpi::MP_OK;
        }
        gmpi::ReturnCode sendMessageToAudio(int32_t id, int32_t size, const void* data) override
        {
            if (host.dsp_)
                host.toDsp_.push_back({id, copyOf(data, size)});
            return gmpi::MP_OK;
        }
        gmpi::ReturnCode startTimer(gmpi::IMpTimerClient* client, int32_t) override
        {
            stopTimer(client);
            host.timers_.push_back(client);
            return gmpi::MP_OK;
        }
        gmpi::ReturnCode stopTimer(gmpi::IMpTimerClient* client) override
        {
            auto& t = host.timers_;
            t.erase(std::remove(t.begin(), t.end(), client), t.end());
            return gmpi::MP_OK;
        }
    };

    int block_;
    DspHost dspHost_;
    GuiHost guiHost_;
    gmpi::IMpAudioPlugin* dsp_ = nullptr;
    gmpi::IMpGuiPlugin* gui_ = nullptr;
    std::map<int, std::vector<float>> buffers_;
    std::vector<Event> pending_;
    std::deque<Message> toGui_, toDsp_;
    std::map<int, std::vector<qvh::Bytes>> dspOut_, guiOut_;
    std::vector<gmpi::IMpTimerClient*> timers_;
    bool sleeping_ = false;
    bool refuseToGui_ = false;
    int64_t blocks_ = 0;
};

} // namespace qvtest
