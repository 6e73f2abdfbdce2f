// Rebuilding the sample display's waveform layer over 10 M visible samples at width 1000, through
// the bundle as a host's editor does it (a y-range change, then a render into the recording
// context with its path sink made free), against the limit: a bare SSE2 loop that takes each pixel
// column's minimum and maximum of f(v) over the same ranges by the same NaN rule.
#include "Bundle.h"
#include "DrawRecorder.h"
#include "Engine.h"
#include "mp_gui_graphics_api.h"

#include "../tests/GuiHostStub.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{

constexpr int kSamples = 10'000'000;
constexpr float kWidth = 1000.0f;
constexpr float kHeight = 300.0f;

const std::vector<float>& samples()
{
    static const std::vector<float> v = []
    {
        std::vector<float> s(kSamples);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (float& x : s)
            x = d(rng);
        return s;
    }();
    return v;
}

void set(gmpi::IMpGuiPlugin* p, int pin, const qvh::Bytes& v)
{
    p->setPin(pin, 0, static_cast<int32_t>(v.size()), v.empty() ? nullptr : v.data());
    p->notifyPin(pin, 0);
}

void BM_DisplayWaveformRebuild(benchmark::State& state)
{
    std::string error;
    auto bundle = qvh::Bundle::load(QV_BUNDLE_PATH, error);
    if (!bundle)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    qvtest::GuiHostStub host;
    gmpi::IMpUnknown* obj = nullptr;
    bundle->create(L"QV_SampleDisplayEdit", gmpi::MP_SUB_TYPE_GUI2, nullptr, &obj);
    const qvtest::GuiInterfaces gui = qvtest::guiInterfaces(obj);
    gmpi::IMpGuiPlugin* const plugin = gui.plugin;
    gmpi_gui::IMpGraphics* const graphics = gui.graphics;
    plugin->setHost(host.asHost());
    plugin->initialize();
    set(plugin, 18, qvh::bytesOfText(L"00FFFFFF")); // no grid: the background layer stays
    set(plugin, 0, qvh::bytesOfFloats(samples()));
    graphics->arrange({0.0f, 0.0f, kWidth, kHeight});

    qvh::DrawRecorder recorder;
    recorder.setFreeSink(true);
    graphics->render(recorder.context());
    bool flip = false;
    for (auto _ : state)
    {
        // A new y range drops the waveform layer; the render rebuilds it.
        set(plugin, 1, qvh::bytesOf(flip ? 10.0f : 9.0f));
        flip = !flip;
        recorder.clearCalls();
        graphics->render(recorder.context());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    graphics->release();
    plugin->release();
}
BENCHMARK(BM_DisplayWaveformRebuild)->Unit(benchmark::kMillisecond);

// The limit: per column, the minimum and maximum of f(v) over the column's samples, nothing else,
// by the NaN rule of std::min(top, y) and std::max(bottom, y) (a NaN y is never taken), which
// SSE2's minps and maxps keep lane by lane: eight values a step in two pairs of accumulators, the
// lanes folded at the column's end, the last few values one by one.
void BM_BareColumnMinMax(benchmark::State& state)
{
    const std::vector<float>& s = samples();
    const float mid = kHeight * 0.5f;
    std::vector<float> tops(static_cast<size_t>(kWidth)), bottoms(tops.size());
    bool flip = false;
    for (auto _ : state)
    {
        const float inv = 1.0f / (flip ? 1.0f : 0.9f);
        flip = !flip;
        const float invWidth = 1.0f / kWidth;
        const __m128 vinv = _mm_set1_ps(inv), vmid = _mm_set1_ps(mid), one = _mm_set1_ps(1.0f);
        int64_t r = 0;
        for (int k = 1; k <= static_cast<int>(kWidth); ++k)
        {
            const int64_t end = static_cast<int64_t>(static_cast<float>(k) * kSamples * invWidth);
            float top = (1.0f - s[static_cast<size_t>(r)] * inv) * mid, bottom = top;
            const float* p = s.data() + r;
            const float* const e = s.data() + end;
            __m128 t0 = _mm_set1_ps(top), t1 = t0, b0 = t0, b1 = t0;
            for (; e - p >= 8; p += 8)
            {
                const __m128 y0 =
                    _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(_mm_loadu_ps(p), vinv)), vmid);
                const __m128 y1 =
                    _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(_mm_loadu_ps(p + 4), vinv)), vmid);
                t0 = _mm_min_ps(y0, t0);
                t1 = _mm_min_ps(y1, t1);
                b0 = _mm_max_ps(y0, b0);
                b1 = _mm_max_ps(y1, b1);
            }
            alignas(16) float lanes[8];
            _mm_store_ps(lanes, _mm_min_ps(t1, t0));
            _mm_store_ps(lanes + 4, _mm_max_ps(b1, b0));
            for (int j = 0; j < 4; ++j)
            {
                top = std::min(top, lanes[j]);
                bottom = std::max(bottom, lanes[4 + j]);
            }
            for (; p != e; ++p)
            {
                const float y = (1.0f - *p * inv) * mid;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            r = end;
            tops[static_cast<size_t>(k - 1)] = top;
            bottoms[static_cast<size_t>(k - 1)] = bottom;
        }
        benchmark::DoNotOptimize(tops.data());
        benchmark::DoNotOptimize(bottoms.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_BareColumnMinMax)->Unit(benchmark::kMillisecond);

} // namespace
