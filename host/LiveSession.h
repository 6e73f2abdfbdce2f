// A live session, as `qvhost serve` runs one: a checked patch played in real time on the threaded
// engine (Engine::runLive), with what a front end needs to show and play it, and the front end's
// commands taken in. The front end (the server's thread) talks only to this object:
// - accept(): a command from a page, checked against the patch (instance, pin, direction, value,
//   file inside the allowed folders) before anything changes; handed to the editor thread;
// - hello(): the patch's instances, rectangles, pins, current values, audio channels, as JSON;
// - take(): what changed since the last call: new pictures of the panel's instances (PNG, as the
//   patch runner's png output writes them), pin values, the outcomes of a page's inputs;
// - takeAudio(): the streamed audio outputs, block by block (one consumer).
// onChange is called (on the editor thread) when take() has something new.
//
// Threads: accept, hello, take and files are safe from any thread (a mutex, never held by the
// audio thread); takeAudio from one consumer thread. The audio thread writes its pin values and
// samples into lock-free rings and takes no lock.
#pragma once

#include "Engine.h"
#include "LiveMessage.h"
#include "LiveRun.h"
#include "Patch.h"
#include "SpscQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qvh
{

class LiveSession
{
public:
    struct Options
    {
        double scale = 2.0;  // pixels per point of the pictures
        int maxChannels = 2; // audio outputs streamed
        std::vector<std::string> searchPaths;
    };

    // `engine` is threaded, holds `patch` (loadPatch) and has not started; both outlive this.
    LiveSession(const Patch& patch, Engine& engine, Options options);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // Starts the run on a thread of its own; stop() ends it and waits (also on destruction).
    void start();
    void stop();
    // Faults of the run, once stopped.
    std::vector<std::string> faults() const;

    // [any] A page's command. `client` comes back in the outcome of its input. False with the
    // reason when it does not fit the patch; then nothing has changed.
    bool accept(const LiveCommand& command, int client, std::string& error);

    struct Change
    {
        enum Kind
        {
            Picture, // `bytes`: PNG of `instance`
            Message, // `text`: a JSON message for the page(s)
        } kind = Message;
        int client = -1; // -1 every page, else only that one
        int instance = -1;
        std::string text;
        std::shared_ptr<const std::string> bytes;
    };
    // [any] The pictures and pin values and outcomes since the last call.
    std::vector<Change> take();
    // [any] The state a page starts from: the hello message, then the latest picture of each
    // drawing instance.
    std::vector<Change> hello() const;
    // [any] The files the page may offer for a file name: {"t":"files","roots":[..],"files":[..]}.
    std::string files() const;

    // Streamed audio (interleaved floats, `channels()` of them a frame), one block a call.
    int channels() const { return static_cast<int>(streamed_.size()); }
    // [one consumer] The next block: its first frame and its samples; false when none waits.
    bool takeAudio(int64_t& frame, std::vector<float>& samples);

    std::function<void()> onChange;
    LiveLink& link() { return link_; }
    int64_t droppedAudio() const { return droppedAudio_.load(); }

private:
    struct Pending
    {
        LiveCommand command;
        Bytes value;
        int client;
    };
    struct ValueHeader
    {
        int32_t instance, pin, size, kept;
        int64_t frame;
    };
    void editorPass(LiveEditor& editor);
    // `type` >= 0 shows the value as that type instead of the pin's.
    void noteValue(const PinRef& pin, int64_t frame, const uint8_t* data, int32_t size,
                   int type = -1);
    // An audio input that neither a connection nor a signal feeds: the page may hold it at a
    // constant (a gate, a pitch).
    bool playable(const PinRef& audioInput) const;
    void drainDspValues();
    void takePictures();
    std::string resolveFile(int root, const std::string& name, std::string& error) const;

    const Patch& patch_;
    Engine& engine_;
    Options options_;
    std::vector<std::string> roots_;
    std::vector<PinRef> streamed_;
    LiveLink link_;
    std::thread thread_;
    bool running_ = false;

    SpscByteRing dspValues_; // [audio] -> [editor]: values of DSP pins
    SpscByteRing audio_;     // [audio] -> the audio consumer
    std::atomic<int64_t> droppedAudio_{0}, droppedValues_{0};

    mutable std::mutex mutex_; // guards what follows
    std::vector<Pending> pending_;
    std::vector<Change> changes_;
    std::map<std::pair<int, int>, std::string> values_; // (instance, side*2^20+pin) -> JSON
    std::map<int, std::shared_ptr<const std::string>> pictures_;
    std::map<int, GmpiDrawing_API::MP1_RECT> drawing_; // the drawing instances and rectangles
    std::map<int, int64_t> rendered_;                  // [editor] renders already sent
    std::vector<std::string> faults_;
};

} // namespace qvh
