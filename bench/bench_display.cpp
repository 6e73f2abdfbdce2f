// Rebuilding the sample display's waveform layer over 10 M visible samples at width 1000, through
// the bundle as a host's editor does it (a y-range change, then a render into the recording
// context with its path sink made free), against the limit: a bare loop that takes each pixel
// column's minimum and maximum of f(v) over the same ranges.
#include "Bundle.h"
#include "DrawRecorder.h"
#include "Engine.h"
#include "mp_gui_graphics_api.h"

#include "../tests/GuiHostStub.h"

#include <benchmark/benchmark.h>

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

// The limit: per column, the minimum and maximum of f(v) over the column's samples, nothing else.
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
        int64_t r = 0;
        for (int k = 1; k <= static_cast<int>(kWidth); ++k)
        {
            const int64_t end = static_cast<int64_t>(static_cast<float>(k) * kSamples * invWidth);
            float top = (1.0f - s[static_cast<size_t>(r)] * inv) * mid, bottom = top;
            for (int64_t i = r; i < end; ++i)
            {
                const float y = (1.0f - s[static_cast<size_t>(i)] * inv) * mid;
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
