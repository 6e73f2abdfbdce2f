// Start-up of qvhost beside sox's soxi: `info` on each of 50 small WAV files, one call per file
// (what a script looping over a folder pays), and all 50 in one call. A call that draws nothing
// maps neither Cairo nor Pango (host/DrawingBackEnd.h), so what is left is the process start,
// the dynamic linker and the header read. The files (0.1 s of 16-bit stereo at 44.1 kHz) are
// written once into a temporary folder.

#include "BenchSpawn.h"
#include "WavFile32.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int kFiles = 50;
const char* const kSoxi = "/usr/bin/soxi";

const std::vector<std::string>& smallFiles()
{
    static const std::vector<std::string> files = []
    {
        const fs::path dir = fs::temp_directory_path() / "qv_bench_startup";
        std::error_code ec;
        fs::create_directories(dir, ec);
        qv::WavFile32 wav;
        std::vector<float> c(4410);
        for (size_t n = 0; n < c.size(); ++n)
            c[n] = static_cast<float>(n % 100) / 100.0f - 0.5f;
        wav.setChannel(0, static_cast<int>(c.size()), c.data());
        wav.setChannel(1, static_cast<int>(c.size()), c.data());
        wav.sampleRate = 44100;
        std::vector<std::string> out;
        for (int i = 0; i < kFiles; ++i)
        {
            const std::string p = (dir / ("f" + std::to_string(i) + ".wav")).string();
            if (!wav.saveFile(p, 16))
                return std::vector<std::string>();
            out.push_back(p);
        }
        return out;
    }();
    return files;
}

void perFile(benchmark::State& state, const std::string& program, const std::string& subcommand)
{
    if (smallFiles().empty() || !fs::exists(program))
    {
        state.SkipWithError(("no " + program + " or no files").c_str());
        return;
    }
    for (auto _ : state)
        for (const std::string& f : smallFiles())
        {
            std::vector<std::string> args{f};
            if (!subcommand.empty())
                args.insert(args.begin(), subcommand);
            if (qvbench::runQuiet(program, args) != 0)
            {
                state.SkipWithError((program + " failed").c_str());
                return;
            }
        }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void oneCall(benchmark::State& state, const std::string& program, const std::string& subcommand)
{
    if (smallFiles().empty() || !fs::exists(program))
    {
        state.SkipWithError(("no " + program + " or no files").c_str());
        return;
    }
    std::vector<std::string> args = smallFiles();
    if (!subcommand.empty())
        args.insert(args.begin(), subcommand);
    for (auto _ : state)
        if (qvbench::runQuiet(program, args) != 0)
        {
            state.SkipWithError((program + " failed").c_str());
            return;
        }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Startup_QvhostInfo_PerFile(benchmark::State& state)
{
    perFile(state, QVHOST_PATH, "info");
}
void BM_Startup_Soxi_PerFile(benchmark::State& state)
{
    perFile(state, kSoxi, "");
}
void BM_Startup_QvhostInfo_OneCall(benchmark::State& state)
{
    oneCall(state, QVHOST_PATH, "info");
}
void BM_Startup_Soxi_OneCall(benchmark::State& state)
{
    oneCall(state, kSoxi, "");
}

} // namespace

BENCHMARK(BM_Startup_QvhostInfo_PerFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Startup_Soxi_PerFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Startup_QvhostInfo_OneCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Startup_Soxi_OneCall)->Unit(benchmark::kMillisecond)->UseRealTime();
