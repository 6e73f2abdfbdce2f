// The live run of the threaded engine (Engine::runLive), as `qvhost serve` plays a patch: the DSP
// side runs block after block paced by the wall clock at the sample rate, until stopped, and the
// editor side runs its passes with one more thing to do each time: what the live front end asks
// for (pointer input, menus, tooltips, GUI pin sets) delivered exactly as a patch's timed inputs
// and sets are, and DSP input sets handed to the audio thread through a lock-free queue.
//
// Threads: the audio thread only reads the queue of DSP sets and the stop flag (atomics, no
// lock); everything else in LiveEditor runs on the editor thread; stop() and wake() may be called
// from any thread.
#pragma once

#include "Engine.h"
#include "SpscQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qvh
{

// What an editor pass of the live run offers its front end. [editor] only, during onEditorPass.
class LiveEditor
{
public:
    virtual ~LiveEditor() = default;
    // The audio clock this pass runs at (frames).
    virtual int64_t boundary() const = 0;
    // An input delivered in this pass, after the inputs and sets already due, as the patch
    // runner delivers a timed input (the panel's hit testing, capture, redraw before delivery).
    virtual void input(const EditorInput& input) = 0;
    // A GUI pin set, then notified, now (as a timed GUI set at this boundary).
    virtual void setGui(const PinRef& pin, const uint8_t* data, int32_t size) = 0;
};

class LiveLink
{
public:
    // The longest value a DSP set may carry, in bytes, and how many sets the audio thread may
    // hand over in one block (the rest wait for the next): the audio thread passes each set's
    // bytes to the engine in storage made here, before the run, and takes it back after the
    // block, so that it allocates nothing for them.
    static constexpr size_t kDspValueMax = 8192;
    static constexpr int kDspSetsPerBlock = 32;

    explicit LiveLink(size_t dspQueueBytes = size_t(1) << 16);
    LiveLink(const LiveLink&) = delete;
    LiveLink& operator=(const LiveLink&) = delete;

    // [any] Ends the run: the audio thread ends after its block, the editor after its pass.
    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // [any] The editor's next pass comes now instead of at the end of its period.
    void wake();
    // [editor: the one producer] Queues a set of a DSP value input, taken at the start of the
    // next block, at its first frame. False when the queue is full or the value is longer than
    // kDspValueMax (nothing is queued).
    bool setDsp(const PinRef& pin, const uint8_t* data, int32_t size) noexcept;

    // [editor] Called at every editor pass, before the engine's own editor actions.
    std::function<void(LiveEditor&)> onEditorPass;
    // How far the DSP side may run ahead of the wall clock (milliseconds); set before the run.
    double leadMs = 20.0;
    // Blocks the audio thread finished after the moment they were due to be heard (the lead
    // used up): what a listener would hear as a dropout.
    std::atomic<int64_t> lateBlocks{0};

private:
    friend class ThreadedRunner;
    struct SetHeader
    {
        int32_t instance;
        int32_t pin;
    };
    // [editor] Waits until `until`, a wake() or stop(); true when stopped.
    bool wait(std::chrono::steady_clock::time_point until);

    SpscByteRing dspSets_; // [editor] -> [audio]
    // [audio] The storage of the values in the engine's hands: a slot of `values_` is lent with
    // a set (`lent_`: the event's instance and order) and given back once the block has run.
    struct Lent
    {
        int instance;
        uint64_t seq;
        int slot;
    };
    std::vector<Bytes> values_;
    std::vector<int> free_;
    std::vector<Lent> lent_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

} // namespace qvh
