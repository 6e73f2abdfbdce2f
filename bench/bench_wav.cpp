// WAV load and save, open to close: qv::WavFile32 against libsndfile on the same files.
//
// The files (60 s, 48 kHz, stereo, one per encoding) are written once into a temporary
// directory at the first benchmark and removed at exit; after the first read they are in the
// page cache, so the numbers compare decoding and copying, not the disk.
//   WavLoad_QV                 _loadWav into per-channel arrays
//   WavLoad_SndfilePerChannel  sf_readf_float in 4096-frame blocks, deinterleaved into
//                              per-channel arrays (what a loader needs)
//   WavLoad_SndfileInterleaved sf_readf_float of the whole file into one interleaved array
//   WavSave_QV / WavSave_Sndfile  _saveWav from per-channel arrays / sf_writef_float from an
//                              interleaved array prepared in advance, over the previous output
//                              file (_saveWav rewrites it in place, libsndfile truncates it)
//   .../NewFile                the same into a file that does not exist (removed untimed), so
//                              both pay for fresh blocks and the difference is the conversion
// Counters: bytes_per_second is the file's data bytes, items_per_second the values.
//
// Allocator state: each load makes 23 MB of channel arrays. Whether glibc serves them from
// reused heap memory or from fresh pages (a page fault and a kernel zero-fill per 4 KiB) depends
// on its dynamic mmap threshold, i.e. on which benchmarks ran before. To make runs comparable the
// thresholds are pinned at start: by default large blocks are reused (the steady state of a
// long-running host); QV_BENCH_FRESH_PAGES=1 makes every large block fresh pages instead.
#include "WavFile32.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrames = 60 * kRate;

struct Encoding
{
    const char* name;
    int subtype;
    int bits;
};
const Encoding kEncodings[] = {
    {"u8", SF_FORMAT_PCM_U8, 8},   {"s16", SF_FORMAT_PCM_16, 16}, {"s24", SF_FORMAT_PCM_24, 24},
    {"s32", SF_FORMAT_PCM_32, 32}, {"f32", SF_FORMAT_FLOAT, 32},  {"f64", SF_FORMAT_DOUBLE, 64},
};

std::vector<float> signal()
{
    std::vector<float> v(size_t(kFrames) * kChannels);
    uint32_t seed = 1;
    for (size_t i = 0; i < v.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(int32_t(seed)) * 4.656612873077393e-10f;
        v[i] = 0.7f * std::sin(0.0131f * float(i / kChannels)) + 0.2f * noise;
    }
    return v;
}

class Files
{
public:
    static Files& get()
    {
        static Files files;
        return files;
    }
    std::string path(size_t encoding) const
    {
        return dir_ + "/" + kEncodings[encoding].name + ".wav";
    }
    std::wstring wpath(size_t encoding) const
    {
        const std::string p = path(encoding);
        return std::wstring(p.begin(), p.end());
    }
    std::string outPath() const { return dir_ + "/out.wav"; }
    const std::vector<float>& interleaved() const { return interleaved_; }

    ~Files()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    Files() : interleaved_(signal())
    {
#if defined(__GLIBC__)
        const char* fresh = std::getenv("QV_BENCH_FRESH_PAGES");
        const bool freshPages = fresh != nullptr && fresh[0] == '1';
        mallopt(M_MMAP_THRESHOLD, freshPages ? 128 * 1024 : 256 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, freshPages ? 128 * 1024 : 512 * 1024 * 1024);
#endif
        std::string templ =
            (std::filesystem::temp_directory_path() / "qv_bench_wav_XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            std::abort();
        dir_ = templ;
        for (size_t e = 0; e < std::size(kEncodings); ++e)
        {
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = kChannels;
            info.format = SF_FORMAT_WAV | kEncodings[e].subtype;
            SNDFILE* f = sf_open(path(e).c_str(), SFM_WRITE, &info);
            if (f == nullptr || sf_writef_float(f, interleaved_.data(), kFrames) != kFrames)
                std::abort();
            sf_close(f);
        }
    }
    std::string dir_;
    std::vector<float> interleaved_;
};

void setCounters(benchmark::State& state, int bits)
{
    const int64_t values = int64_t(kFrames) * kChannels;
    state.SetItemsProcessed(state.iterations() * values);
    state.SetBytesProcessed(state.iterations() * values * (bits / 8));
}

void WavLoad_QV(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const std::wstring name = Files::get().wpath(e);
    for (auto _ : state)
    {
        qv::WavFile32 w;
        if (!w._loadWav(name) || w.frameCount != kFrames)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(w.channels[0].data());
    }
    setCounters(state, kEncodings[e].bits);
}

void WavLoad_SndfilePerChannel(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const std::string name = Files::get().path(e);
    constexpr sf_count_t kBlock = 4096;
    for (auto _ : state)
    {
        SF_INFO info{};
        SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
        if (f == nullptr)
        {
            state.SkipWithError("open failed");
            break;
        }
        const size_t k = size_t(info.channels);
        std::vector<std::vector<float>> channels(k, std::vector<float>(size_t(info.frames)));
        std::vector<float> block(size_t(kBlock) * k);
        size_t done = 0;
        for (sf_count_t got; (got = sf_readf_float(f, block.data(), kBlock)) > 0;
             done += size_t(got))
            for (size_t c = 0; c < k; ++c)
            {
                float* d = channels[c].data() + done;
                for (size_t i = 0; i < size_t(got); ++i)
                    d[i] = block[i * k + c];
            }
        sf_close(f);
        benchmark::DoNotOptimize(channels[0].data());
    }
    setCounters(state, kEncodings[e].bits);
}

void WavLoad_SndfileInterleaved(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const std::string name = Files::get().path(e);
    for (auto _ : state)
    {
        SF_INFO info{};
        SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
        if (f == nullptr)
        {
            state.SkipWithError("open failed");
            break;
        }
        std::vector<float> all(size_t(info.frames) * size_t(info.channels));
        if (sf_readf_float(f, all.data(), info.frames) != info.frames)
            state.SkipWithError("read failed");
        sf_close(f);
        benchmark::DoNotOptimize(all.data());
    }
    setCounters(state, kEncodings[e].bits);
}

// Save depths: range(0) is 16, 24 or 32 (float).
int saveSubtype(int bits)
{
    return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

qv::WavFile32 saveSource()
{
    const Files& files = Files::get();
    qv::WavFile32 w;
    w.sampleRate = kRate;
    std::vector<float> c(kFrames);
    for (int ch = 0; ch < kChannels; ++ch)
    {
        for (int i = 0; i < kFrames; ++i)
            c[size_t(i)] = files.interleaved()[size_t(i) * kChannels + size_t(ch)];
        w.setChannel(ch, kFrames, c.data());
    }
    return w;
}

bool sndfileSave(const std::string& name, int bits)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | saveSubtype(bits);
    SNDFILE* f = sf_open(name.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const bool ok = sf_writef_float(f, Files::get().interleaved().data(), kFrames) == kFrames;
    sf_close(f);
    return ok;
}

void removeUntimed(benchmark::State& state, const std::string& name)
{
    state.PauseTiming();
    std::remove(name.c_str());
    state.ResumeTiming();
}

void WavSave_QV(benchmark::State& state)
{
    const int bits = int(state.range(0));
    const bool newFile = state.range(1) != 0;
    qv::WavFile32 w = saveSource();
    const std::string name = Files::get().outPath();
    const std::wstring wname(name.begin(), name.end());
    for (auto _ : state)
    {
        if (newFile)
            removeUntimed(state, name);
        if (!w._saveWav(wname, bits))
            state.SkipWithError("save failed");
    }
    setCounters(state, bits);
}

void WavSave_Sndfile(benchmark::State& state)
{
    const int bits = int(state.range(0));
    const bool newFile = state.range(1) != 0;
    const std::string name = Files::get().outPath();
    for (auto _ : state)
    {
        if (newFile)
            removeUntimed(state, name);
        if (!sndfileSave(name, bits))
            state.SkipWithError("save failed");
    }
    setCounters(state, bits);
}

// Registered peer next to peer: WavLoad/<encoding>/<reader>, WavSave/<bits>/<writer>.
const bool kRegistered = []
{
    for (int e = 0; e < int(std::size(kEncodings)); ++e)
    {
        const std::string prefix = std::string("WavLoad/") + kEncodings[e].name + "/";
        for (auto [name, fn] : {std::pair{"QV", &WavLoad_QV},
                                std::pair{"SndfilePerChannel", &WavLoad_SndfilePerChannel},
                                std::pair{"SndfileInterleaved", &WavLoad_SndfileInterleaved}})
            benchmark::RegisterBenchmark((prefix + name).c_str(), fn)
                ->Arg(e)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    for (int bits : {16, 24, 32})
    {
        const std::string prefix = std::string("WavSave/") +
                                   (bits == 32   ? "f32"
                                    : bits == 24 ? "s24"
                                                 : "s16") +
                                   "/";
        for (int newFile : {0, 1})
            for (auto [name, fn] :
                 {std::pair{"QV", &WavSave_QV}, std::pair{"Sndfile", &WavSave_Sndfile}})
                benchmark::RegisterBenchmark((prefix + name + (newFile ? "/NewFile" : "")).c_str(),
                                             fn)
                    ->Args({bits, newFile})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    }
    return true;
}();

} // namespace
