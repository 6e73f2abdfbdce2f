// The threaded run: the audio thread's block loop, the editor thread's passes on their schedule,
// and the two message queues between them (ThreadedRun.h states the guarantees).

#include "ThreadedRun.h"

#include <algorithm>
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
    joinFaults();
}

void ThreadedRunner::joinFaults()
{
    for (const std::string& f : audioFaults_)
        m_.fault(f);
    for (const std::string& f : editorFaults_)
        m_.fault(f);
    audioFaults_.clear();
    editorFaults_.clear();
}

// --- the live run ---

namespace
{

// The editor pass's side of the live link: inputs and GUI sets at this pass's boundary.
class LiveEditorPass final : public LiveEditor
{
public:
    explicit LiveEditorPass(Engine::Impl& m) : m_(m) {}
    int64_t boundary() const override { return boundary_; }
    void input(const EditorInput& input) override
    {
        // After whatever the patch itself scheduled for the same frame.
        m_.editorPanel().schedule(boundary_, kLiveSeq + seq_++, input);
    }
    void setGui(const PinRef& pin, const uint8_t* data, int32_t size) override
    {
        m_.editorNow = static_cast<double>(boundary_);
        m_.deliverGui(pin, data, size);
    }
    int64_t boundary_ = 0;

private:
    static constexpr uint64_t kLiveSeq = uint64_t(1) << 62;
    Engine::Impl& m_;
    uint64_t seq_ = 0;
};

} // namespace

void ThreadedRunner::liveAudioLoop(LiveLink& link)
{
    tRole = Role::Audio;
    using Clock = std::chrono::steady_clock;
    const int bs = m_.config.blockSize;
    const double rate = m_.config.sampleRate;
    const int64_t first = m_.clock;
    const auto start = Clock::now();
    const auto at = [&](int64_t frame)
    {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           static_cast<double>(frame - first) / rate));
    };
    const auto lead = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(link.leadMs));
    while (!link.stopped())
    {
        m_.blockStart = m_.clock;
        deliverToDsp();
        size_t size = 0;
        while (const uint8_t* record = link.dspSets_.front(size))
        {
            LiveLink::SetHeader h;
            std::memcpy(&h, record, sizeof h);
            Engine::Impl::Instance& in = m_.inst(h.instance);
            // Within the room reserved before the run; a set that finds none waits a block.
            if (in.queue.size() == in.queue.capacity())
                break;
            if (in.info.dspPins[static_cast<size_t>(h.pin)].datatype == gmpi::MP_AUDIO)
            {
                // An audio input that nothing feeds: a new constant from this block on, announced
                // as the start does (settled), so that the module reads it again.
                float v = 0.0f;
                if (size - sizeof h >= sizeof v)
                    std::memcpy(&v, record + sizeof h, sizeof v);
                std::vector<float>& buf = in.buffers[static_cast<size_t>(h.pin)];
                std::fill(buf.begin(), buf.end(), v);
                in.queue.push_back(Engine::Impl::Pending{
                    m_.clock, m_.seq++, gmpi::EVENT_PIN_STREAMING_STOP, h.pin, Bytes()});
                link.dspSets_.pop();
                continue;
            }
            // The bytes go to the instance's event queue, as a timed set holds them, in storage
            // lent by the link (no allocation here); observers see the value as delivered.
            if (link.free_.empty())
                break;
            const int slot = link.free_.back();
            link.free_.pop_back();
            Bytes& value = link.values_[static_cast<size_t>(slot)];
            value.assign(record + sizeof h, record + size); // within its reserved room
            const int32_t n = static_cast<int32_t>(value.size());
            m_.notifyObservers(PinRef{h.instance, Side::Dsp, h.pin}, m_.clock,
                               n ? value.data() : nullptr, n, false);
            const uint64_t seq = m_.seq++;
            link.lent_.push_back(LiveLink::Lent{h.instance, seq, slot});
            in.queue.push_back(
                Engine::Impl::Pending{m_.clock, seq, gmpi::EVENT_PIN_SET, h.pin, std::move(value)});
            link.dspSets_.pop();
        }
        m_.runBlock();
        reclaimLiveValues(link);
        m_.clock += bs;
        clock_.store(m_.clock, std::memory_order_release);
        // Heard lead milliseconds after it was due to be computed.
        if (Clock::now() > at(m_.blockStart) + lead)
            link.lateBlocks.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_until(at(m_.clock) - lead);
    }
}

// [audio] The storage lent with the sets back from the events that carried them: an instance
// keeps its block's events until its next block, where they are no longer read.
void ThreadedRunner::reclaimLiveValues(LiveLink& link)
{
    for (size_t k = 0; k < link.lent_.size();)
    {
        const LiveLink::Lent l = link.lent_[k];
        std::vector<Engine::Impl::Pending>& now = m_.inst(l.instance).now;
        const auto p = std::find_if(now.begin(), now.end(),
                                    [&](const Engine::Impl::Pending& e) { return e.seq == l.seq; });
        if (p == now.end())
        {
            ++k; // still queued
            continue;
        }
        std::swap(link.values_[static_cast<size_t>(l.slot)], p->data);
        link.free_.push_back(l.slot);
        link.lent_[k] = link.lent_.back();
        link.lent_.pop_back();
    }
}

void ThreadedRunner::liveEditorLoop(LiveLink& link)
{
    tRole = Role::Editor;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(m_.config.editorPeriodMs));
    LiveEditorPass pass(m_);
    auto next = std::chrono::steady_clock::now();
    for (;;)
    {
        pass.boundary_ = clock_.load(std::memory_order_acquire);
        if (link.onEditorPass)
            link.onEditorPass(pass);
        editorPass();
        next = std::max(next + period, std::chrono::steady_clock::now());
        if (link.wait(next))
            return;
    }
}

void ThreadedRunner::runLive(LiveLink& link)
{
    clock_.store(m_.clock, std::memory_order_relaxed);
    // Room for a block's worth of live sets, so that taking them allocates nothing.
    for (auto& in : m_.instances)
    {
        in->queue.reserve(in->queue.size() + LiveLink::kDspSetsPerBlock);
        in->now.reserve(in->now.capacity() + LiveLink::kDspSetsPerBlock);
        in->events.reserve(in->events.capacity() + LiveLink::kDspSetsPerBlock);
    }
    std::thread editor([this, &link] { liveEditorLoop(link); });
    try
    {
        std::thread audio([this, &link] { liveAudioLoop(link); });
        audio.join();
    }
    catch (const std::system_error&)
    {
        link.stop();
        editor.join();
        throw EngineError("cannot start the audio thread");
    }
    link.stop();
    editor.join();
    m_.blockStart = m_.clock;
    editorPass();
    joinFaults();
}

} // namespace qvh
