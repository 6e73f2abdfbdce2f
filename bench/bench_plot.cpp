// qvhost plot of a long file, run as a user runs it (load, one channel to the display module, its
// first render, the PNG), against the pack's own load of that file alone (qv::WavFile32, here in
// the benchmark's process, its channels freed as the plot frees them). The file is 60 minutes of
// stereo 24-bit audio at 48 kHz, written once into the temporary folder and kept for later runs.

#include "BenchSpawn.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kFrames = 60 * 60 * kRate;

const std::string& longFile()
{
    static const std::string path = []
    {
        const fs::path p = fs::temp_directory_path() / "qv_bench_plot_60min_24bit.wav";
        std::error_code ec;
        // 44 bytes of header and 6 bytes a frame: a file of another size is remade.
        if (fs::file_size(p, ec) != 44u + 6u * static_cast<uintmax_t>(kFrames))
        {
            qv::WavFile32 wav;
            std::vector<float> c(static_cast<size_t>(kFrames));
            for (int ch = 0; ch < 2; ++ch)
            {
                // A slow sweep under a beating envelope: every pixel column holds changing values.
                for (int n = 0; n < kFrames; ++n)
                {
                    const double t = static_cast<double>(n) / kRate;
                    c[static_cast<size_t>(n)] = static_cast<float>(
                        0.8 * std::sin(2.0 * 3.14159265358979 * (110.0 + 2.0 * t) * t + ch) *
                        (0.55 + 0.45 * std::sin(0.01 * t * (ch + 1))));
                }
                wav.setChannel(ch, kFrames, c.data());
            }
            wav.sampleRate = kRate;
            if (!wav._saveWav(gmpi::Utf8ToWstring(p.string()), 24))
                return std::string();
        }
        return p.string();
    }();
    return path;
}

int qvhost(const std::vector<std::string>& args)
{
    return qvbench::runQuiet(QVHOST_PATH, args);
}

void run(benchmark::State& state, const std::vector<std::string>& args)
{
    if (longFile().empty())
    {
        state.SkipWithError("cannot write the 60-minute file");
        return;
    }
    for (auto _ : state)
        if (qvhost(args) != 0)
        {
            state.SkipWithError("qvhost failed");
            return;
        }
}

void BM_Plot60Min_LoadAlone(benchmark::State& state)
{
    if (longFile().empty())
    {
        state.SkipWithError("cannot write the 60-minute file");
        return;
    }
    for (auto _ : state)
    {
        qv::WavFile32 wav;
        if (!wav._loadWav(gmpi::Utf8ToWstring(longFile())))
        {
            state.SkipWithError("the pack's reader refused the file");
            return;
        }
        benchmark::DoNotOptimize(wav.channels.data());
    }
}

void BM_Plot60Min_Plot(benchmark::State& state)
{
    const std::string png = (fs::temp_directory_path() / "qv_bench_plot.png").string();
    run(state, {"plot", longFile(), "-o", png});
}

} // namespace

BENCHMARK(BM_Plot60Min_LoadAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Plot60Min_Plot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
