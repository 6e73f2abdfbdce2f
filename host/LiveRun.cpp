// The live link between a live run's front end and its two threads (LiveRun.h); the loops
// themselves are the threaded runner's (ThreadedRun.cpp).

#include "LiveRun.h"

#include "ThreadedRun.h"

namespace qvh
{

// Carries wake-ups, the stop request and DSP sets between threads, with all value storage reserved
// here so that the audio thread need not allocate.
LiveLink::LiveLink(size_t dspQueueBytes) : dspSets_(dspQueueBytes), values_(kDspSetsPerBlock)
{
    free_.reserve(kDspSetsPerBlock);
    lent_.reserve(kDspSetsPerBlock);
    for (int s = 0; s < kDspSetsPerBlock; ++s)
    {
        values_[static_cast<size_t>(s)].reserve(kDspValueMax);
        free_.push_back(s);
    }
}

void LiveLink::stop()
{
    // Set before the wake-up, so a waiter roused by it sees the stop.
    stopped_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void LiveLink::wake()
{
    {
        // Changed under the mutex, so a wake cannot slip between wait()'s test and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

bool LiveLink::setDsp(const PinRef& pin, const uint8_t* data, int32_t size) noexcept
{
    if (size < 0 || static_cast<size_t>(size) > kDspValueMax)
        return false;
    const SetHeader h{pin.instance, pin.pin};
    return dspSets_.push(&h, sizeof h, data, static_cast<size_t>(size));
}

bool LiveLink::wait(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, until, [this] { return woken_; });
    // Several wakes before this point merge into one pass; a wake sent earlier ends the next wait
    // at once.
    woken_ = false;
    return stopped();
}

void Engine::runLive(LiveLink& link)
{
    // Must come first: the threaded runner is looked up only afterwards.
    start();
    if (!impl_->threaded)
        throw EngineError("a live run needs the threaded mode");
    impl_->threaded->runLive(link);
}

} // namespace qvh
