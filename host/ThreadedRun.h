// The threaded mode of the engine (EngineConfig::threaded): the DSP side runs its blocks on an
// audio thread while the editor side runs on a thread of its own every editor period of wall
// time, as in a host with a real audio callback and a real editor, so that the handoffs between
// a module's halves meet real concurrency (and ThreadSanitizer).
//
// What crosses between the threads, and how:
// - Messages between the halves of a module: one SpscByteRing per direction, of fixed capacity
//   (EngineConfig::messageQueueBytes), each record the instance, the message id, the time it was
//   sent and a copy of the bytes. A send to a full queue fails (MP_FAIL) and is not queued; the
//   modules keep such a value waiting and send it again later.
// - The audio clock: the frames processed so far, an atomic the audio thread publishes after each
//   block; the editor runs its timed GUI pin sets and timers against it. No pin of one side is
//   connected to the other in this host, so no other value crosses.
// Nothing on the audio thread takes a lock, waits for the editor or allocates in these queues.
// The editor thread waits on a condition variable between its passes (its schedule, and how it
// learns that the run has ended); the audio thread never touches it.
//
// Order: messages of one direction arrive in the order sent. DSP to GUI: an editor pass takes
// every message sent at least the editor lag ago (EngineConfig::editorLagMs, wall time), then
// runs the timed GUI sets and timers due by the audio clock. GUI to DSP: at the start of each
// block, before any instance processes, every message queued by then.
//
// A half destroyed: the queued messages of that module are dropped in both directions and never
// delivered (halves are destroyed only with the engine, when no thread runs: the queues are
// emptied first).
//
// Observers of DSP pins are called on the audio thread, those of GUI pins on the editor thread;
// state one of them writes must not be shared with an observer of the other side without
// synchronisation. Everything is back on the calling thread when run returns.
#pragma once

#include "EngineImpl.h"
#include "LiveRun.h"
#include "SpscQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvh
{

class ThreadedRunner
{
public:
    explicit ThreadedRunner(Engine::Impl& impl);
    ThreadedRunner(const ThreadedRunner&) = delete;
    ThreadedRunner& operator=(const ThreadedRunner&) = delete;

    // [control] Runs whole blocks until at least `frames` more frames have been processed: starts
    // the audio and editor threads, waits for the audio thread to finish its blocks, ends the
    // editor thread, then runs one more editor pass on the calling thread (as the offline run ends
    // with the editor at the final boundary). Faults of the threads join the engine's.
    void run(int64_t frames);

    // [the sending half's thread] Queues a copy of a message for the other half of `instance`;
    // false when the queue has no room for it.
    bool send(int instance, Side to, int32_t id, int32_t size, const void* data) noexcept;

    // On the audio or editor thread of a run: keeps the fault until the run ends and returns
    // true; elsewhere false (the caller records it itself).
    bool keepFault(const std::string& what);

    // [any] From the next editor pass on, messages to GUI halves wait this long (milliseconds of
    // wall time) before delivery; infinity holds them all, as a closed editor.
    void setEditorLag(double milliseconds);

    // [control, no run going] Drops every queued message of both directions.
    void dropMessages();

    // [control] The live run (LiveRun.h): blocks paced by the wall clock at the sample rate until
    // link.stop(), the editor's passes taking the link's inputs and sets, then one more editor
    // pass on the calling thread as run() ends.
    void runLive(LiveLink& link);

private:
    struct Header
    {
        int32_t instance;
        int32_t id;
        int64_t sentNs; // steady clock
    };

    void audioLoop(int64_t blocks);
    void editorLoop();
    void editorPass();
    void deliverToDsp();
    void joinFaults();
    void liveAudioLoop(LiveLink& link);
    void liveEditorLoop(LiveLink& link);
    void reclaimLiveValues(LiveLink& link);

    Engine::Impl& m_;
    SpscByteRing toGui_, toDsp_;
    std::atomic<int64_t> clock_{0};  // frames processed, published by the audio thread
    std::atomic<int64_t> lagNs_{0};  // hold-back of messages to the GUI halves
    std::mutex stopMutex_;           // the editor thread's wait between passes
    std::condition_variable stopCv_; // [control] -> [editor]: the run has ended
    bool stop_ = false;
    std::vector<std::string> audioFaults_, editorFaults_;
};

} // namespace qvh
