// WAV load and save, open to close: qv::WavFile32 against libsndfile on the same files, with the
// limit no reader or writer can beat measured in the same run.
//
// The files (60 s, 48 kHz, stereo, one per encoding) are written once into a temporary
// directory at the first benchmark and removed at exit; after the first read they are in the
// page cache, so the numbers compare decoding and copying, not the disk.
//
// Fairness: no side zero-fills its output (our arrays are reserved and appended to; the peers
// write into uninitialised `new float[]` arrays), the peer's per-channel path gets the same
// stereo de-interleave specialisation as ours, and before any timing each load's output is
// compared bit for bit with ours (a mismatch fails the benchmark).
//   WavLoad/<enc>/QV                     _loadWav into per-channel arrays
//   WavLoad/<enc>/SndfilePerChannel/<B>  sf_readf_float in B-frame blocks, de-interleaved into
//                                        per-channel arrays (what a loader needs)
//   WavLoad/<enc>/SndfileInterleaved     sf_readf_float of the whole file into one array
//   WavLoad/<enc>/Limit                  read() of the file's bytes in 128 KiB blocks plus a
//                                        store of the same number of floats into per-channel
//                                        arrays: I/O and stores without any conversion
// Saves go into a file that does not exist (removed untimed), from data prepared in advance.
// Each writer's file is read back before timing and compared with ours: the same rate,
// channels and frames, values equal for float and within one step at 16 and 24 bits, two at 8
// (libsndfile rounds where we truncate, and scales by 127 at 8 bits).
//   WavSave/<enc>/QV                     _saveWav from per-channel arrays (temporary file in the
//                                        destination's folder, renamed over it when complete)
//   WavSave/<enc>/Sndfile                sf_writef_float from an interleaved array; for float
//                                        with libsndfile's default PEAK chunk (an extra pass)
//   WavSave/f32/SndfileNoPeak            the same with the PEAK chunk off
//   WavSave/<enc>/Limit                  the same conversion done by a plain loop here over the
//                                        interleaved values, and write() of the same bytes in
//                                        2 MiB blocks into the new file directly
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

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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
    std::wstring wpath(size_t encoding) const { return wide(path(encoding)); }
    std::string outPath(const char* who) const { return dir_ + "/out_" + who + ".wav"; }
    static std::wstring wide(const std::string& p) { return std::wstring(p.begin(), p.end()); }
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

// ---- loads ----------------------------------------------------------------------------------

// Per-channel arrays that are never zero-filled.
struct RawChannels
{
    size_t frames = 0;
    std::vector<std::unique_ptr<float[]>> data;
    RawChannels(size_t k, size_t n) : frames(n)
    {
        for (size_t c = 0; c < k; ++c)
            data.emplace_back(new float[n]);
    }
};

// De-interleaves `got` frames of `block` into the arrays at `done`; stereo with a constant
// stride, as our reader does.
void deinterleave(const float* block, size_t got, RawChannels& out, size_t done)
{
    const size_t k = out.data.size();
    if (k == 2)
    {
        float* __restrict l = out.data[0].get() + done;
        float* __restrict r = out.data[1].get() + done;
        for (size_t i = 0; i < got; ++i)
        {
            l[i] = block[2 * i];
            r[i] = block[2 * i + 1];
        }
        return;
    }
    for (size_t c = 0; c < k; ++c)
    {
        float* __restrict d = out.data[c].get() + done;
        for (size_t i = 0; i < got; ++i)
            d[i] = block[i * k + c];
    }
}

bool sndfilePerChannel(const std::string& name, sf_count_t blockFrames,
                       std::unique_ptr<RawChannels>& out)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    const size_t k = size_t(info.channels);
    out = std::make_unique<RawChannels>(k, size_t(info.frames));
    std::unique_ptr<float[]> block(new float[size_t(blockFrames) * k]);
    size_t done = 0;
    for (sf_count_t got; (got = sf_readf_float(f, block.get(), blockFrames)) > 0;
         done += size_t(got))
        deinterleave(block.get(), size_t(got), *out, done);
    sf_close(f);
    return done == out->frames;
}

bool sndfileInterleaved(const std::string& name, std::unique_ptr<float[]>& all, size_t& values)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    values = size_t(info.frames) * size_t(info.channels);
    all.reset(new float[values]);
    const bool ok = sf_readf_float(f, all.get(), info.frames) == info.frames;
    sf_close(f);
    return ok;
}

// The file's bytes read as a reader must read them, and one float stored per value.
bool limitLoad(const std::string& name, int bits, std::unique_ptr<RawChannels>& out)
{
    constexpr size_t kBlock = 128 * 1024;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t frameBytes = size_t(kChannels) * size_t(bits / 8);
    out = std::make_unique<RawChannels>(kChannels, kFrames);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBlock]);
    size_t done = 0, total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.get(), kBlock)) > 0;)
    {
        total += size_t(got);
        const size_t frames = std::min(kFrames - done, size_t(got) / frameBytes);
        for (auto& c : out->data)
            std::fill_n(c.get() + done, frames, float(buffer[0]));
        done += frames;
    }
    ::close(fd);
    benchmark::DoNotOptimize(total);
    return true;
}

bool sameBits(const float* a, const float* b, size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Before timing: the peer's result must equal ours bit for bit.
bool peerMatchesQv(size_t e)
{
    qv::WavFile32 w;
    if (!w._loadWav(Files::get().wpath(e)) || w.channelCount != kChannels ||
        w.frameCount != kFrames)
        return false;
    std::unique_ptr<RawChannels> per;
    if (!sndfilePerChannel(Files::get().path(e), 4096, per))
        return false;
    std::unique_ptr<float[]> all;
    size_t values = 0;
    if (!sndfileInterleaved(Files::get().path(e), all, values) ||
        values != size_t(kFrames) * kChannels)
        return false;
    for (size_t c = 0; c < kChannels; ++c)
    {
        if (!sameBits(w.channels[c].data(), per->data[c].get(), kFrames))
            return false;
        for (size_t i = 0; i < size_t(kFrames); ++i)
            if (!sameBits(&w.channels[c][i], &all[i * kChannels + c], 1))
                return false;
    }
    return true;
}

bool checkedOnce(benchmark::State& state, size_t e)
{
    static int verdict[std::size(kEncodings)] = {};
    if (verdict[e] == 0)
        verdict[e] = peerMatchesQv(e) ? 1 : -1;
    if (verdict[e] < 0)
        state.SkipWithError("libsndfile and qv::WavFile32 decode differently");
    return verdict[e] > 0;
}

void WavLoad_QV(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const std::wstring name = Files::get().wpath(e);
    if (!checkedOnce(state, e))
        return;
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
    const sf_count_t block = state.range(1);
    const std::string name = Files::get().path(e);
    if (!checkedOnce(state, e))
        return;
    for (auto _ : state)
    {
        std::unique_ptr<RawChannels> out;
        if (!sndfilePerChannel(name, block, out))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(out->data[0].get());
    }
    setCounters(state, kEncodings[e].bits);
}

void WavLoad_SndfileInterleaved(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const std::string name = Files::get().path(e);
    if (!checkedOnce(state, e))
        return;
    for (auto _ : state)
    {
        std::unique_ptr<float[]> all;
        size_t values = 0;
        if (!sndfileInterleaved(name, all, values))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(all.get());
    }
    setCounters(state, kEncodings[e].bits);
}

void WavLoad_Limit(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const std::string name = Files::get().path(e);
    for (auto _ : state)
    {
        std::unique_ptr<RawChannels> out;
        if (!limitLoad(name, kEncodings[e].bits, out))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out->data[0].get());
    }
    setCounters(state, kEncodings[e].bits);
}

// ---- saves ----------------------------------------------------------------------------------

// Save depths: range(0) is 8, 16, 24 or 32 (float).
int saveSubtype(int bits)
{
    return bits == 8    ? SF_FORMAT_PCM_U8
           : bits == 16 ? SF_FORMAT_PCM_16
           : bits == 24 ? SF_FORMAT_PCM_24
                        : SF_FORMAT_FLOAT;
}

const qv::WavFile32& saveSource()
{
    static const qv::WavFile32 source = []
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
    }();
    return source;
}

bool sndfileSave(const std::string& name, int bits, bool peak)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | saveSubtype(bits);
    SNDFILE* f = sf_open(name.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    if (!peak)
        sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const bool ok = sf_writef_float(f, Files::get().interleaved().data(), kFrames) == kFrames;
    return sf_close(f) == 0 && ok;
}

// The conversions of the writer as plain loops over interleaved values, one loop per depth,
// the clamp done on the bit pattern so that the loops vectorise.
inline float clampMagnitude(float x, uint32_t posMax, uint32_t negMax)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    uint32_t a = u & 0x7FFFFFFFu;
    a = a > 0x7F800000u ? 0u : a;
    const uint32_t m = (u & 0x80000000u) != 0 ? negMax : posMax;
    u = (u & 0x80000000u) | (a > m ? m : a);
    std::memcpy(&x, &u, 4);
    return x;
}
void convertPlain(const float* __restrict in, size_t n, int bits, uint8_t* __restrict out)
{
    constexpr uint32_t kOne = 0x3F800000u, k127_128 = 0x3F7E0000u;
    if (bits == 8)
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(int((clampMagnitude(in[i], k127_128, kOne) + 1.0f) * 128.0f));
    else if (bits == 16)
        for (size_t i = 0; i < n; ++i)
        {
            const int16_t v = int16_t(int(clampMagnitude(in[i], kOne, kOne) * 32767.0f));
            std::memcpy(out + 2 * i, &v, 2);
        }
    else if (bits == 24)
        for (size_t i = 0; i < n; ++i)
        {
            const int32_t v = int(clampMagnitude(in[i], kOne, kOne) * 8388607.0f);
            std::memcpy(out + 3 * i, &v, 4); // the next value overwrites the fourth byte
        }
    else
        std::memcpy(out, in, n * 4);
}

bool limitSave(const std::string& name, int bits)
{
    const std::vector<float>& in = Files::get().interleaved();
    const size_t b = size_t(bits / 8);
    // 2 MiB writes, as ours; the buffer is made once (+1: the 24-bit stores run one byte over).
    constexpr size_t kBlockValues = 512 * 1024;
    static std::unique_ptr<uint8_t[]> out(new uint8_t[kBlockValues * 4 + 1]);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    uint8_t header[44] = {'R', 'I', 'F', 'F'};
    bool ok = ::write(fd, header, sizeof header) == ssize_t(sizeof header);
    for (size_t done = 0; ok && done < in.size(); done += kBlockValues)
    {
        const size_t n = std::min(kBlockValues, in.size() - done);
        convertPlain(in.data() + done, n, bits, out.get());
        ok = ::write(fd, out.get(), n * b) == ssize_t(n * b);
    }
    return ::close(fd) == 0 && ok;
}

// A saved file read back with libsndfile, as floats.
bool readBack(const std::string& name, SF_INFO& info, std::vector<float>& values)
{
    info = SF_INFO{};
    SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    values.resize(size_t(info.frames) * size_t(info.channels));
    const bool ok = sf_readf_float(f, values.data(), info.frames) == info.frames;
    sf_close(f);
    return ok;
}

// Before timing: every writer's file holds what ours holds (float: the same bits; integers:
// within the steps given above), and the limit's data bytes are ours.
bool savesAgree(int bits)
{
    const Files& files = Files::get();
    const std::string ours = files.outPath("check_qv"), peer = files.outPath("check_sf"),
                      peerNoPeak = files.outPath("check_sf_nopeak"),
                      limit = files.outPath("check_limit");
    for (const std::string& p : {ours, peer, peerNoPeak, limit})
        std::remove(p.c_str());
    qv::WavFile32 w = saveSource();
    if (!w._saveWav(Files::wide(ours), bits) || !sndfileSave(peer, bits, true) ||
        !sndfileSave(peerNoPeak, bits, false) || !limitSave(limit, bits))
        return false;
    SF_INFO qi, si;
    std::vector<float> qv, sv;
    if (!readBack(ours, qi, qv))
        return false;
    // libsndfile rounds where we truncate, and scales by 127 at 8 bits where we shift.
    const float step = bits == 32  ? 0.0f
                       : bits == 8 ? std::ldexp(1.0f, -6) * 1.0001f
                                   : std::ldexp(1.0f, 1 - bits) * 1.0001f;
    for (const std::string& p : {peer, peerNoPeak})
    {
        if (!readBack(p, si, sv) || si.frames != qi.frames || si.channels != qi.channels ||
            si.samplerate != qi.samplerate || sv.size() != qv.size())
            return false;
        for (size_t i = 0; i < qv.size(); ++i)
            if (!(std::fabs(sv[i] - qv[i]) <= step))
                return false;
    }
    // The limit writes the same data bytes as ours.
    std::FILE* a = std::fopen(ours.c_str(), "rb");
    std::FILE* b = std::fopen(limit.c_str(), "rb");
    bool same = a != nullptr && b != nullptr;
    if (same)
    {
        std::vector<char> x(1 << 16), y(1 << 16);
        std::fseek(a, 44, SEEK_SET);
        std::fseek(b, 44, SEEK_SET);
        for (size_t n, m; same && (n = std::fread(x.data(), 1, x.size(), a)) > 0;)
        {
            m = std::fread(y.data(), 1, y.size(), b);
            same = n == m && std::memcmp(x.data(), y.data(), n) == 0;
        }
    }
    if (a)
        std::fclose(a);
    if (b)
        std::fclose(b);
    for (const std::string& p : {ours, peer, peerNoPeak, limit})
        std::remove(p.c_str());
    return same;
}

bool saveCheckedOnce(benchmark::State& state, int bits)
{
    static int verdict[33] = {};
    if (verdict[bits] == 0)
        verdict[bits] = savesAgree(bits) ? 1 : -1;
    if (verdict[bits] < 0)
        state.SkipWithError("the saved files differ");
    return verdict[bits] > 0;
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
    if (!saveCheckedOnce(state, bits))
        return;
    qv::WavFile32 w = saveSource();
    const std::string name = Files::get().outPath("qv");
    const std::wstring wname = Files::wide(name);
    for (auto _ : state)
    {
        removeUntimed(state, name);
        if (!w._saveWav(wname, bits))
            state.SkipWithError("save failed");
    }
    std::remove(name.c_str());
    setCounters(state, bits);
}

void WavSave_Sndfile(benchmark::State& state)
{
    const int bits = int(state.range(0));
    const bool peak = state.range(1) != 0;
    if (!saveCheckedOnce(state, bits))
        return;
    const std::string name = Files::get().outPath("sf");
    for (auto _ : state)
    {
        removeUntimed(state, name);
        if (!sndfileSave(name, bits, peak))
            state.SkipWithError("save failed");
    }
    std::remove(name.c_str());
    setCounters(state, bits);
}

void WavSave_Limit(benchmark::State& state)
{
    const int bits = int(state.range(0));
    if (!saveCheckedOnce(state, bits))
        return;
    const std::string name = Files::get().outPath("limit");
    for (auto _ : state)
    {
        removeUntimed(state, name);
        if (!limitSave(name, bits))
            state.SkipWithError("save failed");
    }
    std::remove(name.c_str());
    setCounters(state, bits);
}

// Registered peer next to peer: WavLoad/<encoding>/<reader>, WavSave/<encoding>/<writer>.
const bool kRegistered = []
{
    auto add = [](const std::string& name, void (*fn)(benchmark::State&), std::vector<int64_t> args)
    {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Args(args)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    for (int e = 0; e < int(std::size(kEncodings)); ++e)
    {
        const std::string prefix = std::string("WavLoad/") + kEncodings[e].name + "/";
        add(prefix + "QV", &WavLoad_QV, {e});
        add(prefix + "SndfilePerChannel/4096", &WavLoad_SndfilePerChannel, {e, 4096});
        add(prefix + "SndfilePerChannel/16384", &WavLoad_SndfilePerChannel, {e, 16384});
        add(prefix + "SndfileInterleaved", &WavLoad_SndfileInterleaved, {e});
        add(prefix + "Limit", &WavLoad_Limit, {e});
    }
    for (int bits : {8, 16, 24, 32})
    {
        const std::string prefix = std::string("WavSave/") +
                                   (bits == 32   ? "f32"
                                    : bits == 24 ? "s24"
                                    : bits == 16 ? "s16"
                                                 : "u8") +
                                   "/";
        add(prefix + "QV", &WavSave_QV, {bits});
        add(prefix + "Sndfile", &WavSave_Sndfile, {bits, 1});
        if (bits == 32)
            add(prefix + "SndfileNoPeak", &WavSave_Sndfile, {bits, 0});
        add(prefix + "Limit", &WavSave_Limit, {bits});
    }
    return true;
}();

} // namespace
