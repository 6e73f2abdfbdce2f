// The engine of the reference host: module instances created through a bundle's factory,
// connections, the DSP side run block by block and the editor side run between blocks, on one
// thread in a fixed order, so every run is reproducible bit for bit. (EngineConfig::threaded runs
// the two sides on two threads instead: host/ThreadedRun.h.)
//
// Order of one block starting at frame b:
//   1. editor side at time b: messages from DSP halves (sent during the previous block), then
//      every editor action due at or before b in time order (timed GUI pin sets, timers);
//   2. messages from GUI halves to their DSP halves;
//   3. DSP instances in topological order (upstream first). A value an instance sends reaches
//      connected inputs at the same frame of the same block; over a feedback connection (to an
//      instance already processed in this block) at the same frame of the next block.
// Sleeping DSP instances are skipped until an event or message for them arrives.
//
// This header is the engine's whole interface; its state and the files that implement it are
// listed in EngineImpl.h (docs/host-design.md draws the map).
#pragma once

#include "Bundle.h"
#include "Descriptions.h"
#include "PinValues.h"
#include "Pins.h"
#include "mp_api.h"
#include "mp_drawing_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvh
{

// A problem in setting up a patch: an unknown identifier, a bad pin, a bad connection. The text
// names the entry and the problem; the patch reader adds the file.
class EngineError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct EngineConfig
{
    double sampleRate = 48000.0;
    int blockSize = 64;
    std::string baseDir;                  // folder of the patch file: first place to resolve names
    std::vector<std::string> searchPaths; // then each of these, in order

    // The threaded mode (host/ThreadedRun.h): the DSP side on an audio thread, the editor side on
    // its own thread every editorPeriodMs of wall time (0: as often as it can), messages to GUI
    // halves held back editorLagMs (infinity: a closed editor), the messages of each direction in
    // a lock-free queue of messageQueueBytes. Off, the engine runs offline as described above.
    bool threaded = false;
    double editorPeriodMs = 10.0;
    double editorLagMs = 0.0;
    size_t messageQueueBytes = size_t(1) << 18;
};

// An audio test signal on a DSP audio input. Times are in seconds. Each change of a settled
// signal is announced to the input as a streaming stop at that frame; a moving one as a start.
struct Signal
{
    enum Kind
    {
        Constant, // value
        Gate,     // low, or high between each (on, off) pair of times
        Ramp,     // from `from` at `start` to `to` at `end`, constant outside
        Sine,     // offset + amplitude * sin(2 pi frequency t + phase)
        Samples,  // the values, then 0
    } kind = Constant;
    float value = 0.0f;
    float low = 0.0f, high = 1.0f;
    std::vector<std::pair<double, double>> gates;
    float from = 0.0f, to = 1.0f;
    double start = 0.0, end = 1.0;
    double frequency = 440.0, phase = 0.0;
    float amplitude = 1.0f, offset = 0.0f;
    std::vector<float> samples;
};

// Called for every value an output pin sends, and every value delivered to an input pin. At
// start every GUI pin, outputs included, reports the first value the host gives it.
// For audio pins, `data` is one byte: 1 streaming started, 0 settled.
using PinObserver =
    std::function<void(int64_t frame, const PinRef& pin, const uint8_t* data, int32_t size)>;
// The same, told whether the module sent the value (`sent`) or the host gave it to the pin: what
// tells the two apart on an inout GUI pin, which carries values both ways.
using PinFlowObserver = std::function<void(int64_t frame, const PinRef& pin, const uint8_t* data,
                                           int32_t size, bool sent)>;

class DrawRecorder;
class LiveLink;

// A user's action on the editor's panel: a pointer event, a context-menu choice or a tooltip
// request, at a point in the coordinates of `instance` (its top-left is 0, 0). The point is
// delivered to whatever the user would reach there (see Engine::scheduleInput).
struct EditorInput
{
    enum Kind
    {
        Down,
        Move,
        Up,
        Menu,    // opens the context menu and chooses the item whose text is `item`
        ToolTip, // asks for the tooltip
        Wheel,   // the wheel turned by `delta` (120 a notch; above 0 away from the user)
    } kind = Down;
    int instance = 0;
    float x = 0.0f, y = 0.0f;
    int32_t flags = 0; // pointer flags: gmpi_gui::GG_POINTER_FLAG_* | GG_POINTER_KEY_*
    std::string item;
    int tag = -1;      // the caller's own number for it, handed back in its outcome
    int32_t delta = 0; // Wheel
};

// What became of an EditorInput: who received it and what it answered.
struct EditorOutcome
{
    int64_t frame = 0;
    EditorInput input;
    int target = -1;    // the instance that received it; -1 when nothing was there
    float x = 0, y = 0; // the point in the target's coordinates
    int32_t result = 0; // the module's answer (pointer: 1 starts a drag; hitTest is not shown)
    std::string text;   // tooltip: its text
    std::vector<std::string> items; // menu: the items offered, in order
    bool chosen = false;            // menu: `item` was among them and was chosen
};
using EditorObserver = std::function<void(const EditorOutcome&)>;
// One render of a recorded drawing instance: the calls it made (Engine::recordDrawing).
using RenderObserver = std::function<void(int64_t frame, const DrawRecorder& calls)>;
// Called after each DSP block: its first frame and its length in frames.
using BlockObserver = std::function<void(int64_t start, int32_t frames)>;

struct InstanceInfo
{
    std::string name;
    std::string id;
    bool dsp = false, gui = false;
    int channels = 0;
    std::vector<PinDesc> dspPins, guiPins; // expanded
};

// A file name a module asked the host to resolve (one entry per instance, side and name).
struct FileRequest
{
    int instance;
    Side side;
    std::string name; // as the module gave it, UTF-8
    bool found;       // whether the host found it every time the module asked
};

class Engine
{
public:
    // `bundle` and `descriptions` must outlive the engine: its instances are the bundle's objects
    // (released when the engine is destroyed, while the bundle's code is still loaded) and their
    // pins are copied from the descriptions. Throws EngineError for a block size below 1 or a
    // sample rate that is not a positive number, or threaded settings out of range.
    Engine(const Bundle& bundle, const Descriptions& descriptions, EngineConfig config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- building (before start) ---
    // Creates the DSP half, the GUI half, or both, of `id`. channels < 0 takes the description's
    // default. Throws EngineError.
    int addInstance(const std::string& name, const std::string& id, bool dsp, bool gui,
                    int channels = -1);
    int findInstance(const std::string& name) const; // -1 when absent
    const InstanceInfo& info(int instance) const;
    int instanceCount() const;
    // A pin by index ("3") or caption ("File Name"); throws EngineError naming the instance.
    PinRef pin(int instance, Side side, const std::string& indexOrCaption) const;
    const PinDesc& pinDesc(const PinRef& pin) const;

    // Output to input of the same side and data type; throws EngineError.
    void connect(const PinRef& from, const PinRef& to);
    // The value an input has before anything else arrives (the description's default otherwise).
    void setInitial(const PinRef& input, Bytes value);
    // Sets a pin at a frame: DSP inputs as an event at that frame; GUI pins (set, then notify) at
    // the first block boundary at or after it. `withNext`: this set and the next one scheduled
    // (of the same instance, side and frame, and so on along a run of them) are one change: on the
    // GUI side every pin of it is set before any is notified, and they are notified in index
    // order; on the DSP side events of one frame already reach one onSetPins.
    void scheduleSet(const PinRef& pin, int64_t frame, Bytes value, bool withNext = false);
    void addSignal(const PinRef& audioInput, Signal signal);
    void observe(const PinRef& pin, PinObserver observer);
    void observeFlow(const PinRef& pin, PinFlowObserver observer);
    // Called after every DSP block with its first frame and its length (the block size); while
    // it runs, audioBlock gives that block's samples of any DSP audio pin.
    void observeBlocks(BlockObserver observer);
    // The current block's samples of a DSP audio pin (output, or input as delivered): blockSize
    // floats, valid until the next block runs. Throws EngineError for any other pin.
    const float* audioBlock(const PinRef& audioPin) const;
    // Keeps every frame of a DSP audio pin in memory (tests; long runs stream through
    // observeBlocks instead).
    void recordAudio(const PinRef& audioPin);
    const std::vector<float>& recorded(const PinRef& audioPin) const;

    // --- the editor's panel (EditorPanel.cpp) ---
    // A drawing instance is one whose GUI half answers the drawing interface. Each is arranged at
    // its rectangle of the panel (points; kDefaultWidth x kDefaultHeight at 0, 0 unless set),
    // rendered once at start and again at the end of each editor step (and before each input)
    // after it asked for a redraw; it draws into a picture of its own, kept between renders.
    static constexpr float kDefaultWidth = 400.0f, kDefaultHeight = 200.0f;
    bool isDrawing(int instance) const;
    // Before start; throws EngineError for an instance that does not draw or a rectangle that is
    // not finite or not larger than 0 x 0 (a width below 1 is allowed: the modules' rules say
    // what such a width draws).
    void setRect(int instance, float x, float y, float width, float height);
    GmpiDrawing_API::MP1_RECT rect(int instance) const; // panel points
    // Pixels per point of the pictures (default 1), before start.
    void setDrawingScale(double scale);
    // The renders of this instance go to a recording context instead of a picture; `observer`
    // sees each render's calls. Before start; throws EngineError when the instance does not draw.
    void recordDrawing(int instance, RenderObserver observer);
    // An input at the first block boundary at or after `frame` (or the next one, when scheduled
    // late while running), in time order with the timed sets.
    // Down, menu and tooltip go to the topmost drawing instance (the last in order of adding)
    // whose rectangle holds the point and whose hitTest takes it; moves and the release go to the
    // instance that holds the pointer capture, wherever the point is, else as a down does.
    // Throws EngineError when the instance does not draw.
    void scheduleInput(int64_t frame, EditorInput input);
    void observeEditor(EditorObserver observer);
    // Called after the editor side ran at a block boundary (and its redraws are done).
    void observeEditorSteps(std::function<void(int64_t boundary)> observer);
    // Writes the picture of one drawing instance, or of the whole panel (instance -1: every
    // picture at its rectangle, on transparency), as PNG at `scale` pixels per point. False and
    // the reason when it cannot be written.
    bool writePng(int instance, const std::string& path, double scale, std::string& error) const;
    // The same PNG into `png` (replaced), with no file in between.
    bool encodePng(int instance, double scale, std::string& png, std::string& error) const;
    int64_t renders(int instance) const; // renders so far

    // --- running ---
    // Opens the DSP halves, initialises the GUI halves and delivers every pin's initial value.
    void start();
    // Runs whole blocks until at least `frames` more frames have been processed.
    void run(int64_t frames);
    // Threaded mode only: runs in real time until link.stop(), taking the live front end's inputs
    // and sets (host/LiveRun.h). Throws EngineError when not threaded.
    void runLive(LiveLink& link);
    int64_t now() const; // frames processed so far
    // Threaded mode: the editor lag (EngineConfig::editorLagMs) from the next editor pass on, so
    // that a closed editor can open again; nothing offline.
    void setEditorLag(double milliseconds);
    double sampleRate() const;
    int blockSize() const;
    const EngineConfig& config() const;

    // --- inspection, for tests and validation ---
    bool isSleeping(int instance) const;
    int64_t processCalls(int instance) const;
    gmpi::IMpUnknown* dspObject(int instance) const;
    gmpi::IMpUnknown* guiObject(int instance) const;
    // Errors the modules caused (a call that threw or returned a failure, a transmit loop cut
    // short). Empty on a clean run.
    const std::vector<std::string>& faults() const;

    // A value written as text for a pin of this type, in the forms of qvh::valueFromText; the
    // empty text is the type's zero. Throws EngineError for any other text.
    static Bytes valueFromText(gmpi::PinDatatype type, const std::string& text);

    // Resolves a short file name (see EngineConfig); empty when nothing is found.
    std::wstring resolve(const std::wstring& name) const;
    // The names the modules asked to resolve so far (HostObjects.cpp); read when no side runs.
    std::vector<FileRequest> fileRequests() const;

    // The engine's state: its configuration, clock, instances and schedules (EngineImpl.h).
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace qvh
