#include "Engine.h"

#include "mp_sdk_string.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

namespace qvh
{

const char* sideName(Side s)
{
    return s == Side::Dsp ? "dsp" : "gui";
}

// --- value encoding ---

Bytes bytesOf(float v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes bytesOf(int32_t v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes bytesOf(double v)
{
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}
Bytes bytesOfBool(bool v)
{
    return Bytes{static_cast<uint8_t>(v ? 1 : 0)};
}
Bytes bytesOfText(const std::wstring& text)
{
    Bytes b(text.size() * sizeof(wchar_t));
    if (!b.empty())
        std::memcpy(b.data(), text.data(), b.size());
    return b;
}
Bytes bytesOfText(const std::string& utf8)
{
    return bytesOfText(gmpi::Utf8ToWstring(utf8));
}
Bytes bytesOfFloats(const std::vector<float>& values)
{
    Bytes b(values.size() * 4);
    if (!b.empty())
        std::memcpy(b.data(), values.data(), b.size());
    return b;
}
std::vector<float> floatsOf(const uint8_t* data, int32_t size)
{
    std::vector<float> v(size > 0 && data ? static_cast<size_t>(size) / 4 : 0);
    if (!v.empty())
        std::memcpy(v.data(), data, v.size() * 4);
    return v;
}

namespace
{
std::string trimmed(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

template <typename T> bool parseNumber(const std::string& text, T& out)
{
    std::string t = trimmed(text);
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    if (t == "inf" || t == "-inf" || t == "nan" || t == "-nan")
    {
        const double v = t == "nan" || t == "-nan" ? NAN : (t[0] == '-' ? -INFINITY : INFINITY);
        out = static_cast<T>(v);
        return true;
    }
    const char* end = t.data() + t.size();
    auto r = std::from_chars(t.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}
} // namespace

Bytes Engine::valueFromText(gmpi::PinDatatype type, const std::string& text)
{
    switch (type)
    {
    case gmpi::MP_ENUM:
    case gmpi::MP_INT32:
    {
        if (trimmed(text).empty())
            return bytesOf(int32_t(0));
        long long v = 0;
        double d = 0;
        if (parseNumber(text, v))
            return bytesOf(static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)));
        if (parseNumber(text, d) && std::isfinite(d) && d == std::floor(d))
            return bytesOf(static_cast<int32_t>(std::clamp<double>(d, INT32_MIN, INT32_MAX)));
        throw EngineError("'" + text + "' is not an integer");
    }
    case gmpi::MP_INT64:
    {
        long long v = 0;
        if (trimmed(text).empty())
            v = 0;
        else if (!parseNumber(text, v))
            throw EngineError("'" + text + "' is not an integer");
        Bytes b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    }
    case gmpi::MP_FLOAT32:
    case gmpi::MP_AUDIO:
    {
        float v = 0.0f;
        if (!trimmed(text).empty() && !parseNumber(text, v))
            throw EngineError("'" + text + "' is not a number");
        return bytesOf(v);
    }
    case gmpi::MP_FLOAT64:
    {
        double v = 0.0;
        if (!trimmed(text).empty() && !parseNumber(text, v))
            throw EngineError("'" + text + "' is not a number");
        return bytesOf(v);
    }
    case gmpi::MP_BOOL:
    {
        const std::string t = trimmed(text);
        if (t.empty() || t == "false" || t == "0")
            return bytesOfBool(false);
        if (t == "true" || t == "1")
            return bytesOfBool(true);
        throw EngineError("'" + text + "' is not a bool (true, false, 1 or 0)");
    }
    case gmpi::MP_STRING:
        return bytesOfText(text);
    case gmpi::MP_BLOB:
    {
        // A blob as text is a comma-separated list of floats.
        std::vector<float> values;
        size_t start = 0;
        const std::string t = trimmed(text);
        while (!t.empty() && start <= t.size())
        {
            size_t comma = t.find(',', start);
            if (comma == std::string::npos)
                comma = t.size();
            float v = 0;
            if (!parseNumber(t.substr(start, comma - start), v))
                throw EngineError("'" + text + "' is not a list of numbers");
            values.push_back(v);
            start = comma + 1;
        }
        return bytesOfFloats(values);
    }
    default:
        return {};
    }
}

// --- the engine ---

using PinKey = std::tuple<int, int, int>;
static PinKey keyOf(const PinRef& p)
{
    return PinKey(p.instance, p.side == Side::Dsp ? 0 : 1, p.pin);
}

struct Engine::Impl
{
    struct DspHost;
    struct GuiHost;

    struct Pending
    {
        int64_t frame;
        uint64_t seq;
        int32_t type;
        int32_t pin;
        Bytes data;
    };

    struct Message
    {
        int32_t id;
        Bytes data;
    };

    struct SignalState
    {
        int pin;
        Signal signal;
        std::vector<std::pair<int64_t, int64_t>> gateFrames;
    };

    struct Instance
    {
        InstanceInfo info;
        gmpi::IMpAudioPlugin* dsp = nullptr;
        gmpi::IMpGuiPlugin* gui = nullptr;
        std::unique_ptr<DspHost> dspHost;
        std::unique_ptr<GuiHost> guiHost;
        std::vector<std::vector<float>> buffers; // per DSP pin; audio pins only
        std::vector<Pending> queue;
        std::vector<Pending> now;          // this block's share of the queue
        std::vector<gmpi::MpEvent> events; // and its events as the module sees them
        std::map<int, Bytes> initialDsp, initialGui;
        std::vector<SignalState> signals;
        std::deque<Message> toGui, toDsp;
        bool sleeping = false;
        bool sleepRequested = false;
        int64_t calls = 0;
        int order = 0;
    };

    struct Timer
    {
        int instance;
        gmpi::IMpTimerClient* client;
        double period; // frames
        double due;    // frame
        uint64_t seq;
    };

    struct GuiSet
    {
        int64_t frame;
        uint64_t seq;
        PinRef pin;
        Bytes data;
    };

    Impl(Engine& e, const Bundle& b, const Descriptions& d) : engine(e), bundle(b), descriptions(d)
    {
    }
    ~Impl();

    Engine& engine;
    const Bundle& bundle;
    const Descriptions& descriptions;
    std::vector<std::unique_ptr<Instance>> instances;
    std::map<PinKey, std::vector<PinRef>> fanOut; // output -> inputs
    std::map<PinKey, std::vector<PinRef>> fanIn;  // input -> outputs (audio summing, checks)
    std::map<PinKey, std::vector<PinObserver>> observers;
    std::map<PinKey, std::vector<float>> recordings;
    std::vector<int> dspOrder; // instance indices, upstream first
    std::vector<GuiSet> guiSets;
    std::vector<Timer> timers;
    std::vector<std::string> faults;
    uint64_t seq = 0;
    bool started = false;
    int currentDsp = -1;    // instance being processed, for ordering sends
    int64_t blockStart = 0; // frame of the block being processed
    double editorNow = 0.0; // frame of the editor action being run
    int transmitDepth = 0;

    Instance& inst(int i) { return *instances.at(static_cast<size_t>(i)); }
    void fault(const std::string& what)
    {
        if (faults.size() < 1000)
            faults.push_back(what);
    }
    void notifyObservers(const PinRef& pin, int64_t frame, const uint8_t* data, int32_t size)
    {
        auto it = observers.find(keyOf(pin));
        if (it != observers.end())
            for (auto& o : it->second)
                o(frame, pin, data, size);
    }

    void dspSend(int from, int32_t pos, int32_t pinId, int32_t type, const uint8_t* data,
                 int32_t size);
    void guiTransmit(int from, int32_t pinId, const uint8_t* data, int32_t size);
    void deliverGui(const PinRef& to, const uint8_t* data, int32_t size);
    void computeOrder();
    void fillInputs(Instance& in, int index);
    void processDsp(int index);
    void runEditor(int64_t boundary);
    float signalValue(const SignalState& s, int64_t frame) const;
};

// One per DSP instance: what the instance sees as its host.
struct Engine::Impl::DspHost final : gmpi::IMpAudioHost
{
    DspHost(Impl& i, int index) : impl(i), self(index) {}
    Impl& impl;
    int self;

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        if (!out)
            return gmpi::MP_NOSUPPORT;
        *out = nullptr;
        if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_AUDIO_HOST)
        {
            *out = static_cast<gmpi::IMpAudioHost*>(this);
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; } // owned by the engine
    int32_t release() override { return 1; }
    gmpi::ReturnCode setPin(int32_t pos, int32_t pinId, int32_t size, const void* data) override
    {
        if (size < 0 || (size > 0 && !data))
        {
            impl.fault(impl.inst(self).info.name + ": setPin with a bad length or no data on pin " +
                       std::to_string(pinId));
            return gmpi::MP_FAIL;
        }
        impl.dspSend(self, pos, pinId, gmpi::EVENT_PIN_SET, static_cast<const uint8_t*>(data),
                     size);
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode setPinStreaming(int32_t pos, int32_t pinId, int32_t isStreaming) override
    {
        impl.dspSend(self, pos, pinId,
                     isStreaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP,
                     nullptr, 0);
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode sleep() override
    {
        impl.inst(self).sleepRequested = true;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode getBlockSize(int32_t* out) override
    {
        if (out)
            *out = impl.engine.config_.blockSize;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode getSampleRate(float* out) override
    {
        if (out)
            *out = static_cast<float>(impl.engine.config_.sampleRate);
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode createPinIterator(gmpi::IMpPinIterator** out) override;
    gmpi::ReturnCode sendMessageToGui(int32_t id, int32_t size, const void* data) override
    {
        Instance& in = impl.inst(self);
        if (size < 0 || (size > 0 && !data))
            return gmpi::MP_FAIL;
        if (!in.gui)
            return gmpi::MP_OK; // no editor half to receive it
        const auto* p = static_cast<const uint8_t*>(data);
        in.toGui.push_back(Message{id, Bytes(p, p + size)});
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* out) override;
};

// The declared pins of a DSP instance.
class PinIterator final : public gmpi::IMpPinIterator
{
public:
    explicit PinIterator(const std::vector<PinDesc>& pins) : pins_(pins) {}
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        if (!out)
            return gmpi::MP_NOSUPPORT;
        *out = nullptr;
        if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_PIN_ITERATOR)
        {
            *out = static_cast<gmpi::IMpPinIterator*>(this);
            addRef();
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override
    {
        const int32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    gmpi::ReturnCode getCount(int32_t* out) override
    {
        if (out)
            *out = static_cast<int32_t>(pins_.size());
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode first() override
    {
        pos_ = 0;
        return pins_.empty() ? gmpi::MP_FAIL : gmpi::MP_OK;
    }
    gmpi::ReturnCode next() override
    {
        ++pos_;
        return pos_ < pins_.size() ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    gmpi::ReturnCode getPinId(int32_t* out) override
    {
        return get(out, [](const PinDesc& p) { return p.index; });
    }
    gmpi::ReturnCode getPinDirection(int32_t* out) override
    {
        return get(out, [](const PinDesc& p) { return static_cast<int>(p.direction); });
    }
    gmpi::ReturnCode getPinDatatype(int32_t* out) override
    {
        return get(out, [](const PinDesc& p) { return static_cast<int>(p.datatype); });
    }

private:
    template <class F> gmpi::ReturnCode get(int32_t* out, F f)
    {
        if (!out || pos_ >= pins_.size())
            return gmpi::MP_FAIL;
        *out = f(pins_[pos_]);
        return gmpi::MP_OK;
    }
    std::vector<PinDesc> pins_;
    size_t pos_ = 0;
    int32_t refs_ = 1;
};

gmpi::ReturnCode Engine::Impl::DspHost::createPinIterator(gmpi::IMpPinIterator** out)
{
    if (!out)
        return gmpi::MP_FAIL;
    *out = new PinIterator(impl.inst(self).info.dspPins);
    return gmpi::MP_OK;
}

static gmpi::ReturnCode writeResolved(const Engine& engine, const wchar_t* name, int32_t maxChars,
                                      wchar_t* out)
{
    if (!out || maxChars <= 0)
        return gmpi::MP_FAIL;
    out[0] = L'\0';
    if (!name)
        return gmpi::MP_OK;
    const std::wstring full = engine.resolve(name);
    // A path that does not fit is no path: the caller gets the empty text, never a cut one.
    if (full.size() + 1 > static_cast<size_t>(maxChars))
        return gmpi::MP_OK;
    std::copy(full.begin(), full.end(), out);
    out[full.size()] = L'\0';
    return gmpi::MP_OK;
}

gmpi::ReturnCode Engine::Impl::DspHost::resolveFilename(const wchar_t* name, int32_t maxChars,
                                                        wchar_t* out)
{
    return writeResolved(impl.engine, name, maxChars, out);
}

// One per GUI instance.
struct Engine::Impl::GuiHost final : gmpi::IMpGuiHost
{
    GuiHost(Impl& i, int index) : impl(i), self(index) {}
    Impl& impl;
    int self;

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        if (!out)
            return gmpi::MP_NOSUPPORT;
        *out = nullptr;
        if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_GUI_HOST)
        {
            *out = static_cast<gmpi::IMpGuiHost*>(this);
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    gmpi::ReturnCode pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t) override
    {
        if (size < 0 || (size > 0 && !data))
        {
            impl.fault(impl.inst(self).info.name +
                       ": pinTransmit with a bad length or no data on pin " +
                       std::to_string(pinId));
            return gmpi::MP_FAIL;
        }
        impl.guiTransmit(self, pinId, static_cast<const uint8_t*>(data), size);
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode sendMessageToAudio(int32_t id, int32_t size, const void* data) override
    {
        Instance& in = impl.inst(self);
        if (size < 0 || (size > 0 && !data))
            return gmpi::MP_FAIL;
        if (!in.dsp)
            return gmpi::MP_OK;
        const auto* p = static_cast<const uint8_t*>(data);
        in.toDsp.push_back(Message{id, Bytes(p, p + size)});
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* out) override
    {
        return writeResolved(impl.engine, name, maxChars, out);
    }
    gmpi::ReturnCode startTimer(gmpi::IMpTimerClient* client, int32_t periodMilliseconds) override
    {
        if (!client)
            return gmpi::MP_FAIL;
        stopTimer(client);
        const double period =
            std::max(1.0, periodMilliseconds * impl.engine.config_.sampleRate / 1000.0);
        impl.timers.push_back(Timer{self, client, period, impl.editorNow + period, impl.seq++});
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode stopTimer(gmpi::IMpTimerClient* client) override
    {
        impl.timers.erase(std::remove_if(impl.timers.begin(), impl.timers.end(),
                                         [&](const Timer& t) { return t.client == client; }),
                          impl.timers.end());
        return gmpi::MP_OK;
    }
};

Engine::Impl::~Impl()
{
    timers.clear();
    for (auto& in : instances)
    {
        if (in->gui)
            in->gui->release();
        if (in->dsp)
            in->dsp->release();
        in->gui = nullptr;
        in->dsp = nullptr;
    }
}

void Engine::Impl::dspSend(int from, int32_t pos, int32_t pinId, int32_t type, const uint8_t* data,
                           int32_t size)
{
    Instance& src = inst(from);
    if (pinId < 0 || static_cast<size_t>(pinId) >= src.info.dspPins.size() ||
        src.info.dspPins[static_cast<size_t>(pinId)].direction != gmpi::MP_OUT)
    {
        fault(src.info.name + ": sent on pin " + std::to_string(pinId) +
              ", which is not a declared output");
        return;
    }
    const int bs = engine.config_.blockSize;
    // A position just past the block's last frame (a state that holds from the next block on)
    // is the first frame of the next block.
    pos = std::clamp(pos, 0, bs);
    const int64_t frame = blockStart + pos;
    const PinRef out{from, Side::Dsp, pinId};
    uint8_t flag = type == gmpi::EVENT_PIN_STREAMING_START ? 1 : 0;
    const uint8_t* shown = type == gmpi::EVENT_PIN_SET ? data : &flag;
    const int32_t shownSize = type == gmpi::EVENT_PIN_SET ? size : 1;
    notifyObservers(out, frame, shown, shownSize);
    auto it = fanOut.find(keyOf(out));
    if (it == fanOut.end())
        return;
    for (const PinRef& to : it->second)
    {
        Instance& dst = inst(to.instance);
        // Downstream instances not yet processed in this block get the value in this block;
        // the others (a feedback connection) at the same frame of the next block.
        const bool later = currentDsp >= 0 && dst.order > src.order;
        const int64_t at = later || currentDsp < 0 || pos == bs ? frame : frame + bs;
        Pending p{at, seq++, type, to.pin, Bytes()};
        if (size > 0 && data)
            p.data.assign(data, data + size);
        dst.queue.push_back(std::move(p));
        notifyObservers(to, at, shown, shownSize);
    }
}

void Engine::Impl::deliverGui(const PinRef& to, const uint8_t* data, int32_t size)
{
    Instance& dst = inst(to.instance);
    if (!dst.gui)
        return;
    notifyObservers(to, static_cast<int64_t>(editorNow), data, size);
    gmpi::ReturnCode r = dst.gui->setPin(to.pin, 0, size, data);
    if (r != gmpi::MP_OK)
        fault(dst.info.name + ": setPin " + std::to_string(to.pin) + " failed (" +
              std::to_string(r) + ")");
    r = dst.gui->notifyPin(to.pin, 0);
    if (r != gmpi::MP_OK)
        fault(dst.info.name + ": notifyPin " + std::to_string(to.pin) + " failed (" +
              std::to_string(r) + ")");
}

void Engine::Impl::guiTransmit(int from, int32_t pinId, const uint8_t* data, int32_t size)
{
    const PinRef out{from, Side::Gui, pinId};
    notifyObservers(out, static_cast<int64_t>(editorNow), data, size);
    auto it = fanOut.find(keyOf(out));
    if (it == fanOut.end())
        return;
    // Receivers may transmit in turn, synchronously; a ring of modules that always answer would
    // never end, so deep chains are cut and reported.
    if (transmitDepth >= 64)
    {
        fault(inst(from).info.name + ": transmit chain deeper than 64 cut at pin " +
              std::to_string(pinId));
        return;
    }
    // The receivers may change fanOut's vectors? No: connections are fixed after start. But the
    // sender's buffer may be reused by a call-back, so deliver from a copy.
    const Bytes copy(data, data + (size > 0 && data ? size : 0));
    const std::vector<PinRef> targets = it->second;
    ++transmitDepth;
    for (const PinRef& to : targets)
        deliverGui(to, copy.empty() ? nullptr : copy.data(), static_cast<int32_t>(copy.size()));
    --transmitDepth;
}

void Engine::Impl::computeOrder()
{
    // Kahn's algorithm over DSP connections, lowest index first among the ready; a cycle is
    // broken at its lowest-numbered instance, whose inputs from the cycle become feedback.
    const int n = static_cast<int>(instances.size());
    std::vector<std::vector<int>> succ(static_cast<size_t>(n));
    std::vector<int> indegree(static_cast<size_t>(n), 0);
    for (const auto& [key, targets] : fanOut)
    {
        if (std::get<1>(key) != 0)
            continue;
        const int from = std::get<0>(key);
        for (const PinRef& to : targets)
            if (to.instance != from)
            {
                succ[static_cast<size_t>(from)].push_back(to.instance);
                ++indegree[static_cast<size_t>(to.instance)];
            }
    }
    std::vector<bool> done(static_cast<size_t>(n), false);
    dspOrder.clear();
    while (static_cast<int>(dspOrder.size()) < n)
    {
        int pick = -1;
        for (int i = 0; i < n && pick < 0; ++i)
            if (!done[static_cast<size_t>(i)] && indegree[static_cast<size_t>(i)] == 0)
                pick = i;
        for (int i = 0; i < n && pick < 0; ++i)
            if (!done[static_cast<size_t>(i)])
                pick = i;
        done[static_cast<size_t>(pick)] = true;
        dspOrder.push_back(pick);
        for (int s : succ[static_cast<size_t>(pick)])
            --indegree[static_cast<size_t>(s)];
    }
    for (size_t k = 0; k < dspOrder.size(); ++k)
        inst(dspOrder[k]).order = static_cast<int>(k);
}

float Engine::Impl::signalValue(const SignalState& s, int64_t frame) const
{
    const Signal& g = s.signal;
    const double rate = engine.config_.sampleRate;
    switch (g.kind)
    {
    case Signal::Constant:
        return g.value;
    case Signal::Gate:
        for (const auto& [on, off] : s.gateFrames)
            if (frame >= on && frame < off)
                return g.high;
        return g.low;
    case Signal::Ramp:
    {
        const int64_t a = std::llround(g.start * rate), b = std::llround(g.end * rate);
        if (frame <= a)
            return g.from;
        if (frame >= b)
            return g.to;
        return static_cast<float>(g.from + (static_cast<double>(g.to) - g.from) *
                                               double(frame - a) / double(b - a));
    }
    case Signal::Sine:
        return static_cast<float>(
            g.offset +
            g.amplitude * std::sin(2.0 * M_PI * g.frequency * double(frame) / rate + g.phase));
    case Signal::Samples:
        return frame >= 0 && frame < static_cast<int64_t>(g.samples.size())
                   ? g.samples[static_cast<size_t>(frame)]
                   : 0.0f;
    }
    return 0.0f;
}

void Engine::Impl::fillInputs(Instance& in, int index)
{
    const int bs = engine.config_.blockSize;
    for (size_t p = 0; p < in.info.dspPins.size(); ++p)
    {
        const PinDesc& d = in.info.dspPins[p];
        if (d.datatype != gmpi::MP_AUDIO || d.direction != gmpi::MP_IN)
            continue;
        std::vector<float>& buf = in.buffers[p];
        const PinRef me{index, Side::Dsp, static_cast<int>(p)};
        const SignalState* sig = nullptr;
        for (const auto& s : in.signals)
            if (s.pin == static_cast<int>(p))
                sig = &s;
        if (sig)
        {
            for (int f = 0; f < bs; ++f)
                buf[static_cast<size_t>(f)] = signalValue(*sig, blockStart + f);
            continue;
        }
        auto it = fanIn.find(keyOf(me));
        if (it == fanIn.end())
            continue; // holds its default, filled at start
        std::fill(buf.begin(), buf.end(), 0.0f);
        for (const PinRef& from : it->second)
        {
            const std::vector<float>& src =
                inst(from.instance).buffers[static_cast<size_t>(from.pin)];
            for (int f = 0; f < bs; ++f)
                buf[static_cast<size_t>(f)] += src[static_cast<size_t>(f)];
        }
    }
}

void Engine::Impl::processDsp(int index)
{
    Instance& in = inst(index);
    const int bs = engine.config_.blockSize;
    const int64_t end = blockStart + bs;

    // Events of this block, in time order, then order of sending. The vectors keep their
    // storage from block to block, so a steady patch allocates nothing here.
    std::vector<Pending>& now = in.now;
    now.clear();
    size_t kept = 0;
    for (size_t k = 0; k < in.queue.size(); ++k)
    {
        if (in.queue[k].frame < end)
            now.push_back(std::move(in.queue[k]));
        else if (kept++ != k)
            in.queue[kept - 1] = std::move(in.queue[k]);
    }
    in.queue.resize(kept);
    std::sort(now.begin(), now.end(),
              [](const Pending& a, const Pending& b)
              { return a.frame != b.frame ? a.frame < b.frame : a.seq < b.seq; });

    const bool messages = !in.toDsp.empty();
    currentDsp = index;
    while (!in.toDsp.empty())
    {
        Message m = std::move(in.toDsp.front());
        in.toDsp.pop_front();
        const gmpi::ReturnCode r = in.dsp->receiveMessageFromGui(
            m.id, static_cast<int32_t>(m.data.size()), m.data.empty() ? nullptr : m.data.data());
        if (r != gmpi::MP_OK)
            fault(in.info.name + ": receiveMessageFromGui failed (" + std::to_string(r) + ")");
    }
    currentDsp = -1;

    if (in.sleeping && now.empty() && !messages)
        return;
    in.sleeping = false;
    in.sleepRequested = false;

    fillInputs(in, index);
    std::vector<gmpi::MpEvent>& events = in.events;
    events.clear();
    for (const Pending& p : now)
    {
        gmpi::MpEvent e{};
        e.timeDelta = static_cast<int32_t>(std::max<int64_t>(0, p.frame - blockStart));
        e.eventType = p.type;
        e.parm1 = p.pin;
        e.parm2 = static_cast<int32_t>(p.data.size());
        if (p.data.size() <= 4)
        {
            if (!p.data.empty())
                std::memcpy(&e.parm3, p.data.data(), p.data.size());
        }
        else
            e.extraData = reinterpret_cast<const char*>(p.data.data());
        events.push_back(e);
    }
    currentDsp = index;
    const gmpi::ReturnCode r = in.dsp->process(bs, static_cast<int32_t>(events.size()),
                                               events.empty() ? nullptr : events.data());
    currentDsp = -1;
    ++in.calls;
    if (r != gmpi::MP_OK)
        fault(in.info.name + ": process failed (" + std::to_string(r) + ")");
    if (in.sleepRequested)
        in.sleeping = true;
}

void Engine::Impl::runEditor(int64_t boundary)
{
    // Messages from the DSP halves, sent during the block that just ended.
    for (auto& ip : instances)
    {
        Instance& in = *ip;
        while (!in.toGui.empty() && in.gui)
        {
            Message m = std::move(in.toGui.front());
            in.toGui.pop_front();
            editorNow = static_cast<double>(boundary);
            const gmpi::ReturnCode r =
                in.gui->receiveMessageFromAudio(m.id, static_cast<int32_t>(m.data.size()),
                                                m.data.empty() ? nullptr : m.data.data());
            if (r != gmpi::MP_OK)
                fault(in.info.name + ": receiveMessageFromAudio failed (" + std::to_string(r) +
                      ")");
        }
    }
    // Timed sets and timers due by now, earliest first; a set before a timer due at the same time.
    while (true)
    {
        const GuiSet* set = nullptr;
        for (const auto& s : guiSets)
            if (s.frame <= boundary &&
                (!set || s.frame < set->frame || (s.frame == set->frame && s.seq < set->seq)))
                set = &s;
        const Timer* timer = nullptr;
        for (const auto& t : timers)
            if (t.due <= static_cast<double>(boundary) &&
                (!timer || t.due < timer->due || (t.due == timer->due && t.seq < timer->seq)))
                timer = &t;
        if (!set && !timer)
            break;
        if (set && (!timer || static_cast<double>(set->frame) <= timer->due))
        {
            GuiSet s = *set;
            guiSets.erase(guiSets.begin() + (set - guiSets.data()));
            editorNow = static_cast<double>(s.frame);
            deliverGui(s.pin, s.data.empty() ? nullptr : s.data.data(),
                       static_cast<int32_t>(s.data.size()));
            continue;
        }
        Timer t = *timer;
        editorNow = t.due;
        const uint64_t id = t.seq;
        const int32_t again = t.client->onTimer();
        // The call-back may have stopped or restarted its timer; only the same timer repeats.
        auto it =
            std::find_if(timers.begin(), timers.end(), [&](const Timer& x) { return x.seq == id; });
        if (it != timers.end())
        {
            if (again)
                it->due += it->period;
            else
                timers.erase(it);
        }
    }
    editorNow = static_cast<double>(boundary);
}

// --- Engine ---

Engine::Engine(const Bundle& bundle, const Descriptions& descriptions, EngineConfig config)
    : impl_(new Impl(*this, bundle, descriptions)), config_(std::move(config))
{
    if (config_.blockSize < 1)
        throw EngineError("block size must be at least 1");
    if (!(config_.sampleRate >= 1.0) || !std::isfinite(config_.sampleRate))
        throw EngineError("sample rate must be a positive number");
}

Engine::~Engine() = default;

int Engine::addInstance(const std::string& name, const std::string& id, bool dsp, bool gui,
                        int channels)
{
    if (impl_->started)
        throw EngineError("instances are added before start");
    if (findInstance(name) >= 0)
        throw EngineError("instance name '" + name + "' is used twice");
    const ModuleDesc* desc = impl_->descriptions.find(id);
    if (!desc)
        throw EngineError("unknown module identifier '" + id + "'");
    if (!dsp && !gui)
        throw EngineError("instance '" + name + "' has neither a DSP nor a GUI side");
    if (dsp && !desc->dsp)
        throw EngineError("'" + id + "' has no DSP side");
    if (gui && !desc->gui)
        throw EngineError("'" + id + "' has no GUI side");
    if (channels > 4096)
        throw EngineError("instance '" + name + "': at most 4096 channel pins");

    const int index = static_cast<int>(impl_->instances.size());
    auto in = std::make_unique<Impl::Instance>();
    in->info.name = name;
    in->info.id = id;
    in->info.dsp = dsp;
    in->info.gui = gui;
    const SideDesc* anySide = dsp ? &*desc->dsp : &*desc->gui;
    in->info.channels = channels >= 0 ? channels : anySide->defaultChannels;
    if (dsp)
        in->info.dspPins = desc->dsp->expand(in->info.channels);
    if (gui)
        in->info.guiPins = desc->gui->expand(in->info.channels);

    const std::wstring wid = gmpi::Utf8ToWstring(id);
    if (dsp)
    {
        in->dspHost = std::make_unique<Impl::DspHost>(*impl_, index);
        gmpi::IMpUnknown* obj = nullptr;
        const gmpi::ReturnCode r =
            impl_->bundle.create(wid, gmpi::MP_SUB_TYPE_AUDIO, in->dspHost.get(), &obj);
        if (r != gmpi::MP_OK || !obj)
            throw EngineError("the bundle cannot create the DSP side of '" + id + "' (" +
                              std::to_string(r) + ")");
        void* p = nullptr;
        obj->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, &p);
        obj->release();
        if (!p)
            throw EngineError("the DSP side of '" + id + "' is not a DSP plug-in");
        in->dsp = static_cast<gmpi::IMpAudioPlugin*>(p);
        in->buffers.resize(in->info.dspPins.size());
    }
    if (gui)
    {
        in->guiHost = std::make_unique<Impl::GuiHost>(*impl_, index);
        gmpi::IMpUnknown* obj = nullptr;
        const gmpi::ReturnCode r =
            impl_->bundle.create(wid, gmpi::MP_SUB_TYPE_GUI2, in->guiHost.get(), &obj);
        if (r != gmpi::MP_OK || !obj)
        {
            if (in->dsp)
                in->dsp->release();
            throw EngineError("the bundle cannot create the GUI side of '" + id + "' (" +
                              std::to_string(r) + ")");
        }
        void* p = nullptr;
        obj->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &p);
        obj->release();
        if (!p)
        {
            if (in->dsp)
                in->dsp->release();
            throw EngineError("the GUI side of '" + id + "' is not a GUI plug-in");
        }
        in->gui = static_cast<gmpi::IMpGuiPlugin*>(p);
        in->gui->setHost(in->guiHost.get());
    }
    impl_->instances.push_back(std::move(in));
    return index;
}

int Engine::findInstance(const std::string& name) const
{
    for (size_t i = 0; i < impl_->instances.size(); ++i)
        if (impl_->instances[i]->info.name == name)
            return static_cast<int>(i);
    return -1;
}

const InstanceInfo& Engine::info(int instance) const
{
    return impl_->inst(instance).info;
}
int Engine::instanceCount() const
{
    return static_cast<int>(impl_->instances.size());
}

PinRef Engine::pin(int instance, Side side, const std::string& indexOrCaption) const
{
    const InstanceInfo& in = info(instance);
    const bool has = side == Side::Dsp ? in.dsp : in.gui;
    if (!has)
        throw EngineError("instance '" + in.name + "' has no " + sideName(side) + " side");
    const std::vector<PinDesc>& pins = side == Side::Dsp ? in.dspPins : in.guiPins;
    int index = -1;
    const std::string t = trimmed(indexOrCaption);
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        long long v = 0;
        parseNumber(t, v);
        if (v >= static_cast<long long>(pins.size()))
            throw EngineError("instance '" + in.name + "' has no " + sideName(side) + " pin " + t +
                              " (it has " + std::to_string(pins.size()) + ")");
        index = static_cast<int>(v);
    }
    else
    {
        for (const PinDesc& p : pins)
            if (p.caption == t)
            {
                index = p.index;
                break;
            }
        if (index < 0)
            throw EngineError("instance '" + in.name + "' has no " + sideName(side) +
                              " pin called '" + t + "'");
    }
    return PinRef{instance, side, index};
}

const PinDesc& Engine::pinDesc(const PinRef& p) const
{
    const InstanceInfo& in = info(p.instance);
    const std::vector<PinDesc>& pins = p.side == Side::Dsp ? in.dspPins : in.guiPins;
    if (p.pin < 0 || static_cast<size_t>(p.pin) >= pins.size())
        throw EngineError("instance '" + in.name + "' has no " + sideName(p.side) + " pin " +
                          std::to_string(p.pin));
    return pins[static_cast<size_t>(p.pin)];
}

static std::string pinName(const Engine& e, const PinRef& p)
{
    return e.info(p.instance).name + "." + sideName(p.side) + "." + std::to_string(p.pin);
}

void Engine::connect(const PinRef& from, const PinRef& to)
{
    if (impl_->started)
        throw EngineError("connections are made before start");
    const PinDesc& a = pinDesc(from);
    const PinDesc& b = pinDesc(to);
    if (from.side != to.side)
        throw EngineError("cannot connect " + pinName(*this, from) + " to " + pinName(*this, to) +
                          ": DSP pins connect to DSP pins and GUI pins to GUI pins");
    if (a.direction != gmpi::MP_OUT)
        throw EngineError(pinName(*this, from) + " ('" + a.caption +
                          "') is an input, not an output");
    if (b.direction != gmpi::MP_IN)
        throw EngineError(pinName(*this, to) + " ('" + b.caption + "') is an output, not an input");
    const bool compatible = a.datatype == b.datatype ||
                            ((a.datatype == gmpi::MP_ENUM || a.datatype == gmpi::MP_INT32) &&
                             (b.datatype == gmpi::MP_ENUM || b.datatype == gmpi::MP_INT32));
    if (!compatible)
        throw EngineError("cannot connect " + pinName(*this, from) + " (" +
                          datatypeName(a.datatype) + ") to " + pinName(*this, to) + " (" +
                          datatypeName(b.datatype) + ")");
    auto& outs = impl_->fanOut[keyOf(from)];
    if (std::find(outs.begin(), outs.end(), to) != outs.end())
        return;
    outs.push_back(to);
    impl_->fanIn[keyOf(to)].push_back(from);
}

void Engine::setInitial(const PinRef& input, Bytes value)
{
    const PinDesc& d = pinDesc(input);
    (void)d;
    auto& in = impl_->inst(input.instance);
    (input.side == Side::Dsp ? in.initialDsp : in.initialGui)[input.pin] = std::move(value);
}

void Engine::scheduleSet(const PinRef& pin, int64_t frame, Bytes value)
{
    const PinDesc& d = pinDesc(pin);
    if (frame < 0)
        throw EngineError("a pin set needs a time of 0 or later");
    if (pin.side == Side::Dsp)
    {
        if (d.direction != gmpi::MP_IN || d.datatype == gmpi::MP_AUDIO)
            throw EngineError(pinName(*this, pin) + " is not a DSP value input");
        impl_->inst(pin.instance)
            .queue.push_back(
                Impl::Pending{frame, impl_->seq++, gmpi::EVENT_PIN_SET, pin.pin, std::move(value)});
    }
    else
        impl_->guiSets.push_back(Impl::GuiSet{frame, impl_->seq++, pin, std::move(value)});
}

void Engine::addSignal(const PinRef& audioInput, Signal signal)
{
    const PinDesc& d = pinDesc(audioInput);
    if (audioInput.side != Side::Dsp || d.datatype != gmpi::MP_AUDIO || d.direction != gmpi::MP_IN)
        throw EngineError(pinName(*this, audioInput) + " is not a DSP audio input");
    if (impl_->fanIn.count(keyOf(audioInput)))
        throw EngineError(pinName(*this, audioInput) +
                          " is connected; it cannot also take a signal");
    auto& in = impl_->inst(audioInput.instance);
    for (const auto& s : in.signals)
        if (s.pin == audioInput.pin)
            throw EngineError(pinName(*this, audioInput) + " has two signals");
    Impl::SignalState st{audioInput.pin, std::move(signal), {}};
    for (const auto& [on, off] : st.signal.gates)
        st.gateFrames.emplace_back(std::llround(on * config_.sampleRate),
                                   std::llround(off * config_.sampleRate));
    in.signals.push_back(std::move(st));
}

void Engine::observe(const PinRef& pin, PinObserver observer)
{
    pinDesc(pin);
    impl_->observers[keyOf(pin)].push_back(std::move(observer));
}

void Engine::recordAudio(const PinRef& audioPin)
{
    const PinDesc& d = pinDesc(audioPin);
    if (audioPin.side != Side::Dsp || d.datatype != gmpi::MP_AUDIO)
        throw EngineError(pinName(*this, audioPin) + " is not a DSP audio pin");
    impl_->recordings[keyOf(audioPin)];
}

const std::vector<float>& Engine::recorded(const PinRef& audioPin) const
{
    static const std::vector<float> none;
    auto it = impl_->recordings.find(keyOf(audioPin));
    return it == impl_->recordings.end() ? none : it->second;
}

void Engine::start()
{
    Impl& m = *impl_;
    if (m.started)
        return;
    m.started = true;
    m.computeOrder();
    const int bs = config_.blockSize;

    // DSP halves: open (which may declare pins), buffers, and every input's first value at frame 0.
    for (int i = 0; i < instanceCount(); ++i)
    {
        Impl::Instance& in = m.inst(i);
        if (!in.dsp)
            continue;
        const gmpi::ReturnCode r = in.dsp->open();
        if (r != gmpi::MP_OK)
            m.fault(in.info.name + ": open failed (" + std::to_string(r) + ")");
        for (size_t p = 0; p < in.info.dspPins.size(); ++p)
        {
            const PinDesc& d = in.info.dspPins[p];
            if (d.datatype != gmpi::MP_AUDIO)
                continue;
            float level = 0.0f;
            if (d.direction == gmpi::MP_IN)
            {
                const auto init = in.initialDsp.find(static_cast<int>(p));
                const Bytes v = init != in.initialDsp.end()
                                    ? init->second
                                    : valueFromText(gmpi::MP_FLOAT32, d.defaultText);
                if (v.size() >= 4)
                    std::memcpy(&level, v.data(), 4);
            }
            in.buffers[p].assign(static_cast<size_t>(bs), level);
            in.dsp->setBuffer(static_cast<int32_t>(p), in.buffers[p].data());
        }
        std::vector<Impl::Pending> first;
        for (size_t p = 0; p < in.info.dspPins.size(); ++p)
        {
            const PinDesc& d = in.info.dspPins[p];
            if (d.direction != gmpi::MP_IN)
                continue;
            const PinRef me{i, Side::Dsp, static_cast<int>(p)};
            if (d.datatype == gmpi::MP_AUDIO)
            {
                const Impl::SignalState* sig = nullptr;
                for (const auto& s : in.signals)
                    if (s.pin == static_cast<int>(p))
                        sig = &s;
                if (m.fanIn.count(keyOf(me)))
                    continue; // the upstream output announces its state at graph start
                if (!sig)
                {
                    first.push_back({0, m.seq++, gmpi::EVENT_PIN_STREAMING_STOP, me.pin, {}});
                    continue;
                }
                // Announce each change: settled signals as a stop at every change, moving ones as a
                // start.
                const Signal& g = sig->signal;
                const double rate = config_.sampleRate;
                auto add = [&](int64_t f, bool streaming)
                {
                    first.push_back({std::max<int64_t>(0, f),
                                     m.seq++,
                                     streaming ? gmpi::EVENT_PIN_STREAMING_START
                                               : gmpi::EVENT_PIN_STREAMING_STOP,
                                     me.pin,
                                     {}});
                };
                switch (g.kind)
                {
                case Signal::Constant:
                    add(0, false);
                    break;
                case Signal::Gate:
                {
                    std::vector<int64_t> changes{0};
                    for (const auto& [on, off] : sig->gateFrames)
                    {
                        changes.push_back(on);
                        changes.push_back(off);
                    }
                    std::sort(changes.begin(), changes.end());
                    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
                    float last = NAN;
                    for (int64_t f : changes)
                    {
                        const float v = m.signalValue(*sig, f);
                        if (f == 0 || v != last)
                            add(f, false);
                        last = v;
                    }
                    break;
                }
                case Signal::Ramp:
                {
                    const int64_t a = std::llround(g.start * rate), b = std::llround(g.end * rate);
                    add(0, a <= 0 && b > 0);
                    if (a > 0)
                        add(a, true);
                    if (b > std::max<int64_t>(a, 0))
                        add(b, false);
                    break;
                }
                case Signal::Sine:
                    add(0, true);
                    break;
                case Signal::Samples:
                    add(0, !g.samples.empty());
                    if (!g.samples.empty())
                        add(static_cast<int64_t>(g.samples.size()), false);
                    break;
                }
                continue;
            }
            const auto init = in.initialDsp.find(static_cast<int>(p));
            Bytes v = init != in.initialDsp.end() ? init->second
                                                  : valueFromText(d.datatype, d.defaultText);
            m.notifyObservers(me, 0, v.data(), static_cast<int32_t>(v.size()));
            first.push_back({0, m.seq++, gmpi::EVENT_PIN_SET, me.pin, std::move(v)});
        }
        // The first values go before anything queued earlier at frame 0 (timed sets): only the
        // order within one instance's queue matters, so renumber it.
        std::stable_sort(in.queue.begin(), in.queue.end(),
                         [](const Impl::Pending& a, const Impl::Pending& b)
                         { return a.seq < b.seq; });
        first.insert(first.end(), std::make_move_iterator(in.queue.begin()),
                     std::make_move_iterator(in.queue.end()));
        in.queue = std::move(first);
        for (size_t k = 0; k < in.queue.size(); ++k)
            in.queue[k].seq = k;
        m.seq = std::max<uint64_t>(m.seq, in.queue.size() + 1);
    }

    // GUI halves: initialise all, then give each its pins' first values, downstream instances
    // first so that what an upstream module transmits at once is not overwritten by a default.
    for (int i = 0; i < instanceCount(); ++i)
    {
        Impl::Instance& in = m.inst(i);
        if (in.gui)
        {
            const gmpi::ReturnCode r = in.gui->initialize();
            if (r != gmpi::MP_OK)
                m.fault(in.info.name + ": initialize failed (" + std::to_string(r) + ")");
        }
    }
    std::vector<int> guiOrder;
    {
        // Depth-first post-order over GUI connections gives downstream before upstream.
        std::vector<int> state(static_cast<size_t>(instanceCount()), 0);
        std::function<void(int)> visit = [&](int i)
        {
            if (state[static_cast<size_t>(i)])
                return;
            state[static_cast<size_t>(i)] = 1;
            for (const auto& [key, targets] : m.fanOut)
                if (std::get<0>(key) == i && std::get<1>(key) == 1)
                    for (const PinRef& t : targets)
                        visit(t.instance);
            guiOrder.push_back(i);
        };
        for (int i = 0; i < instanceCount(); ++i)
            visit(i);
    }
    for (int i : guiOrder)
    {
        Impl::Instance& in = m.inst(i);
        if (!in.gui)
            continue;
        std::vector<Bytes> values;
        for (size_t p = 0; p < in.info.guiPins.size(); ++p)
        {
            const PinDesc& d = in.info.guiPins[p];
            const auto init = in.initialGui.find(static_cast<int>(p));
            values.push_back(init != in.initialGui.end()
                                 ? init->second
                                 : valueFromText(d.datatype, d.defaultText));
        }
        for (size_t p = 0; p < values.size(); ++p)
        {
            const gmpi::ReturnCode r =
                in.gui->setPin(static_cast<int32_t>(p), 0, static_cast<int32_t>(values[p].size()),
                               values[p].empty() ? nullptr : values[p].data());
            if (r != gmpi::MP_OK)
                m.fault(in.info.name + ": setPin " + std::to_string(p) + " failed (" +
                        std::to_string(r) + ")");
            m.notifyObservers(PinRef{i, Side::Gui, static_cast<int>(p)}, 0, values[p].data(),
                              static_cast<int32_t>(values[p].size()));
        }
        for (size_t p = 0; p < values.size(); ++p)
        {
            const gmpi::ReturnCode r = in.gui->notifyPin(static_cast<int32_t>(p), 0);
            if (r != gmpi::MP_OK)
                m.fault(in.info.name + ": notifyPin " + std::to_string(p) + " failed (" +
                        std::to_string(r) + ")");
        }
    }
}

void Engine::run(int64_t frames)
{
    start();
    Impl& m = *impl_;
    const int bs = config_.blockSize;
    int64_t done = 0;
    while (done < frames)
    {
        m.blockStart = now_;
        m.runEditor(now_);
        for (int i : m.dspOrder)
            if (m.inst(i).dsp)
                m.processDsp(i);
        for (auto& [key, rec] : m.recordings)
        {
            const auto& buf =
                m.inst(std::get<0>(key)).buffers[static_cast<size_t>(std::get<2>(key))];
            rec.insert(rec.end(), buf.begin(), buf.end());
        }
        now_ += bs;
        done += bs;
    }
    m.blockStart = now_;
    m.runEditor(now_);
}

bool Engine::isSleeping(int instance) const
{
    return impl_->inst(instance).sleeping;
}
int64_t Engine::processCalls(int instance) const
{
    return impl_->inst(instance).calls;
}
gmpi::IMpUnknown* Engine::dspObject(int instance) const
{
    return impl_->inst(instance).dsp;
}
gmpi::IMpUnknown* Engine::guiObject(int instance) const
{
    return impl_->inst(instance).gui;
}
const std::vector<std::string>& Engine::faults() const
{
    return impl_->faults;
}

std::wstring Engine::resolve(const std::wstring& name) const
{
    namespace fs = std::filesystem;
    if (name.empty())
        return L"";
    try
    {
        const fs::path p(gmpi::WStringToUtf8(name));
        // A full path is the user's own choice (a file to write may not exist yet).
        if (p.is_absolute())
            return name;
        std::vector<std::string> dirs;
        if (!config_.baseDir.empty())
            dirs.push_back(config_.baseDir);
        dirs.insert(dirs.end(), config_.searchPaths.begin(), config_.searchPaths.end());
        for (const std::string& d : dirs)
        {
            const fs::path candidate = fs::path(d) / p;
            std::error_code ec;
            if (fs::exists(candidate, ec))
                return gmpi::Utf8ToWstring(fs::absolute(candidate, ec).lexically_normal().string());
        }
    }
    catch (...)
    {
    }
    return L"";
}

} // namespace qvh
