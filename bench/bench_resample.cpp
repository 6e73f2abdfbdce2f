// Resampling 1 M floats (a 48 kHz sample of about 21 s) by c = 0.5 (up, Catmull-Rom) and c = 2
// (down, cubic spreading), three ways side by side:
//   Resample_Module      QV_ResampleDSP through the bundle's factory on a minimal host: each
//                        iteration is one process() call whose only event sets the source rate
//                        again, so onSetPins converts the whole sample (the input copy is made
//                        once, before timing; the host's copy of the result is left out)
//   Resample_BareLoop    the same arithmetic as a plain loop over arrays, written out here: the
//                        limit a module can reach
//   Resample_SrcLinear   libsamplerate's src_simple with SRC_LINEAR at ratio 1 / c, a user's
//                        usual quick pick (linear interpolation, no band limiting either)
// The argument is c times 100. Counter: items_per_second = input values per second.
#include "BenchHost.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

constexpr int32_t kValues = 1 << 20;
constexpr float kHostRate = 48000.0f;

const std::vector<float>& input()
{
    static const std::vector<float> x = []
    {
        std::vector<float> v(kValues);
        for (int32_t i = 0; i < kValues; ++i)
            v[size_t(i)] = 0.6f * std::sin(0.0131f * float(i)) + 0.3f * std::sin(0.377f * float(i));
        return v;
    }();
    return x;
}

float ratioOf(const benchmark::State& state)
{
    return static_cast<float>(state.range(0)) / 100.0f;
}

void Resample_Module(benchmark::State& state)
{
    const float c = ratioOf(state);
    const float rateSrc = kHostRate * c, rateDst = kHostRate;
    qvbench::MiniHost host(64, kHostRate);
    auto* dsp = qvbench::createDsp(L"QV_ResampleDSP", host);
    if (!dsp)
    {
        state.SkipWithError("the bundle cannot create QV_ResampleDSP");
        return;
    }
    const std::vector<float>& x = input();
    const gmpi::MpEvent first[] = {
        qvbench::valueEvent(0, x.data(), kValues * 4),
        qvbench::valueEvent(1, &rateSrc, 4),
        qvbench::valueEvent(2, &rateDst, 4),
    };
    dsp->process(64, 3, first);
    const gmpi::MpEvent again = qvbench::valueEvent(1, &rateSrc, 4);
    for (auto _ : state)
    {
        dsp->process(64, 1, &again);
        benchmark::ClobberMemory();
    }
    if (host.lastSize != static_cast<int32_t>(float(kValues) / c) * 4)
        state.SkipWithError("the module did not send the whole result");
    state.SetItemsProcessed(state.iterations() * kValues);
    dsp->release();
}

int32_t clampIndex(int64_t i, int32_t n)
{
    return static_cast<int32_t>(i < 0 ? 0 : (i >= n ? n - 1 : i));
}

void Resample_BareLoop(benchmark::State& state)
{
    const float c = ratioOf(state);
    const std::vector<float>& in = input();
    const float* x = in.data();
    const int32_t n = kValues;
    const int32_t e = static_cast<int32_t>(float(n) / c);
    std::vector<float> out(size_t(e), 0.0f);
    float* y = out.data();
    for (auto _ : state)
    {
        if (c < 1.0f)
        {
            for (int32_t k = 0; k < e; ++k)
            {
                const double p = double(k) * double(c);
                const int32_t i = static_cast<int32_t>(p);
                const float t = float(p - double(i));
                float sm, s0, s1, s2;
                if (i >= 1 && i < n - 2)
                    sm = x[i - 1], s0 = x[i], s1 = x[i + 1], s2 = x[i + 2];
                else
                    sm = x[clampIndex(int64_t{i} - 1, n)], s0 = x[clampIndex(i, n)],
                    s1 = x[clampIndex(int64_t{i} + 1, n)], s2 = x[clampIndex(int64_t{i} + 2, n)];
                y[k] =
                    ((s2 * -0.5f +
                      (s0 * -2.5f + ((3.0f * (s0 - s1) + (s2 - sm)) * (t * 0.5f) + sm) + s1 + s1)) *
                         t +
                     (s1 - sm) * 0.5f) *
                        t +
                    s0;
            }
        }
        else
        {
            for (int32_t j = 0; j < e; ++j)
                y[j] = 0.0f;
            const float r = 1.0f / c;
            const double step = 1.0 / double(c);
            for (int32_t k = 0; k < n; ++k)
            {
                const double q = double(k) * step;
                const int32_t i = static_cast<int32_t>(q);
                const float g = float(q - double(i)), h = x[k] * r, u = 1.0f - g;
                if (i > 0 && i <= e)
                    y[i - 1] = y[i - 1] - h * g * u * u;
                if (i < e)
                    y[i] = y[i] + (3.0f * g + 1.0f) * (h * u * u);
                if (i + 1 < e)
                    y[i + 1] = y[i + 1] + (4.0f - 3.0f * g) * (h * g * g);
                if (i + 2 < e)
                    y[i + 2] = y[i + 2] + (g - 1.0f) * (h * g * g);
            }
        }
        benchmark::DoNotOptimize(y);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void Resample_SrcLinear(benchmark::State& state)
{
    const float c = ratioOf(state);
    const std::vector<float>& in = input();
    std::vector<float> out(size_t(float(kValues) / c) + 16);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = kValues;
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = 1.0 / double(c);
    for (auto _ : state)
    {
        if (src_simple(&d, SRC_LINEAR, 1) != 0)
        {
            state.SkipWithError("src_simple failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

} // namespace

BENCHMARK(Resample_Module)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(Resample_BareLoop)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(Resample_SrcLinear)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
