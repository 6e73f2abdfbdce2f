// The threaded run: the audio thread's block loop, the editor thread's passes on their schedule,
// and the two message queues between them (ThreadedRun.h states the guarantees).

#include "ThreadedRun.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace qvh
{

namespace
{

enum class Role
{
    Control,
    Audio,
    Editor
};
thread_local Role tRole = Role::Control;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t lagToNs(double milliseconds)
{
    if (!(milliseconds > 0.0))
        return 0;
    const double ns = milliseconds * 1e6;
    return ns >= 9.0e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(ns);
}

} // namespace

ThreadedRunner::ThreadedRunner(Engine::Impl& impl)
    : m_(impl), toGui_(impl.config.messageQueueBytes), toDsp_(impl.config.messageQueueBytes)
{
    setEditorLag(impl.config.editorLagMs);
}

void ThreadedRunner::setEditorLag(double milliseconds)
{
    lagNs_.store(lagToNs(milliseconds), std::memory_order_relaxed);
}

bool ThreadedRunner::send(int instance, Side to, int32_t id, int32_t size,
                          const void* data) noexcept
{
    const Header h{instance, id, steadyNs()};
    SpscByteRing& q = to == Side::Gui ? toGui_ : toDsp_;
    return q.push(&h, sizeof h, data, static_cast<size_t>(size));
}

bool ThreadedRunner::keepFault(const std::string& what)
{
    if (tRole == Role::Control)
        return false;
    std::vector<std::string>& kept = tRole == Role::Audio ? audioFaults_ : editorFaults_;
    if (kept.size() < 1000)
        kept.push_back(what);
    return true;
}

void ThreadedRunner::dropMessages()
{
    toGui_.clear();
    toDsp_.clear();
}

// [audio] Every message the GUI halves queued by now, each to its DSP half, which then runs this
// block even if it sleeps.
void ThreadedRunner::deliverToDsp()
{
    size_t size = 0;
    while (const uint8_t* record = toDsp_.front(size))
    {
        Header h;
        std::memcpy(&h, record, sizeof h);
        const size_t n = size - sizeof h;
        m_.messageToDsp(h.instance, h.id, n ? record + sizeof h : nullptr, static_cast<int32_t>(n));
        m_.inst(h.instance).messaged = true;
        toDsp_.pop();
    }
}

void ThreadedRunner::audioLoop(int64_t blocks)
{
    tRole = Role::Audio;
    const int bs = m_.config.blockSize;
    for (int64_t b = 0; b < blocks; ++b)
    {
        m_.blockStart = m_.clock;
        deliverToDsp();
        m_.runBlock();
        m_.clock += bs;
        clock_.store(m_.clock, std::memory_order_release);
    }
}

// [editor] The messages old enough, then the editor's own actions due by the audio clock.
void ThreadedRunner::editorPass()
{
    const int64_t boundary = clock_.load(std::memory_order_acquire);
    const int64_t lag = lagNs_.load(std::memory_order_relaxed);
    const int64_t now = steadyNs();
    m_.editorNow = static_cast<double>(boundary);
    size_t size = 0;
    while (const uint8_t* record = toGui_.front(size))
    {
        Header h;
        std::memcpy(&h, record, sizeof h);
        if (now - h.sentNs < lag)
            break; // the rest were sent later still
        const size_t n = size - sizeof h;
        m_.editorNow = static_cast<double>(boundary);
        m_.messageToGui(h.instance, h.id, n ? record + sizeof h : nullptr, static_cast<int32_t>(n));
        toGui_.pop();
    }
    m_.runEditorActions(boundary);
}

void ThreadedRunner::editorLoop()
{
    tRole = Role::Editor;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(m_.config.editorPeriodMs));
    auto next = std::chrono::steady_clock::now();
    for (;;)
    {
        editorPass();
        // A pass that overran its period is not made up for by a burst of passes.
        next = std::max(next + period, std::chrono::steady_clock::now());
        std::unique_lock<std::mutex> lock(stopMutex_);
        if (stopCv_.wait_until(lock, next, [this] { return stop_; }))
            return;
    }
}

void ThreadedRunner::run(int64_t frames)
{
    const int bs = m_.config.blockSize;
    const int64_t blocks = frames > 0 ? (frames + bs - 1) / bs : 0;
    clock_.store(m_.clock, std::memory_order_relaxed);
    stop_ = false;
    const auto endEditor = [this](std::thread& editor)
    {
        {
            std::lock_guard<std::mutex> lock(stopMutex_);
            stop_ = true;
        }
        stopCv_.notify_one();
        editor.join();
    };
    std::thread editor([this] { editorLoop(); });
    try
    {
        std::thread audio([this, blocks] { audioLoop(blocks); });
        audio.join();
    }
    catch (const std::system_error&)
    {
        endEditor(editor);
        throw EngineError("cannot start the audio thread");
    }
    endEditor(editor);

    // The editor's last look at this run, at the final boundary, on this thread.
    m_.blockStart = m_.clock;
    editorPass();
    for (const std::string& f : audioFaults_)
        m_.fault(f);
    for (const std::string& f : editorFaults_)
        m_.fault(f);
    audioFaults_.clear();
    editorFaults_.clear();
}

} // namespace qvh
