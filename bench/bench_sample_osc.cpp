// QV_SampleOsc2 against the bare cubic reads it cannot do without.
//
// The oscillator is created through the bundle's factory (loaded with dlopen, as a host does)
// and driven by a minimal host that calls process() with pre-filled buffers and, after the first
// block, no events, so the numbers are the module's own. It plays a 10 s sample (48 kHz) looped
// over its whole length (loop mode 1) with crossfade 0.5, so half of every pass is crossfaded, at a
// pitch that moves every frame (a 0.1 Hz sine of +-0.5 V), the gate held.
//   SampleOsc_Module      the module, one process() call per block
//   SampleOsc_ModuleSteadyPitch  the same at a constant 0 V: no 2^v to take (other positions)
//   SampleOsc_BareCubic   the cubic read at the positions the module plays, precomputed
//   SampleOsc_BareCubicAndFade  the same, plus the partner read and mix where the module fades:
//                         every interpolation the module must do, and nothing else
// Counter: items_per_second = output frames per second. The block size is the argument.
#include "BenchHost.h"
#include "DspKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

using qvbench::MiniHost;
using qvbench::streamingEvent;
using qvbench::valueEvent;

constexpr double kRate = 48000.0;
constexpr int kSampleFrames = 10 * 48000;
constexpr float kCrossfade = 0.5f;
constexpr int kLoopStart = 0;
constexpr int kLoopEnd = kSampleFrames - 1;
constexpr int kPitchFrames = 20 * 48000; // one pitch pass, replayed: two loop passes or so

enum Pin
{
    kSample = 0,
    kGate = 1,
    kPitch = 2,
    kSampleRate = 3,
    kLoopStartPin = 6,
    kLoopEndPin = 7,
    kCrossfadePin = 8,
    kLoopMode = 9,
    kEnable = 11,
    kOutput = 12,
};

struct Data
{
    std::vector<float> sample, pitch;
    Data() : sample(kSampleFrames), pitch(kPitchFrames)
    {
        for (int n = 0; n < kSampleFrames; ++n)
            sample[size_t(n)] =
                0.5f * std::sin(0.0577f * float(n)) + 0.2f * std::sin(0.00731f * float(n));
        for (int n = 0; n < kPitchFrames; ++n)
            pitch[size_t(n)] =
                static_cast<float>(0.05 * std::sin(2.0 * M_PI * 0.1 * n / kRate)); // +-0.5 V
    }
};
const Data& data()
{
    static const Data d;
    return d;
}

void runModule(benchmark::State& state, bool movingPitch)
{
    const int block = static_cast<int>(state.range(0));
    const Data& d = data();
    const std::vector<float> steady(d.pitch.size(), 0.0f);
    const std::vector<float>& pitch = movingPitch ? d.pitch : steady;
    MiniHost host(block, static_cast<float>(kRate));
    gmpi::IMpAudioPlugin* osc = qvbench::createDsp(L"QV_SampleOsc2", host);
    if (!osc)
    {
        state.SkipWithError("the bundle cannot create QV_SampleOsc2");
        return;
    }

    std::vector<float> gate(static_cast<size_t>(block), 1.0f), out(static_cast<size_t>(block));
    osc->setBuffer(kGate, gate.data());
    osc->setBuffer(kPitch, const_cast<float*>(pitch.data()));
    osc->setBuffer(kOutput, out.data());

    const float rate = 0.0f, crossfade = kCrossfade;
    const int32_t loopStart = kLoopStart, loopEnd = kLoopEnd, loopMode = 1, enable = 1;
    const gmpi::MpEvent first[] = {
        valueEvent(kSample, d.sample.data(), static_cast<int32_t>(d.sample.size() * 4)),
        streamingEvent(kGate, false),
        streamingEvent(kPitch, true),
        valueEvent(kSampleRate, &rate, 4),
        valueEvent(kLoopStartPin, &loopStart, 4),
        valueEvent(kLoopEndPin, &loopEnd, 4),
        valueEvent(kCrossfadePin, &crossfade, 4),
        valueEvent(kLoopMode, &loopMode, 4),
        valueEvent(kEnable, &enable, 4),
    };
    osc->process(block, static_cast<int32_t>(std::size(first)), first);

    size_t at = static_cast<size_t>(block);
    for (auto _ : state)
    {
        if (at + static_cast<size_t>(block) > pitch.size())
            at = 0;
        osc->setBuffer(kPitch, const_cast<float*>(pitch.data() + at));
        osc->process(block, 0, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        at += static_cast<size_t>(block);
    }
    if (host.slept)
        state.SkipWithError("the oscillator went to sleep: it stopped playing");
    state.SetItemsProcessed(state.iterations() * block);
    osc->release();
}

void SampleOsc_Module(benchmark::State& state)
{
    runModule(state, true);
}
void SampleOsc_ModuleSteadyPitch(benchmark::State& state)
{
    runModule(state, false);
}

// The positions the module plays (and, in its fade zone, the partner positions and weights),
// over one pass of the pitch signal, computed as the module computes them, then replayed (the
// module goes on from where it is: the same mix of plain and faded frames).
struct Path
{
    std::vector<double> position, partner;
    std::vector<float> weight; // 0 outside the fade
    Path()
    {
        const Data& d = data();
        const double length = std::fabs(double(kLoopStart) - kLoopEnd);
        const double fadeRate = 1.0 / (kCrossfade * length);
        double p = kLoopStart;
        for (int n = 0; n < kPitchFrames; ++n)
        {
            const double b = static_cast<double>(qv::fastExp2(d.pitch[size_t(n)] * 10.0f));
            const double distance = std::fabs(p - kLoopEnd) * fadeRate;
            const float h = distance < 1.0 ? 1.0f - static_cast<float>(distance) : 0.0f;
            position.push_back(p);
            partner.push_back(p < kLoopEnd ? p - length : p > kLoopEnd ? p + length : kLoopStart);
            weight.push_back(h > 0.0f ? h : 0.0f);
            p += b;
            if (p > kLoopEnd)
                p += kLoopStart - kLoopEnd;
        }
    }
};
const Path& path()
{
    static const Path p;
    return p;
}

template <bool withFade> void bareLoop(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const Data& d = data();
    const Path& path = ::path();
    std::vector<float> out(static_cast<size_t>(block));
    size_t at = 0;
    for (auto _ : state)
    {
        if (at + static_cast<size_t>(block) > path.position.size())
            at = 0;
        const double* pos = path.position.data() + at;
        const double* partner = path.partner.data() + at;
        const float* weight = path.weight.data() + at;
        for (int k = 0; k < block; ++k)
        {
            float v = qv::cubicAtPositionZero(d.sample.data(), kSampleFrames, pos[k]);
            if (withFade)
            {
                const float h = weight[k];
                if (h > 0.0f)
                    v = v * (1.0f - h) +
                        qv::cubicAtPositionZero(d.sample.data(), kSampleFrames, partner[k]) * h;
            }
            out[static_cast<size_t>(k)] = v;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        at += static_cast<size_t>(block);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void SampleOsc_BareCubic(benchmark::State& state)
{
    bareLoop<false>(state);
}
void SampleOsc_BareCubicAndFade(benchmark::State& state)
{
    bareLoop<true>(state);
}

} // namespace

BENCHMARK(SampleOsc_Module)->Arg(64)->Arg(256);
BENCHMARK(SampleOsc_ModuleSteadyPitch)->Arg(64)->Arg(256);
BENCHMARK(SampleOsc_BareCubic)->Arg(64)->Arg(256);
BENCHMARK(SampleOsc_BareCubicAndFade)->Arg(64)->Arg(256);
