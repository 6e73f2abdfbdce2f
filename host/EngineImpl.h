// The engine's private state, shared by the files that implement it and seen by no caller:
//   HostObjects.cpp     the host objects the modules talk to, and file-name resolution
//   Signals.cpp         test signals on audio inputs and the streaming changes they announce
//   DspScheduler.cpp    one block of the DSP side: events, audio inputs, process, sends
//   EditorScheduler.cpp the editor side: pin sets and notifications, transmits, messages, timers
//   EditorPanel.cpp     the drawing instances on the editor's panel: renders, pointer, menus
//   EngineBuild.cpp     building the graph and starting it
//   Engine.cpp          the engine's public face: construction, the run loop, inspection
//   ThreadedRun.cpp     the threaded mode: the DSP side on an audio thread, the editor on its own
// Offline, everything here runs on the one thread that drives the engine. In the threaded mode
// (ThreadedRun.h) the DSP side's state is the audio thread's and the editor side's the editor
// thread's, as tagged below; what both read (instances, pins, connections, observers) does not
// change while they run.
#pragma once

#include "EditorPanel.h"
#include "Engine.h"
#include "Signals.h"
#include "mp_sdk_ref.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace qvh
{

// Pins as map keys: (instance, side 0 DSP / 1 GUI, pin).
using PinKey = std::tuple<int, int, int>;
inline PinKey keyOf(const PinRef& p)
{
    return PinKey(p.instance, p.side == Side::Dsp ? 0 : 1, p.pin);
}

struct DspHost;
struct GuiHost;
class ThreadedRunner;

struct Engine::Impl
{
    // An event waiting for its DSP instance: a pin set or a streaming change at a frame.
    struct Pending
    {
        int64_t frame;
        uint64_t seq; // order of sending, among events of the same frame
        int32_t type;
        int32_t pin;
        Bytes data;
        bool timedSet = false; // logged as received when delivered (a set from outside)
    };

    // A message between the halves of one module, copied when sent.
    struct Message
    {
        int32_t id;
        Bytes data;
    };

    struct Instance
    {
        InstanceInfo info;
        // The host objects outlive the halves: ~Impl releases every half first, since a module
        // may call its host while it goes.
        std::unique_ptr<DspHost> dspHost;
        std::unique_ptr<GuiHost> guiHost;
        gmpi_sdk::RefPtr<gmpi::IMpAudioPlugin> dsp;
        gmpi_sdk::RefPtr<gmpi::IMpGuiPlugin> gui;
        std::vector<std::vector<float>> buffers; // per DSP pin; audio pins only
        // Events known at start (first values, signals' streaming changes, timed sets), sorted
        // by (frame, seq) once and consumed in order from `timedNext`; `queue` holds what
        // arrives while running (sends from other instances), which is never far ahead.
        std::vector<Pending> timed;
        size_t timedNext = 0;
        std::vector<Pending> queue;
        std::vector<Pending> now;          // this block's share of timed and queue
        std::vector<gmpi::MpEvent> events; // and its events as the module sees them
        std::map<int, Bytes> initialDsp, initialGui;
        std::vector<SignalState> signals;
        std::deque<Message> toGui, toDsp; // offline; the threaded mode has its own queues
        bool messaged = false;            // [audio] a message from the GUI half came this block
        bool sleeping = false;
        bool sleepRequested = false;
        int64_t calls = 0;
        int order = 0; // position in dspOrder
    };

    struct Timer
    {
        int instance;
        gmpi::IMpTimerClient* client;
        double period; // frames
        double due;    // frame
        uint64_t seq;
    };

    // A GUI pin set from the patch, due at a frame.
    struct GuiSet
    {
        int64_t frame;
        uint64_t seq;
        PinRef pin;
        Bytes data;
        bool withNext = false; // one change with the set that follows (scheduleSet)
    };

    // Time order of events and sets: by frame, then by order of sending.
    template <class T> static bool earlier(const T& a, const T& b)
    {
        return a.frame != b.frame ? a.frame < b.frame : a.seq < b.seq;
    }

    Impl(const Bundle& b, const Descriptions& d, EngineConfig c);
    ~Impl();

    const Bundle& bundle;
    const Descriptions& descriptions;
    const EngineConfig config;
    int64_t clock = 0; // frames processed so far

    std::vector<std::unique_ptr<Instance>> instances;
    std::map<PinKey, std::vector<PinRef>> fanOut; // output -> inputs
    std::map<PinKey, std::vector<PinRef>> fanIn;  // input -> outputs (audio summing, checks)
    std::map<PinKey, std::vector<PinFlowObserver>> observers;
    std::map<PinKey, std::vector<float>> recordings;
    std::vector<int> dspOrder;   // instance indices, upstream first
    std::vector<GuiSet> guiSets; // sorted by (frame, seq) from start on
    size_t guiNext = 0;          // first set of guiSets not yet delivered
    std::vector<std::function<void(int64_t, int32_t)>> blockObservers;
    std::vector<Timer> timers;
    std::vector<std::string> faults;
    uint64_t seq = 0;      // [audio] order of events
    uint64_t timerSeq = 0; // [editor] order of timers
    bool started = false;
    int currentDsp = -1;                      // instance being processed, for ordering sends
    int64_t blockStart = 0;                   // frame of the block being processed
    double editorNow = 0.0;                   // frame of the editor action being run
    static constexpr int kTransmitDepth = 64; // the deepest chain of synchronous answers
    int transmitDepth = 0;
    int64_t guiConnections = 0; // bounds the deliveries of one transmit chain
    // [editor] Deliveries made by the outermost transmit under way, and whether its chain was
    // cut: once cut, nothing more of that chain is delivered.
    int64_t transmitDeliveries = 0;
    bool transmitCut = false;
    std::unique_ptr<ThreadedRunner> threaded; // the threaded mode's threads and queues, else null
    // Last, so that it goes first: the modules are gone by then (~Impl), and what they kept of
    // its pictures outlives it.
    std::unique_ptr<EditorPanel> panel; // made when first needed (editorPanel())

    Instance& inst(int i) { return *instances.at(static_cast<size_t>(i)); }
    const Instance& inst(int i) const { return *instances.at(static_cast<size_t>(i)); }
    void fault(const std::string& what);
    // `sent`: the module sent the value on the pin; else the host gave it to the pin.
    void notifyObservers(const PinRef& pin, int64_t frame, const uint8_t* data, int32_t size,
                         bool sent);
    const SignalState* signalOn(const Instance& in, int pin) const;
    std::wstring resolve(const std::wstring& name) const;

    // Start-up (EngineBuild.cpp).
    void computeOrder();
    void openDsp(int index);
    void queueFirstDspValues(int index);
    void initialiseGuis();
    std::vector<int> guiDownstreamFirst() const;
    void giveFirstGuiValues(int index);

    // The DSP side (DspScheduler.cpp).
    void runBlock();
    void processDsp(int index);
    void fillInputs(Instance& in, int index);
    void dspSend(int from, int32_t pos, int32_t pinId, int32_t type, const uint8_t* data,
                 int32_t size);
    void messageToDsp(int index, int32_t id, const uint8_t* data, int32_t size);

    // The editor side (EditorScheduler.cpp).
    void runEditor(int64_t boundary);
    void runEditorActions(int64_t boundary); // timed GUI sets and timers due by then
    void messageToGui(int index, int32_t id, const uint8_t* data, int32_t size);
    void deliverGui(const PinRef& to, const uint8_t* data, int32_t size); // set, then notify
    void setGui(const PinRef& to, const uint8_t* data, int32_t size);
    void notifyGui(const PinRef& to);
    void guiTransmit(int from, int32_t pinId, const uint8_t* data, int32_t size);
    void startTimer(int instance, gmpi::IMpTimerClient* client, int32_t periodMilliseconds);
    void stopTimer(gmpi::IMpTimerClient* client);

    // The drawing instances (EditorPanel.cpp).
    EditorPanel& editorPanel();
};

} // namespace qvh
