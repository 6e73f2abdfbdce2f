// The players, the snatcher, the lookup-table oscillator and the block sampler against the bare
// loops they cannot do without. Each module is created through the bundle's factory and driven
// by a minimal host (BenchHost.h) with pre-filled buffers and, after the first block, no events.
//   Player2_Module / Player2_BareCubic   QV_AudioPlayer2 looping over a 10 s sample (48 kHz) at
//       a speed that moves every frame (0.5 to 1.5 times), against the clamped cubic read at the
//       positions it plays (precomputed by its rules, then replayed); Player2_BareCubicAndMove
//       the same reads with the position moved live by one add a frame
//   Snatcher_Module / Snatcher_BareCubic   QV_SimpleSnatcher reading the same sample at those
//       positions (normalised input), against the zero-edged cubic read at the same positions
//   LUTOsc_Span/S   QV_LUTOsc on a 2048-entry table at 5 V with the host rate chosen so that
//       each frame spans S entries (S = 1: the cubic read; 10, 100, 1000: the mean over the span)
//   LUTOsc_LowPitch, WTOsc_LowPitch / LUTOsc_BareTableCubic   0 V (13.75 Hz, 0.59 entries a
//       frame) at 48 kHz, against the cubic table read with the phase carried
//   BlockSampler_Module/L / BlockSampler_BareCopy/L   continuous capture of L-frame blocks at
//       64-frame host blocks, against a copy of each block's input into a capture buffer;
//       BlockSampler_Idle/64 the same module not capturing: the cost of a process() call itself
// Counter: items_per_second = output frames per second.
#include "BenchHost.h"
#include "DspKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

using qvbench::MiniHost;
using qvbench::valueEvent;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kSampleFrames = 10 * 48000;
constexpr int kSpeedFrames = 20 * 48000;

struct Data
{
    std::vector<float> sample, speed, positions, normalised, snatched;
    Data() : sample(kSampleFrames), speed(kSpeedFrames)
    {
        for (int n = 0; n < kSampleFrames; ++n)
            sample[size_t(n)] =
                0.5f * std::sin(0.0577f * float(n)) + 0.2f * std::sin(0.00731f * float(n));
        for (int n = 0; n < kSpeedFrames; ++n)
            speed[size_t(n)] =
                static_cast<float>(0.1 + 0.05 * std::sin(2.0 * M_PI * 0.1 * n / kRate));
        // The player's loop over the whole sample: f = speed * 10 * 1 + p; past the end, the start.
        const float start = 0.0f, end = float(kSampleFrames - 1);
        float p = 0.0f;
        for (int n = 0; n < kSpeedFrames; ++n)
        {
            positions.push_back(p);
            const float f = speed[size_t(n)] * 10.0f * 1.0f + p;
            p = f < start ? end : (f > end ? start : f);
        }
        // The snatcher's input for the same positions, and the position it computes from it.
        for (float q : positions)
            normalised.push_back(q / end);
        for (float q : normalised)
            snatched.push_back(q * end);
    }
};
const Data& data()
{
    static const Data d;
    return d;
}

// Runs `plugin` block after block with the audio input `moving` (pin `inPin`) advancing through
// `signal`.
void runBlocks(benchmark::State& state, gmpi::IMpAudioPlugin* plugin, int inPin,
               const std::vector<float>& signal)
{
    size_t at = kBlock;
    for (auto _ : state)
    {
        if (at + kBlock > signal.size())
            at = 0;
        plugin->setBuffer(inPin, const_cast<float*>(signal.data() + at));
        plugin->process(kBlock, 0, nullptr);
        benchmark::ClobberMemory();
        at += kBlock;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void Player2_Module(benchmark::State& state)
{
    const Data& d = data();
    MiniHost host(kBlock, float(kRate));
    gmpi::IMpAudioPlugin* player = qvbench::createDsp(L"QV_AudioPlayer2", host);
    if (!player)
        return state.SkipWithError("no QV_AudioPlayer2");
    std::vector<float> out(kBlock);
    player->setBuffer(8, const_cast<float*>(d.speed.data()));
    player->setBuffer(9, out.data());
    const bool yes = true;
    const int32_t start = 0, end = -1;
    const float rate = 0.0f;
    const gmpi::MpEvent first[] = {
        valueEvent(0, d.sample.data(), int32_t(d.sample.size() * 4)),
        valueEvent(3, &yes, 1),
        valueEvent(5, &rate, 4),
        valueEvent(6, &start, 4),
        valueEvent(7, &end, 4),
        valueEvent(1, &yes, 1),
        qvbench::streamingEvent(8, true),
    };
    player->process(kBlock, int32_t(std::size(first)), first);
    runBlocks(state, player, 8, d.speed);
    benchmark::DoNotOptimize(out.data());
    if (host.slept)
        state.SkipWithError("the player went to sleep");
    player->release();
}

template <qv::Edge E> void bareCubic(benchmark::State& state, const std::vector<float>& positions)
{
    const Data& d = data();
    std::vector<float> out(kBlock);
    size_t at = 0;
    for (auto _ : state)
    {
        if (at + kBlock > positions.size())
            at = 0;
        const float* p = positions.data() + at;
        for (int k = 0; k < kBlock; ++k)
            out[size_t(k)] = qv::cubicAtLimitedPosition<E>(d.sample.data(), kSampleFrames, p[k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        at += kBlock;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void Player2_BareCubic(benchmark::State& state)
{
    bareCubic<qv::Edge::Clamp>(state, data().positions);
}

// The bare reads with the position moved live by the speed, as the player must (one add a frame,
// each on the one before): the reads plus the chain of adds that bit-exact positions need.
void Player2_BareCubicAndMove(benchmark::State& state)
{
    const Data& d = data();
    std::vector<float> out(kBlock);
    size_t at = 0;
    float p = 0.0f;
    for (auto _ : state)
    {
        if (at + kBlock > d.speed.size())
            at = 0, p = 0.0f;
        const float* speed = d.speed.data() + at;
        for (int k = 0; k < kBlock; ++k)
        {
            out[size_t(k)] =
                qv::cubicAtLimitedPosition<qv::Edge::Clamp>(d.sample.data(), kSampleFrames, p);
            p = speed[k] * 10.0f + p;
        }
        p = p > float(kSampleFrames - 1) ? 0.0f : p;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        at += kBlock;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void Snatcher_Module(benchmark::State& state)
{
    const Data& d = data();
    MiniHost host(kBlock, float(kRate));
    gmpi::IMpAudioPlugin* snatcher = qvbench::createDsp(L"QV_SimpleSnatcher", host);
    if (!snatcher)
        return state.SkipWithError("no QV_SimpleSnatcher");
    std::vector<float> out(kBlock);
    snatcher->setBuffer(1, const_cast<float*>(d.normalised.data()));
    snatcher->setBuffer(3, out.data());
    const int32_t normalised = 1;
    const gmpi::MpEvent first[] = {
        valueEvent(0, d.sample.data(), int32_t(d.sample.size() * 4)),
        valueEvent(2, &normalised, 4),
        qvbench::streamingEvent(1, true),
    };
    snatcher->process(kBlock, int32_t(std::size(first)), first);
    runBlocks(state, snatcher, 1, d.normalised);
    benchmark::DoNotOptimize(out.data());
    snatcher->release();
}

void Snatcher_BareCubic(benchmark::State& state)
{
    bareCubic<qv::Edge::Zero>(state, data().snatched);
}

constexpr int kTable = 2048;

std::vector<float> table()
{
    std::vector<float> t(kTable);
    for (int k = 0; k < kTable; ++k)
        t[size_t(k)] =
            std::sin(6.2831853f * k / kTable) + 0.3f * std::sin(6.2831853f * 7 * k / kTable);
    return t;
}

// Runs an oscillator set up by `events` in the first block, then block after block without
// events, and releases it.
template <size_t N>
void runOscillator(benchmark::State& state, gmpi::IMpAudioPlugin* osc,
                   const gmpi::MpEvent (&events)[N], std::vector<float>& out)
{
    osc->process(kBlock, int32_t(N), events);
    for (auto _ : state)
    {
        osc->process(kBlock, 0, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    osc->release();
}

// QV_LUTOsc at 5 V (440 Hz) or 0 V (13.75 Hz), exponential mode, at host rate `rate`.
void runLut(benchmark::State& state, float rate, float pitch)
{
    MiniHost host(kBlock, rate);
    gmpi::IMpAudioPlugin* osc = qvbench::createDsp(L"QV_LUTOsc", host);
    if (!osc)
        return state.SkipWithError("no QV_LUTOsc");
    const std::vector<float> t = table();
    std::vector<float> zeros(kBlock), pitchIn(kBlock, pitch), out(kBlock);
    osc->setBuffer(2, zeros.data());
    osc->setBuffer(3, pitchIn.data());
    osc->setBuffer(5, zeros.data());
    osc->setBuffer(8, out.data());
    const bool on = true;
    const int32_t mode = 1, first = 0, last = -1;
    const gmpi::MpEvent events[] = {
        valueEvent(0, &on, 1),   valueEvent(1, t.data(), kTable * 4),
        valueEvent(4, &mode, 4), valueEvent(6, &first, 4),
        valueEvent(7, &last, 4),
    };
    runOscillator(state, osc, events, out);
}

void LUTOsc_Span(benchmark::State& state)
{
    // 440 Hz on 2048 entries spans 440 * 2048 / rate entries a frame.
    runLut(state, static_cast<float>(440.0 * kTable / double(state.range(0))), 0.5f);
}

void LUTOsc_LowPitch(benchmark::State& state)
{
    runLut(state, float(kRate), 0.0f);
}

// QV_WTOsc at 0 V (13.75 Hz) at 48 kHz, exponential mode: the same table and reads as
// LUTOsc_LowPitch through the older module's pins.
void WTOsc_LowPitch(benchmark::State& state)
{
    MiniHost host(kBlock, float(kRate));
    gmpi::IMpAudioPlugin* osc = qvbench::createDsp(L"QV_WTOsc", host);
    if (!osc)
        return state.SkipWithError("no QV_WTOsc");
    const std::vector<float> t = table();
    std::vector<float> zeros(kBlock), out(kBlock);
    osc->setBuffer(1, zeros.data());
    osc->setBuffer(2, zeros.data());
    osc->setBuffer(4, zeros.data());
    osc->setBuffer(8, out.data());
    const int32_t on = 1, mode = 1, first = 0, last = -1;
    const gmpi::MpEvent events[] = {
        valueEvent(0, t.data(), kTable * 4),
        valueEvent(3, &mode, 4),
        valueEvent(5, &first, 4),
        valueEvent(6, &last, 4),
        valueEvent(7, &on, 4),
    };
    runOscillator(state, osc, events, out);
}

// The limit of both oscillators at 0 V: the cubic table read at the phase, the phase carried
// from frame to frame by the oscillator's own advance (one double add and the wrap).
void LUTOsc_BareTableCubic(benchmark::State& state)
{
    const std::vector<float> v = table();
    std::vector<qv::TableEntry> t;
    qv::copyTableStretch(t, v.data(), kTable, 0, -1);
    const double increment = double(qv::fastExp2(-5.0f) * (1.0f / float(kRate))) * 440.0 * kTable;
    std::vector<float> out(kBlock);
    double phase = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < kBlock; ++k)
        {
            out[size_t(k)] = qv::tableCubicAt(t.data(), kTable, phase) * 0.5f;
            phase += increment;
            if (phase >= kTable)
                phase -= kTable;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Capturing when `capture`; otherwise idle (the SDK's empty routine): what a process() call of
// this module costs before any frame is touched. The input buffer is given once, as a host gives
// its buffers (qvhost at start-up), and holds one block of the sample.
void runSampler(benchmark::State& state, bool capture)
{
    const Data& d = data();
    MiniHost host(kBlock, float(kRate));
    gmpi::IMpAudioPlugin* sampler = qvbench::createDsp(L"QV_BlockSampler", host);
    if (!sampler)
        return state.SkipWithError("no QV_BlockSampler");
    std::vector<float> in(d.sample.begin(), d.sample.begin() + kBlock);
    sampler->setBuffer(2, in.data());
    const bool on = capture;
    const int32_t length = static_cast<int32_t>(state.range(0)), continuous = 1;
    const gmpi::MpEvent events[] = {valueEvent(1, &length, 4), valueEvent(3, &continuous, 4),
                                    valueEvent(0, &on, 1), qvbench::streamingEvent(2, true)};
    sampler->process(kBlock, int32_t(std::size(events)), events);
    for (auto _ : state)
    {
        sampler->process(kBlock, 0, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["blocks_sent"] = double(host.sentBytes) / (4.0 * double(length));
    sampler->release();
}

void BlockSampler_Module(benchmark::State& state)
{
    runSampler(state, true);
}

void BlockSampler_Idle(benchmark::State& state)
{
    runSampler(state, false);
}

// The floor of any block: a virtual process() through the plug-in interface that does nothing.
// Opaque to the optimiser (noipa), so that a guessed target (speculative devirtualisation) or a
// body known to be empty cannot remove the call.
class EmptyPlugin : public gmpi::IMpAudioPlugin
{
public:
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid&, void** out) override
    {
        *out = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    gmpi::ReturnCode open() override { return gmpi::MP_OK; }
    gmpi::ReturnCode setBuffer(int32_t, float*) override { return gmpi::MP_OK; }
    [[gnu::noipa]] gmpi::ReturnCode process(int32_t, int32_t, const gmpi::MpEvent*) override
    {
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode receiveMessageFromGui(int32_t, int32_t, const void*) override
    {
        return gmpi::MP_OK;
    }
};

void EmptyVirtualCall(benchmark::State& state)
{
    EmptyPlugin empty;
    gmpi::IMpAudioPlugin* plugin = &empty;
    benchmark::DoNotOptimize(plugin); // the call stays virtual
    for (auto _ : state)
    {
        plugin->process(kBlock, 0, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// The block's input copied into an L-frame capture buffer, as the module captures it.
void BlockSampler_BareCopy(benchmark::State& state)
{
    const Data& d = data();
    const size_t length = size_t(state.range(0));
    const std::vector<float> in(d.sample.begin(), d.sample.begin() + kBlock);
    std::vector<float> buffer(length);
    size_t fill = 0;
    for (auto _ : state)
    {
        const float* block = in.data();
        benchmark::DoNotOptimize(block);
        std::memcpy(buffer.data() + fill, block, kBlock * sizeof(float));
        fill = fill + kBlock == length ? 0 : fill + kBlock;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

} // namespace

BENCHMARK(Player2_Module);
BENCHMARK(Player2_BareCubic);
BENCHMARK(Player2_BareCubicAndMove);
BENCHMARK(Snatcher_Module);
BENCHMARK(Snatcher_BareCubic);
BENCHMARK(LUTOsc_Span)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(LUTOsc_LowPitch);
BENCHMARK(WTOsc_LowPitch);
BENCHMARK(LUTOsc_BareTableCubic);
BENCHMARK(BlockSampler_Module)->Arg(64)->Arg(4096);
BENCHMARK(BlockSampler_Idle)->Arg(64);
BENCHMARK(EmptyVirtualCall);
BENCHMARK(BlockSampler_BareCopy)->Arg(64)->Arg(4096);
