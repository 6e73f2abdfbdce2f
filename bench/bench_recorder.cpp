// Recording 60 s of audio (48 kHz, 2,880,000 frames) in 64-frame blocks:
//   Recorder_Module   QV_AudioRecorder2 through the bundle, one process() call per block: record
//                     true at the first block, false after the last, growth step 48000, the take
//                     published on the DSP pins (the host drops the value)
//   Recorder_BareLoop the same frames appended to an unfilled float array by the recorder's rule:
//                     a length of 48000 frames that grows by 48000 whenever a block would not
//                     fit, a capacity that at least doubles when the length passes it (the
//                     recorded frames copied); the block length is a run-time value, as it is
//                     for the module
// Each iteration records one whole take into a fresh instance or vector, so both pay for every
// growth. Counter: items_per_second = recorded frames per second.
#include "BenchHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{

constexpr int kBlock = 64;
constexpr int kRate = 48000;
constexpr int kBlocks = 60 * kRate / kBlock;
constexpr int32_t kStep = 48000;

std::vector<float> input()
{
    std::vector<float> v(kBlock);
    for (int i = 0; i < kBlock; ++i)
        v[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i) - 0.3f;
    return v;
}

void Recorder_Module(benchmark::State& state)
{
    std::vector<float> in = input();
    qvbench::MiniHost host(kBlock, static_cast<float>(kRate));
    const int32_t step = kStep, destination = 0;
    const bool on = true, off = false;
    for (auto _ : state)
    {
        gmpi::IMpAudioPlugin* rec = qvbench::createDsp(L"QV_AudioRecorder2", host);
        if (!rec)
        {
            state.SkipWithError("the bundle cannot create QV_AudioRecorder2");
            return;
        }
        rec->setBuffer(0, in.data());
        const gmpi::MpEvent start[] = {qvbench::valueEvent(1, &on, 1),
                                       qvbench::valueEvent(2, &step, 4),
                                       qvbench::valueEvent(3, &destination, 4)};
        rec->process(kBlock, 3, start);
        for (int b = 1; b < kBlocks; ++b)
            rec->process(kBlock, 0, nullptr);
        const gmpi::MpEvent stop = qvbench::valueEvent(1, &off, 1);
        rec->process(kBlock, 1, &stop);
        rec->release();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kBlocks} * kBlock);
}
BENCHMARK(Recorder_Module)->Unit(benchmark::kMillisecond);

void Recorder_BareLoop(benchmark::State& state)
{
    const std::vector<float> in = input();
    for (auto _ : state)
    {
        // The recorder's own rule: the length grows by whole steps, the storage (never filled)
        // at least doubles when the length passes it, and a growth copies what was recorded.
        size_t length = kStep, capacity = kStep, recorded = 0;
        auto* take = static_cast<float*>(::operator new(capacity * sizeof(float)));
        for (int b = 0; b < kBlocks; ++b)
        {
            const size_t n = in.size(); // a block's length is known when it comes, as in a host
            benchmark::DoNotOptimize(n);
            if (recorded + n > length)
            {
                length += (recorded + n - length + kStep - 1) / kStep * kStep;
                if (length > capacity)
                {
                    const size_t grown = std::max(length, 2 * capacity);
                    auto* p = static_cast<float*>(::operator new(grown * sizeof(float)));
                    std::memcpy(p, take, recorded * sizeof(float));
                    ::operator delete(take);
                    take = p;
                    capacity = grown;
                }
            }
            std::memcpy(take + recorded, in.data(), n * sizeof(float));
            recorded += n;
        }
        benchmark::DoNotOptimize(take);
        benchmark::ClobberMemory();
        ::operator delete(take);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kBlocks} * kBlock);
}
BENCHMARK(Recorder_BareLoop)->Unit(benchmark::kMillisecond);

} // namespace
