// Probe modules: small DSP and GUI modules built on sdk/ that report what the frame does to
// them (event order, updated flags, blob windows, streaming, sleep, messages, timers) through
// their own output pins, so tests can watch the frame from outside, through a host.
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"
#include "mp_sdk_gui_gfx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <stdexcept>
#include <string>

namespace
{

std::wstring num(long long v)
{
    return std::to_wstring(v);
}

// --- QV_ProbeOrder: logs every pin operation of each event time and sends the log as text. ---

class QV_ProbeOrder;

template <class Base> class Logged : public Base
{
public:
    std::wstring* log = nullptr;
    void preProcessEvent(const gmpi::MpEvent* e) override
    {
        Base::preProcessEvent(e);
        *log += L"pre" + num(this->getId()) + L" ";
    }
    void processEvent(const gmpi::MpEvent* e) override
    {
        Base::processEvent(e);
        *log += L"proc" + num(this->getId()) + L" ";
    }
    void postProcessEvent(const gmpi::MpEvent* e) override
    {
        Base::postProcessEvent(e);
        *log += L"post" + num(this->getId()) + L" ";
    }
};

class QV_ProbeOrder : public MpBase2
{
    Logged<IntInPin> pinInt;           // 0
    Logged<FloatInPin> pinFloat;       // 1
    Logged<qv::SampleInPin> pinSample; // 2
    Logged<qv::BlobInPinNC> pinBlob;   // 3
    Logged<AudioInPin> pinAudio;       // 4
    StringOutPin pinLog;               // 5: one text per event time
    std::wstring log_;
    std::wstring lastSent_;

public:
    QV_ProbeOrder()
    {
        pinInt.log = pinFloat.log = pinSample.log = pinBlob.log = pinAudio.log = &log_;
        initializePin(pinInt);
        initializePin(pinFloat);
        initializePin(pinSample);
        initializePin(pinBlob);
        initializePin(pinAudio);
        initializePin(pinLog);
        setSleep(false);
    }
    void onSetPins() override
    {
        log_ += L"set[";
        if (pinInt.isUpdated())
            log_ += L"int=" + num(pinInt.getValue()) + L" ";
        if (pinFloat.isUpdated())
            log_ += L"float ";
        log_ += L"sample" + std::wstring(pinSample.updated ? L"*" : L"") + L"=" +
                num(static_cast<long long>(pinSample.value.size())) + L" ";
        log_ += L"blob" + std::wstring(pinBlob.updated ? L"*" : L"") + L"=" + num(pinBlob.size) +
                (pinBlob.data ? L"@" : L"") + L" ";
        if (pinAudio.isUpdated())
            log_ += std::wstring(L"audio=") + (pinAudio.isStreaming() ? L"start" : L"stop") + L" ";
        log_ += L"pos=" + num(getBlockPosition()) + L"]";
        // Pin operations after onSetPins are logged too: send at the next event time or block.
        pending_ = true;
    }
    void subProcess(int frames)
    {
        if (pending_)
            flush();
        (void)frames;
    }
    gmpi::ReturnCode process(int32_t count, int32_t n, const gmpi::MpEvent* events) override
    {
        if (!routineSet_)
        {
            setSubProcess(&QV_ProbeOrder::subProcess);
            routineSet_ = true;
        }
        const gmpi::ReturnCode r = MpBase2::process(count, n, events);
        if (pending_)
            flush();
        return r;
    }

private:
    void flush()
    {
        pending_ = false;
        pinLog.setValue(log_);
        log_.clear();
    }
    bool pending_ = false;
    bool routineSet_ = false;
};

// --- QV_ProbeSender: sends a blob of the size set on pin 0 on its raw and sample outputs. ---

class QV_ProbeSender : public MpBase2
{
    IntInPin pinSize;           // 0: byte count to send
    qv::BlobOutPinNC pinRaw;    // 1: that many bytes 1, 2, 3, ...
    qv::SampleOutPin pinSample; // 2: size / 4 floats 1.0, 2.0, ...
    std::vector<unsigned char> bytes_;
    std::vector<float> floats_;

public:
    QV_ProbeSender()
    {
        initializePin(pinSize);
        initializePin(pinRaw);
        initializePin(pinSample);
    }
    void onSetPins() override
    {
        if (!pinSize.isUpdated() || pinSize.getValue() < 0)
            return;
        const int n = pinSize.getValue();
        bytes_.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            bytes_[static_cast<size_t>(i)] = static_cast<unsigned char>(i + 1);
        floats_.resize(static_cast<size_t>(n / 4));
        for (size_t i = 0; i < floats_.size(); ++i)
            floats_[i] = static_cast<float>(i + 1);
        pinRaw.send(bytes_.data(), n);
        pinSample.send(floats_.data(), static_cast<int>(floats_.size()));
    }
};

// --- QV_ProbeStream: audio through, streaming and sleep driven by pins. ---

class QV_ProbeStream : public MpBase2
{
    AudioInPin pinIn;    // 0
    AudioOutPin pinOut;  // 1
    BoolInPin pinStream; // 2: the output's streaming flag
    BoolInPin pinSleep;  // 3: allows sleep
    IntOutPin pinCalls;  // 4: onSetPins count

public:
    QV_ProbeStream()
    {
        initializePin(pinIn);
        initializePin(pinOut);
        initializePin(pinStream);
        initializePin(pinSleep);
        initializePin(pinCalls);
        setSubProcess(&QV_ProbeStream::subProcess);
    }
    void onSetPins() override
    {
        if (pinSleep.isUpdated())
            setSleep(pinSleep.getValue());
        if (pinStream.isUpdated())
            pinOut.setStreaming(pinStream.getValue());
        pinCalls = pinCalls.getValue() + 1;
    }
    void subProcess(int frames)
    {
        const float* in = pinIn.getBuffer();
        float* out = pinOut.getBuffer();
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
    }
};

// --- QV_ProbeInfo: declared pin count, sample rate and file-name resolution. ---

class QV_ProbeInfo : public MpBase2
{
    StringInPin pinName;   // 0: a short name to resolve
    StringOutPin pinFull;  // 1: the host's answer
    IntOutPin pinDeclared; // 2: pins the host declares
    FloatOutPin pinRate;   // 3
    std::vector<IntOutPin> extra_;

public:
    gmpi::ReturnCode open() override
    {
        initializePin(pinName);
        initializePin(pinFull);
        initializePin(pinDeclared);
        initializePin(pinRate);
        const int declared = getDeclaredPinCount();
        extra_.resize(declared > 4 ? static_cast<size_t>(declared - 4) : 0);
        for (auto& p : extra_)
            initializePin(p);
        return MpBase2::open();
    }
    void onSetPins() override
    {
        pinDeclared = getDeclaredPinCount();
        pinRate = getSampleRate();
        if (pinName.isUpdated())
            pinFull = host.resolveFilename_old(pinName.getValue());
    }
};

// --- QV_ProbeThrow: construction fails. ---

class QV_ProbeThrow : public MpBase2
{
public:
    QV_ProbeThrow() { throw std::runtime_error("probe"); }
};

// --- QV_ProbeDup: the first registration of a key wins. ---

template <int Mark> class QV_ProbeDup : public MpBase2
{
    IntOutPin pinMark; // 0: sends Mark at graph start
public:
    QV_ProbeDup()
    {
        initializePin(pinMark);
        pinMark.setValue(Mark); // no host yet: only stores the value that graph start sends
    }
};

// --- QV_ProbeMessages: both halves; messages each way, and GUI pins. ---

// id + 1, wrapping at the largest int32 (which the validator sends too).
int32_t following(int32_t id)
{
    return static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
}

class QV_ProbeMessagesDSP : public MpBase2
{
    IntInPin pinSend;    // 0: sends a message with this id to the GUI half
    StringOutPin pinLog; // 1: ids received from the GUI half
    std::wstring log_;

public:
    QV_ProbeMessagesDSP()
    {
        initializePin(pinSend);
        initializePin(pinLog);
    }
    void onSetPins() override
    {
        if (pinSend.isUpdated() && pinSend.getValue() > 0)
        {
            const int id = pinSend.getValue();
            sendMessageToGui(id, sizeof(id), &id);
            sendMessageToGui(following(id), sizeof(id), &id);
        }
    }
    int32_t onMessageFromGui(int32_t id, int32_t size, const void*) override
    {
        log_ += num(id) + L":" + num(size) + L" ";
        pinLog = log_;
        return gmpi::MP_OK;
    }
};

class QV_ProbeMessagesGUI : public SeGuiInvisibleBase, public TimerClient
{
    MpGuiPin<int>
        pinSend; // 0: sends a message with this id to the DSP half, and echoes id+1 on pin 2
    StringGuiPin pinLog;    // 1: what happened, in order
    MpGuiPin<int> pinEcho;  // 2
    MpGuiPin<int> pinTimer; // 3: starts a timer of this many ms; it fires 3 times
    MpGuiPin<int> pinTicks; // 4: timer ticks so far
    std::wstring log_;
    int ticks_ = 0;

public:
    QV_ProbeMessagesGUI()
    {
        initializePin(pinSend, &QV_ProbeMessagesGUI::onSend);
        initializePin(pinLog);
        initializePin(pinEcho, &QV_ProbeMessagesGUI::onEcho);
        initializePin(pinTimer, &QV_ProbeMessagesGUI::onTimerPin);
        initializePin(pinTicks);
    }
    gmpi::ReturnCode setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override
    {
        note(L"set" + num(pinId));
        return SeGuiInvisibleBase::setPin(pinId, voice, size, data);
    }
    void onSend()
    {
        note(L"notify0=" + num(pinSend.getValue()));
        const int id = pinSend.getValue();
        if (id > 0)
        {
            sendMessageToAudio(id, sizeof(id), &id);
            pinEcho = following(id);
        }
    }
    void onEcho() { note(L"notify2=" + num(pinEcho.getValue())); }
    void onTimerPin()
    {
        if (pinTimer.getValue() > 0)
            StartTimer(pinTimer.getValue());
    }
    bool OnTimer() override
    {
        pinTicks = ++ticks_;
        return ticks_ % 3 != 0;
    }
    int32_t onMessageFromAudio(int32_t id, int32_t, const void*) override
    {
        note(L"msg" + num(id));
        return gmpi::MP_OK;
    }

private:
    void note(const std::wstring& s)
    {
        log_ += s + L" ";
        pinLog = log_;
    }
};

// --- QV_ProbeRelay: a GUI pin relay, to show fan-out and call-backs into the sender. ---

class QV_ProbeRelay : public SeGuiInvisibleBase
{
    MpGuiPin<int> pinIn;  // 0: transmits in + 1 on pin 1 while below 1000
    MpGuiPin<int> pinOut; // 1
    MpGuiPin<int> pinRaw; // 2: transmits the value unconditionally on pin 1 through pinTransmit

public:
    QV_ProbeRelay()
    {
        initializePin(pinIn, &QV_ProbeRelay::onIn);
        initializePin(pinOut);
        initializePin(pinRaw, &QV_ProbeRelay::onRaw);
    }
    void onIn()
    {
        if (pinIn.getValue() > 0 && pinIn.getValue() < 1000)
            pinOut = pinIn.getValue() + 1;
    }
    void onRaw()
    {
        const int v = pinRaw.getValue();
        pinTransmit(1, sizeof(v), &v, 0);
    }
};

// --- QV_ProbeInout: one GUI pin it both takes and sends on, as an editor's parameter pin. ---

class QV_ProbeInout : public SeGuiInvisibleBase
{
    MpGuiPin<int> pinValue; // 0 (inout): a value from 1 to 999 is sent back on it plus one
    MpGuiPin<int> pinSeen;  // 1: the last value pin 0 took, sent on

public:
    QV_ProbeInout()
    {
        initializePin(pinValue, &QV_ProbeInout::onValue);
        initializePin(pinSeen);
    }
    void onValue()
    {
        const int v = pinValue.getValue();
        pinSeen = v;
        if (v > 0 && v < 1000)
            pinValue = v + 1;
    }
};

// --- QV_ProbeLife: counts its live objects, so a test sees that the host releases each once. ---

std::atomic<int> gLive{0};

struct LiveCount
{
    LiveCount() { ++gLive; }
    ~LiveCount() { --gLive; }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
};

class QV_ProbeLifeDSP : public MpBase2
{
    IntInPin pinPoke;  // 0: any value makes the module report
    IntOutPin pinLive; // 1: the probe-life objects alive, this one included
    LiveCount live_;

public:
    QV_ProbeLifeDSP()
    {
        initializePin(pinPoke);
        initializePin(pinLive);
    }
    void onSetPins() override { pinLive = gLive.load(); }
};

// A GUI half that is counted but, asked for its plug-in interface, has none.
class QV_ProbeLifeMuteGUI : public SeGuiInvisibleBase
{
    LiveCount live_;

public:
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
    {
        return gmpi_sdk::answerQuery(returnInterface, iid == gmpi::MP_IID_UNKNOWN
                                                          ? static_cast<gmpi::IMpUnknown*>(this)
                                                          : nullptr);
    }
};

// --- QV_ProbeDraw: a drawing module that shows what the editor's panel does to it. ---

class QV_ProbeDraw : public gmpi_gui::MpGuiGfxBase
{
    StringGuiPin pinColour;     // 0: AARRGGBB in hexadecimal, the fill of the whole rectangle
    StringGuiPin pinEvent;      // 1: the last pointer event: "down|move|up FLAGS X Y",
                                //    or "wheel FLAGS X Y DELTA"
    MpGuiPin<int> pinRenders;   // 2
    StringGuiPin pinMenu;       // 3: context-menu items, comma-separated; item k has id 10 (k + 1)
    MpGuiPin<int> pinChosen;    // 4: the id of the chosen item
    StringGuiPin pinToolTip;    // 5
    MpGuiPin<bool> pinPassLeft; // 6: points in the left half pass through (hit test -1)
    MpGuiPin<int> pinHitTests;  // 7
    int renders_ = 0, hitTests_ = 0;

public:
    QV_ProbeDraw()
    {
        initializePin(pinColour, &QV_ProbeDraw::onColour);
        initializePin(pinEvent);
        initializePin(pinRenders);
        initializePin(pinMenu);
        initializePin(pinChosen);
        initializePin(pinToolTip);
        initializePin(pinPassLeft);
        initializePin(pinHitTests);
    }
    void onColour() { invalidateRect(); }

    int32_t OnRender(gmpi::IMpUnknown* context) override
    {
        GmpiDrawing::Graphics g(context);
        const GmpiDrawing::Rect r = getRect();
        const auto argb =
            static_cast<uint32_t>(std::wcstoul(pinColour.getValue().c_str(), nullptr, 16));
        g.FillRectangle(GmpiDrawing::Rect(0, 0, r.getWidth(), r.getHeight()),
                        g.CreateSolidColorBrush(GmpiDrawing::Color::FromArgb(argb)));
        pinRenders = ++renders_;
        return gmpi::MP_OK;
    }
    int32_t hitTest(GmpiDrawing_API::MP1_POINT point) override
    {
        pinHitTests = ++hitTests_;
        return pinPassLeft && point.x < getRect().getWidth() / 2 ? gmpi::MP_FAIL : gmpi::MP_OK;
    }
    int32_t onPointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point) override
    {
        report(L"down", flags, point);
        setCapture();
        return 1;
    }
    int32_t onPointerMove(int32_t flags, GmpiDrawing_API::MP1_POINT point) override
    {
        report(L"move", flags, point);
        return getCapture() ? 1 : 0;
    }
    int32_t onPointerUp(int32_t flags, GmpiDrawing_API::MP1_POINT point) override
    {
        report(L"up", flags, point);
        if (getCapture())
            releaseCapture();
        return gmpi::MP_OK;
    }
    int32_t onMouseWheel(int32_t flags, int32_t delta, GmpiDrawing_API::MP1_POINT point) override
    {
        report(L"wheel", flags, point, L" " + num(delta));
        return 1;
    }
    int32_t populateContextMenu(float, float, gmpi::IMpUnknown* sink) override
    {
        void* p = nullptr;
        if (!sink || sink->queryInterface(gmpi::MP_IID_CONTEXT_ITEMS_SINK, &p) != gmpi::MP_OK || !p)
            return gmpi::MP_FAIL;
        auto* items = static_cast<gmpi::IMpContextItemSink*>(p);
        const std::string all = pinMenu.getValueUtf8();
        int32_t id = 10;
        for (size_t from = 0; !all.empty() && from <= all.size(); id += 10)
        {
            const size_t comma = std::min(all.find(',', from), all.size());
            items->AddItem(all.substr(from, comma - from).c_str(), id, 0);
            from = comma + 1;
        }
        items->release();
        return gmpi::MP_OK;
    }
    int32_t onContextMenu(int32_t selection) override
    {
        pinChosen = selection;
        return gmpi::MP_OK;
    }
    int32_t getToolTip(GmpiDrawing_API::MP1_POINT, gmpi::IString* text) override
    {
        const std::string t = pinToolTip.getValueUtf8();
        return text->setData(t.data(), static_cast<int32_t>(t.size()));
    }

private:
    void report(const wchar_t* what, int32_t flags, GmpiDrawing_API::MP1_POINT p,
                const std::wstring& more = {})
    {
        pinEvent = std::wstring(what) + L" " + num(flags) + L" " + num(std::lround(p.x)) + L" " +
                   num(std::lround(p.y)) + more;
    }
};

auto r1 = gmpi::Register<QV_ProbeOrder>::withId(L"QV_ProbeOrder");
auto r2 = gmpi::Register<QV_ProbeSender>::withId(L"QV_ProbeSender");
auto r3 = gmpi::Register<QV_ProbeStream>::withId(L"QV_ProbeStream");
auto r4 = gmpi::Register<QV_ProbeInfo>::withId(L"QV_ProbeInfo");
auto r5 = gmpi::Register<QV_ProbeThrow>::withId(L"QV_ProbeThrow");
auto r6 = gmpi::Register<QV_ProbeDup<1>>::withId(L"QV_ProbeDup");
auto r7 = gmpi::Register<QV_ProbeDup<2>>::withId(L"QV_ProbeDup");
auto r8 = gmpi::Register<QV_ProbeMessagesDSP>::withId(L"QV_ProbeMessages");
auto r9 = gmpi::Register<QV_ProbeMessagesGUI>::withId(L"QV_ProbeMessages");
auto r10 = gmpi::Register<QV_ProbeRelay>::withId(L"QV_ProbeRelay");
auto r11 = gmpi::Register<QV_ProbeLifeDSP>::withId(L"QV_ProbeLife");
auto r12 = gmpi::Register<QV_ProbeLifeMuteGUI>::withId(L"QV_ProbeLife");
// Described with both sides, registered with the DSP side only.
auto r13 = gmpi::Register<QV_ProbeLifeDSP>::withId(L"QV_ProbeLifeNoGui");
auto r14 = gmpi::Register<QV_ProbeDraw>::withId(L"QV_ProbeDraw");
auto r15 = gmpi::Register<QV_ProbeInout>::withId(L"QV_ProbeInout");

} // namespace
