// qvhost resample next to sox, run as a user runs them (a process per file), on the same files.
//
//   Resample_Quality/<tool>/<pair>  one pass over test tones, 1 s each at the source rate, as
//       32-bit float files (so that no quantisation hides anything): the passband (tones from
//       20 Hz to 20 kHz, or to 0.9 of the source's Nyquist frequency when that is lower) as the
//       largest deviation of a tone's level in dB (passband_db); what is left after taking the
//       tone away, largest over those tones (spur_db: images, aliases, noise, below the tone);
//       and for rates going down, tones between the new and the old Nyquist frequency, the
//       largest level that comes out (alias_db, below the tone's). The first and last 10 % of
//       each output are left out: the abrupt start of a tone is a click at every frequency.
//       Tool 0 is `qvhost resample` at its default (libsoxr, high), 1 `sox rate` (its default,
//       high), 2 `qvhost resample --method cubic`. Pairs: 0 48000 to 44100, 1 44100 to 48000,
//       2 96000 to 44100, 3 16000 to 44100.
//   Resample_Time/<tool>  60 s of stereo 16-bit noise-like audio at 48 kHz to 44.1 kHz, 16-bit
//       out, each tool at its default (sox also dithers its 16-bit output by default).
//   Streamed_2GB/<job>  a 2 GB stereo 16-bit 44.1 kHz file (written once into the temporary
//       folder and kept), one run each: qvhost convert --bits 16 and --bits 8, resample --rate
//       22050, plot; and sox doing the same conversions (-b 16, -b 8, rate 22050). Counter
//       peak_mib: the command's peak resident memory (wait4). posix_spawn starts the child in the
//       benchmark's own memory until the exec, so the figure is at least the benchmark's resident
//       set at that moment: run this one alone (--benchmark_filter=Streamed_2GB), when that is
//       about 10 MiB. The goal: under 64 MiB.
#include "BenchSpawn.h"
#include "WavFile32.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// A command with standard output and error thrown away; its peak memory when `peakKb` is given.
int spawn(std::vector<std::string> args, long* peakKb = nullptr)
{
    return qvbench::runCommand(std::move(args), true, peakKb);
}

const char* const kTools[] = {"qvhost", "sox", "qvhost cubic"};
const int kPairs[][2] = {{48000, 44100}, {44100, 48000}, {96000, 44100}, {16000, 44100}};

int resampleWith(int tool, const std::string& in, const std::string& out, int rate)
{
    if (tool == 1)
        return spawn(
            {"sox", in, "-b", "32", "-e", "floating-point", out, "rate", std::to_string(rate)});
    std::vector<std::string> args{QVHOST_PATH, "resample", in, out, "--rate", std::to_string(rate)};
    if (tool == 2)
        args.insert(args.end(), {"--method", "cubic"});
    return spawn(args);
}

std::string tempPath(const std::string& name)
{
    return (fs::temp_directory_path() / ("qv_bench_tools_" + name)).string();
}

bool writeTone(const std::string& path, int rate, double hz)
{
    std::vector<float> x(static_cast<size_t>(rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    qv::WavFile32 w;
    w.sampleRate = rate;
    w.setChannel(0, rate, x.data());
    return w.saveFile(path, 32);
}

struct Fit
{
    double levelDb; // of the fitted tone, relative to 0.5
    double restDb;  // what is left, relative to the fitted tone
    double rmsDb;   // of everything, relative to the input tone (0.5 peak)
};

// Least squares of a tone of `hz` over the middle 80 % of y.
Fit fitTone(const std::vector<float>& y, int rate, double hz)
{
    const size_t from = y.size() / 10, to = y.size() - y.size() / 10;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, all = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double s = std::sin(2 * M_PI * hz * double(i) / rate),
                     c = std::cos(2 * M_PI * hz * double(i) / rate);
        ss += s * s, cc += c * c, sc += s * c, xs += y[i] * s, xc += y[i] * c;
        all += double(y[i]) * y[i];
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double rest = 0, tone = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double fit = a * std::sin(2 * M_PI * hz * double(i) / rate) +
                           b * std::cos(2 * M_PI * hz * double(i) / rate);
        rest += (y[i] - fit) * (y[i] - fit);
        tone += fit * fit;
    }
    const double n = double(to - from);
    return {20 * std::log10(std::hypot(a, b) / 0.5), 10 * std::log10(rest / tone + 1e-30),
            10 * std::log10(all / n / 0.125 + 1e-30)};
}

void Resample_Quality(benchmark::State& state)
{
    const int tool = int(state.range(0));
    const int from = kPairs[state.range(1)][0], to = kPairs[state.range(1)][1];
    if (tool == 1 && spawn({"sox", "--version"}) != 0)
    {
        state.SkipWithError("sox is not installed");
        return;
    }
    const std::string in = tempPath("in.wav"), out = tempPath("out.wav");
    double passband = 0, spur = -400, alias = -400;
    for (auto _ : state)
    {
        const double top = std::min(20000.0, 0.45 * std::min(from, to));
        std::vector<double> tones{20, 100, 1000};
        for (double f = 2000; f < top; f += 2000)
            tones.push_back(f);
        tones.push_back(top);
        for (double hz : tones)
        {
            if (!writeTone(in, from, hz) || resampleWith(tool, in, out, to) != 0)
            {
                state.SkipWithError("a tool failed");
                return;
            }
            qv::WavFile32 got;
            got.loadFile(out);
            const Fit f = fitTone(got.channels.at(0), to, hz);
            passband = std::max(passband, std::fabs(f.levelDb));
            spur = std::max(spur, f.restDb);
        }
        for (double hz = 0.5 * to * 1.01; from > to && hz < 0.5 * from * 0.98;
             hz += 0.5 * (from - to) / 6)
        {
            if (!writeTone(in, from, hz) || resampleWith(tool, in, out, to) != 0)
            {
                state.SkipWithError("a tool failed");
                return;
            }
            qv::WavFile32 got;
            got.loadFile(out);
            alias = std::max(alias, fitTone(got.channels.at(0), to, hz).rmsDb);
        }
    }
    state.counters["passband_db"] = passband;
    state.counters["spur_db"] = spur;
    if (from > to)
        state.counters["alias_db"] = alias;
    state.SetLabel(std::string(kTools[tool]) + ", " + std::to_string(from) + " to " +
                   std::to_string(to));
    fs::remove(in);
    fs::remove(out);
}

const std::string& minuteFile()
{
    static const std::string path = []
    {
        const std::string p = tempPath("60s.wav");
        const int n = 60 * 48000;
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        uint32_t s = 1;
        for (int i = 0; i < n; ++i)
        {
            s = s * 1664525u + 1013904223u;
            l[size_t(i)] = 0.3f * std::sin(0.01f * float(i)) + float(s >> 8) * 0x1p-25f - 0.25f;
            r[size_t(i)] = 0.5f * std::sin(0.37f * float(i));
        }
        qv::WavFile32 w;
        w.sampleRate = 48000;
        w.setChannel(0, n, l.data());
        w.setChannel(1, n, r.data());
        return w.saveFile(p, 16) ? p : std::string();
    }();
    return path;
}

void Resample_Time(benchmark::State& state)
{
    const int tool = int(state.range(0));
    const std::string out = tempPath("time-out.wav");
    if (minuteFile().empty())
    {
        state.SkipWithError("cannot write the test file");
        return;
    }
    for (auto _ : state)
    {
        const int status =
            tool == 1 ? spawn({"sox", minuteFile(), out, "rate", "44100"})
                      : spawn({QVHOST_PATH, "resample", minuteFile(), out, "--rate", "44100"});
        if (status != 0)
        {
            state.SkipWithError("the tool failed");
            return;
        }
    }
    state.SetLabel(kTools[tool]);
    fs::remove(out);
}

const std::string& bigFile()
{
    static const std::string path = []
    {
        const std::string p = tempPath("2GB.wav");
        constexpr uint32_t kFrames = 500'000'000, kData = kFrames * 4;
        std::error_code ec;
        if (fs::file_size(p, ec) == 44u + kData)
            return p;
        // A header, then 2 GB of a slow noise in blocks (no memory for the whole of it).
        qv::WavWriteFormat format;
        format.sampleRate = 44100;
        format.channels = 2;
        format.bitDepth = 16;
        qv::WavStreamWriter w;
        if (w.open(p, format) != qv::WavError::None)
            return std::string();
        std::vector<int16_t> block(1 << 20);
        uint32_t s = 7;
        for (uint32_t done = 0; done < kFrames; done += uint32_t(block.size() / 2))
        {
            for (int16_t& v : block)
            {
                s = s * 1664525u + 1013904223u;
                v = int16_t(int32_t(s >> 16) - 32768) / 4;
            }
            const size_t frames = std::min<size_t>(block.size() / 2, kFrames - done);
            if (w.appendFileBytes(block.data(), frames) != qv::WavError::None)
                return std::string();
        }
        return w.finish() == qv::WavError::None ? p : std::string();
    }();
    return path;
}

void Streamed_2GB(benchmark::State& state)
{
    const std::string& in = bigFile();
    if (in.empty())
    {
        state.SkipWithError("cannot write the 2 GB file");
        return;
    }
    const std::string out = tempPath("2GB-out.wav"), png = tempPath("2GB.png");
    const std::vector<std::string> jobs[] = {
        {QVHOST_PATH, "convert", in, out, "--bits", "16"},
        {"sox", in, "-b", "16", out},
        {QVHOST_PATH, "convert", in, out, "--bits", "8"},
        {"sox", in, "-b", "8", out},
        {QVHOST_PATH, "resample", in, out, "--rate", "22050"},
        {"sox", in, out, "rate", "22050"},
        {QVHOST_PATH, "plot", in, "-o", png},
    };
    const std::vector<std::string>& job = jobs[state.range(0)];
    long peak = 0;
    for (auto _ : state)
        if (spawn(job, &peak) != 0)
        {
            state.SkipWithError("the command failed");
            break;
        }
    state.counters["peak_mib"] = double(peak) / 1024.0;
    std::string label = job[0] == "sox" ? "sox" : "qvhost";
    for (size_t i = 1; i < job.size(); ++i)
        if (job[i] != in && job[i] != out && job[i] != png)
            label += " " + job[i];
    state.SetLabel(label);
    fs::remove(out);
    fs::remove(png);
}

} // namespace

BENCHMARK(Resample_Quality)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Resample_Time)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Streamed_2GB)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);
