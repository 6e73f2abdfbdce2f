// The threaded host's message crossing between two threads: qvh::SpscByteRing (host/SpscQueue.h),
// as the threaded engine uses it, against the usual pick, a std::deque of copied messages behind a
// std::mutex. Each message is what the engine queues: a 16-byte header (instance, id, time) and the
// blob bridges' 24-byte handoff. Both consumers poll, so the two differ only in the queue.
//
// - Throughput: one thread sends kBatch messages as fast as the queue takes them, the other
//   receives them; time per message.
// - Latency: a ping-pong through a pair of queues, one message in flight at a time; time per
//   crossing (half a round trip).
#include "SpscQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

struct Header
{
    int32_t instance;
    int32_t id;
    int64_t sentNs;
};
constexpr size_t kPayload = 24;
constexpr int kBatch = 100000;
constexpr int kRoundTrips = 20000;

class RingQueue
{
public:
    bool push(const Header& h, const uint8_t* payload)
    {
        return ring_.push(&h, sizeof h, payload, kPayload);
    }
    // Hands the oldest message's payload to `f`; false when there is none.
    template <class F> bool pop(F&& f)
    {
        size_t size = 0;
        const uint8_t* r = ring_.front(size);
        if (!r)
            return false;
        f(r + sizeof(Header), size - sizeof(Header));
        ring_.pop();
        return true;
    }

private:
    qvh::SpscByteRing ring_{size_t(1) << 18};
};

class MutexDequeQueue
{
public:
    bool push(const Header& h, const uint8_t* payload)
    {
        Message m{h, std::vector<uint8_t>(payload, payload + kPayload)};
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(m));
        return true;
    }
    template <class F> bool pop(F&& f)
    {
        Message m;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                return false;
            m = std::move(queue_.front());
            queue_.pop_front();
        }
        f(m.bytes.data(), m.bytes.size());
        return true;
    }

private:
    struct Message
    {
        Header header;
        std::vector<uint8_t> bytes;
    };
    std::mutex mutex_;
    std::deque<Message> queue_;
};

template <class Queue> void sendOne(Queue& q, int i, const uint8_t* payload)
{
    const Header h{i, 0, i};
    while (!q.push(h, payload))
        std::this_thread::yield(); // full: only the bounded queue ever is
}

template <class Queue> void receiveOne(Queue& q, uint64_t& sum)
{
    while (!q.pop([&](const uint8_t* p, size_t n) { sum += p[0] + p[n - 1]; }))
    {
    }
}

template <class Queue> void BM_Cross_Throughput(benchmark::State& state)
{
    uint8_t payload[kPayload];
    for (size_t k = 0; k < kPayload; ++k)
        payload[k] = static_cast<uint8_t>(k + 1);
    uint64_t sum = 0;
    for (auto _ : state)
    {
        Queue q;
        std::thread receiver(
            [&]
            {
                for (int i = 0; i < kBatch; ++i)
                    receiveOne(q, sum);
            });
        for (int i = 0; i < kBatch; ++i)
            sendOne(q, i, payload);
        receiver.join();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Queue> void BM_Cross_Latency(benchmark::State& state)
{
    uint8_t payload[kPayload] = {1};
    uint64_t sum = 0;
    for (auto _ : state)
    {
        Queue there, back;
        std::thread echo(
            [&]
            {
                uint64_t s = 0;
                for (int i = 0; i < kRoundTrips; ++i)
                {
                    receiveOne(there, s);
                    sendOne(back, i, payload);
                }
            });
        for (int i = 0; i < kRoundTrips; ++i)
        {
            sendOne(there, i, payload);
            receiveOne(back, sum);
        }
        echo.join();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRoundTrips * 2); // crossings
}

BENCHMARK_TEMPLATE(BM_Cross_Throughput, RingQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Cross_Throughput, MutexDequeQueue)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Cross_Latency, RingQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Cross_Latency, MutexDequeQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
