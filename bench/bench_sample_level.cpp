// QV_SampleLevelDSP2 against a bare loop: the peak of a 10 M-frame sample in decibels, over
// uniform noise in [-1, 1] (fixed seed; argument 0) and over a rising ramp (argument 1).
//
// The module is created through the bundle and run on the offline host (qvh::Engine, one 64-frame
// block per iteration). The sample is delivered once, at start; every iteration then changes the
// first bound between 0 and 1, so each block measures a 10 M-frame range again without copying
// the sample (a new sample would add the host's and the pin's copies of 40 MB).
//   SampleLevel_Module    the module, one range change and one block per iteration
//   SampleLevel_Kernel    qv::measureLevel, the module's whole computation, called directly
//   SampleLevel_BareLoop  the limit: one pass keeping the largest |x| and its first index, then
//                         20 log10 of it
// Counter: items_per_second = frames scanned per second.
#include "Engine.h"
#include "SampleMeasure.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

constexpr int kFrames = 10 * 1000 * 1000;

// Argument 0: the noise. Argument 1: a rising ramp, every frame a new peak: the worst case of
// the module's grouped scan (every group is scanned frame by frame) and of the bare loop's branch.
const std::vector<float>& sample(int64_t kind)
{
    static const std::vector<float> noise = []
    {
        std::vector<float> s(kFrames);
        uint32_t state = 12345u;
        for (float& x : s)
        {
            state = state * 1664525u + 1013904223u;
            x = static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }
        return s;
    }();
    static const std::vector<float> ramp = []
    {
        std::vector<float> s(kFrames);
        for (int i = 0; i < kFrames; ++i)
            s[static_cast<size_t>(i)] = static_cast<float>(i) / kFrames;
        return s;
    }();
    return kind == 0 ? noise : ramp;
}

void SampleLevel_Module(benchmark::State& state)
{
    std::string error;
    auto bundle = qvh::Bundle::load(QV_BUNDLE_PATH, error);
    qvh::Descriptions descriptions;
    if (!bundle || !descriptions.loadDirectory(QV_DESCRIPTIONS_DIR, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    qvh::EngineConfig config;
    qvh::Engine engine(*bundle, descriptions, config);
    const int m = engine.addInstance("level", "QV_SampleLevelDSP2", true, false);
    auto pin = [&](int i) { return engine.pin(m, qvh::Side::Dsp, std::to_string(i)); };
    engine.setInitial(pin(0), qvh::bytesOfFloats(sample(state.range(0))));
    engine.setInitial(pin(3), qvh::bytesOf(int32_t{2}));
    float level = 0.0f;
    engine.observe(pin(4), [&](int64_t, const qvh::PinRef&, const uint8_t* d, int32_t n)
                   { std::memcpy(&level, d, n >= 4 ? 4 : 0); });
    engine.run(config.blockSize);
    int32_t first = 0;
    for (auto _ : state)
    {
        first ^= 1;
        engine.scheduleSet(pin(1), engine.now(), qvh::bytesOf(first));
        engine.run(config.blockSize);
    }
    benchmark::DoNotOptimize(level);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void SampleLevel_Kernel(benchmark::State& state)
{
    const std::vector<float>& s = sample(state.range(0));
    int32_t first = 0;
    for (auto _ : state)
    {
        first ^= 1;
        qv::Level l = qv::measureLevel(s.data(), kFrames, first, -1, qv::kUnitsDecibels);
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void SampleLevel_BareLoop(benchmark::State& state)
{
    const std::vector<float>& s = sample(state.range(0));
    int32_t first = 0;
    for (auto _ : state)
    {
        first ^= 1;
        float best = 0.0f;
        int32_t index = 0;
        for (int32_t i = first; i < kFrames; ++i)
        {
            const float m = std::fabs(s[static_cast<size_t>(i)]);
            if (m > best)
            {
                best = m;
                index = i;
            }
        }
        float level = 20.0f * std::log10(best);
        benchmark::DoNotOptimize(level);
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

} // namespace

BENCHMARK(SampleLevel_Module)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SampleLevel_Kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SampleLevel_BareLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
