// Each QV_SampleMod edit on a 10 M-value sample against a bare loop of the same edit over a
// plain array:
//   SampleMod_Module/E   the module through the bundle's factory on a minimal editor host: one
//                        trigger set and notified per iteration; the host's copy of what the
//                        module transmits is left out
//   SampleMod_BareLoop/E the same edit written out over a std::vector (crop and trim build a new
//                        vector that replaces the old one, as the module's new blob does)
// Crop and trim shrink the sample and the fades drive it towards zero, so before every iteration
// of those (outside the timing) both sides start again from the full sample; the other edits
// keep the sample's size and scale and run on in place. Crop keeps 1 .. n - 2, trim removes the
// middle third, every other edit covers the whole sample. E is the edit (below).
// Counter: items_per_second = sample values per second.
#include "BenchHost.h"
#include "DspKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

constexpr int32_t kValues = 10000000;

enum Edit
{
    kCrop,
    kTrim,
    kZero,
    kInvert,
    kFlip,
    kNormalise,
    kFadeIn,
    kFadeOut,
    kFadeInCurve,
};
constexpr int kTriggerPin[] = {8, 9, 10, 11, 12, 13, 14, 15, 14};

bool restarts(Edit e)
{
    return e == kCrop || e == kTrim || e == kFadeIn || e == kFadeOut || e == kFadeInCurve;
}

void range(Edit e, int32_t& lo, int32_t& hi)
{
    lo = 0;
    hi = kValues - 1;
    if (e == kCrop)
    {
        lo = 1;
        hi = kValues - 2;
    }
    else if (e == kTrim)
    {
        lo = kValues / 3;
        hi = 2 * (kValues / 3) - 1;
    }
}

const std::vector<float>& input()
{
    static const std::vector<float> x = []
    {
        std::vector<float> v(kValues);
        for (int32_t i = 0; i < kValues; ++i)
            v[size_t(i)] =
                0.5f * std::sin(0.00731f * float(i)) + 0.25f * std::sin(0.31f * float(i));
        return v;
    }();
    return x;
}

struct GuiModule
{
    qvbench::MiniGuiHost host;
    gmpi::IMpGuiPlugin* gui = nullptr;
    GuiModule() { gui = qvbench::createGui(L"QV_SampleMod", host); }
    ~GuiModule()
    {
        if (gui)
            gui->release();
    }
    void set(int pin, const void* bytes, int32_t size)
    {
        gui->setPin(pin, 0, size, bytes);
        gui->notifyPin(pin, 0);
    }
    template <class T> void set(int pin, T v) { set(pin, &v, sizeof v); }
};

void SampleMod_Module(benchmark::State& state)
{
    const Edit edit = static_cast<Edit>(state.range(0));
    GuiModule m;
    if (!m.gui)
    {
        state.SkipWithError("the bundle cannot create QV_SampleMod");
        return;
    }
    const std::vector<float>& x = input();
    int32_t lo, hi;
    range(edit, lo, hi);
    auto load = [&]
    {
        m.set(0, x.data(), kValues * 4);
        m.set(1, lo);
        m.set(2, hi);
    };
    load();
    m.set(4, 10.0f);
    m.set(5, edit == kFadeInCurve);
    const bool on = true;
    for (auto _ : state)
    {
        if (restarts(edit))
        {
            state.PauseTiming();
            load();
            state.ResumeTiming();
        }
        m.set(kTriggerPin[edit], on);
        benchmark::ClobberMemory();
    }
    if (m.host.sends == 0)
        state.SkipWithError("the module sent nothing");
    state.SetItemsProcessed(state.iterations() * kValues);
}

inline float fadeCurve(float u)
{
    return qv::fastExp2(u * 4.3f - 4.3f) * 1.0534807f - 0.053480767f;
}

void SampleMod_BareLoop(benchmark::State& state)
{
    const Edit edit = static_cast<Edit>(state.range(0));
    std::vector<float> x = input();
    int32_t lo, hi;
    range(edit, lo, hi);
    for (auto _ : state)
    {
        if (restarts(edit))
        {
            // As the module's pin takes the sample: into the storage it holds.
            state.PauseTiming();
            x.assign(input().begin(), input().end());
            state.ResumeTiming();
        }
        float* v = x.data();
        const int32_t len = hi - lo + 1;
        switch (edit)
        {
        case kCrop: // the new sample replaces the old one, as on the module's pin
        {
            std::vector<float> kept(v + lo, v + hi + 1);
            x = std::move(kept);
            break;
        }
        case kTrim:
        {
            std::vector<float> kept;
            kept.reserve(size_t(kValues - len));
            kept.insert(kept.end(), v, v + lo);
            kept.insert(kept.end(), v + hi + 1, v + kValues);
            x = std::move(kept);
            break;
        }
        case kZero:
            std::memset(v + lo, 0, size_t(len) * 4);
            break;
        case kInvert:
            for (int32_t i = lo; i <= hi; ++i)
            {
                uint32_t u;
                std::memcpy(&u, v + i, 4);
                u ^= 0x80000000u;
                std::memcpy(v + i, &u, 4);
            }
            break;
        case kFlip:
            std::reverse(v + lo, v + hi + 1);
            break;
        case kNormalise:
        {
            float peak = 0.0f;
            for (int32_t i = lo; i <= hi; ++i)
            {
                const float a = std::fabs(v[i]);
                peak = a > peak ? a : peak;
            }
            const float factor = (10.0f * 0.1f) / peak;
            for (int32_t i = lo; i <= hi; ++i)
                v[i] = v[i] * factor;
            break;
        }
        case kFadeIn:
        case kFadeOut:
        case kFadeInCurve:
        {
            const float step = 1.0f / float(len);
            for (int32_t k = 0; k < len; ++k)
            {
                const float u = step * float(k);
                const float gain = edit == kFadeInCurve ? fadeCurve(u) : u;
                float& s = v[edit == kFadeOut ? hi - k : lo + k];
                s = s * gain;
            }
            break;
        }
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void edits(benchmark::internal::Benchmark* b)
{
    for (int e = kCrop; e <= kFadeInCurve; ++e)
        b->Arg(e);
    b->ArgName("edit")->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(SampleMod_Module)->Apply(edits);
BENCHMARK(SampleMod_BareLoop)->Apply(edits);
