// WAV load and save, open to close: qv::WavFile32 against libsndfile on the same files, with the
// limit no reader or writer can beat measured in the same run.
//
// The files (5,760,000 values at 48 kHz: 120 s mono, 60 s stereo, 15 s of 8 channels; one per
// encoding and channel count) are written by libsndfile into a temporary directory (TMPDIR, so
// TMPDIR=/dev/shm measures tmpfs) when a benchmark first needs them and removed at exit; after
// the first read they are in the page cache, so the numbers compare decoding and copying, not
// the disk.
//
// Fairness: the peers write into uninitialised `new float[]` arrays, the peer's per-channel path
// de-interleaves with the channel count as a constant (so that the compiler vectorises it as
// far as it can), and before any timing each load's output is compared bit for bit with ours
// (a mismatch fails the benchmark). <k> is 1ch, 2ch or 8ch.
//   WavLoad/<enc>/<k>/QV                     _loadWav into per-channel arrays
//   WavLoad/<enc>/<k>/SndfilePerChannel/<B>  sf_readf_float in B-frame blocks, de-interleaved
//                                            into per-channel arrays (what a loader needs)
//   WavLoad/<enc>/<k>/SndfileInterleaved     sf_readf_float of the whole file into one array
//   WavLoad/<enc>/<k>/Limit                  read() of the file's bytes in 128 KiB blocks and
//                                            a vectorised conversion of each block's values
//                                            in file order straight into the per-channel
//                                            arrays, a contiguous run into each: the I/O, the
//                                            arithmetic and the stores, without the
//                                            de-interleave
// Saves go into a file that does not exist (removed untimed), from data prepared in advance.
// Each writer's file is read back before timing and compared with ours: the same rate,
// channels and frames, values equal for float and within one step at 16 and 24 bits, two at 8
// (libsndfile rounds where we truncate, and scales by 127 at 8 bits).
//   WavSave/<enc>/<k>/QV                 _saveWav from per-channel arrays (temporary file in the
//                                        destination's folder, renamed over it when complete)
//   WavSave/<enc>/<k>/Sndfile            from the same per-channel arrays as ours: interleaved
//                                        in 2 MiB blocks (the channel count a constant) and
//                                        sf_writef_float per block; for float with
//                                        libsndfile's default PEAK chunk (an extra pass)
//   WavSave/f32/<k>/SndfileNoPeak        the same with the PEAK chunk off
//   WavSave/<enc>/<k>/SndfileInterleaved sf_writef_float from an interleaved array prepared in
//   WavSave/f32/<k>/SndfileInterleavedNoPeak  advance: less work than a saver holding
//                                        per-channel arrays can do, kept as a reference
//   WavSave/<enc>/<k>/Limit              the same conversion done by a plain loop here over the
//                                        interleaved values (prepared in advance), and write()
//                                        of the same bytes in 2 MiB blocks into the new file
//                                        directly
// Counters: bytes_per_second is the file's data bytes, items_per_second the values.
//
// Allocator state: each load makes 23 MB of channel arrays. Whether glibc serves them from
// reused heap memory or from fresh pages (a page fault and a kernel zero-fill per 4 KiB) depends
// on its dynamic mmap threshold, i.e. on which benchmarks ran before. To make runs comparable the
// thresholds are pinned at start: by default large blocks are reused (the steady state of a
// long-running host); QV_BENCH_FRESH_PAGES=1 makes every large block fresh pages instead.
#include "WavFile32.h"

#include <benchmark/benchmark.h>
#include <map>
#include <sndfile.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr size_t kValues = 60 * 48000 * 2; // at every channel count
constexpr int kChannelCounts[] = {1, 2, 8};

size_t framesOf(int k)
{
    return kValues / size_t(k);
}

struct Encoding
{
    const char* name;
    int subtype;
    int bits;
    bool isFloat;
};
const Encoding kEncodings[] = {
    {"u8", SF_FORMAT_PCM_U8, 8, false},   {"s16", SF_FORMAT_PCM_16, 16, false},
    {"s24", SF_FORMAT_PCM_24, 24, false}, {"s32", SF_FORMAT_PCM_32, 32, false},
    {"f32", SF_FORMAT_FLOAT, 32, true},   {"f64", SF_FORMAT_DOUBLE, 64, true},
};

std::vector<float> signal(int k)
{
    std::vector<float> v(kValues);
    uint32_t seed = 1;
    for (size_t i = 0; i < v.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(int32_t(seed)) * 4.656612873077393e-10f;
        v[i] = 0.7f * std::sin(0.0131f * float(i / size_t(k))) + 0.2f * noise;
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
    // The file of an encoding and channel count, written when first asked for.
    std::string path(size_t encoding, int k)
    {
        const std::string p =
            dir_ + "/" + kEncodings[encoding].name + "_" + std::to_string(k) + "ch.wav";
        if (made_.insert(p).second)
        {
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = k;
            info.format = SF_FORMAT_WAV | kEncodings[encoding].subtype;
            SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
            const sf_count_t frames = sf_count_t(framesOf(k));
            if (f == nullptr || sf_writef_float(f, interleaved(k).data(), frames) != frames)
                std::abort();
            sf_close(f);
        }
        return p;
    }
    std::wstring wpath(size_t encoding, int k) { return wide(path(encoding, k)); }
    std::string outPath(const char* who) const { return dir_ + "/out_" + who + ".wav"; }
    static std::wstring wide(const std::string& p) { return std::wstring(p.begin(), p.end()); }
    const std::vector<float>& interleaved(int k)
    {
        std::vector<float>& v = interleaved_[k];
        if (v.empty())
            v = signal(k);
        return v;
    }

    ~Files()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    Files()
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
    }
    std::string dir_;
    std::set<std::string> made_;
    std::map<int, std::vector<float>> interleaved_;
};

void setCounters(benchmark::State& state, int bits)
{
    state.SetItemsProcessed(state.iterations() * int64_t(kValues));
    state.SetBytesProcessed(state.iterations() * int64_t(kValues) * (bits / 8));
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

// De-interleaves `got` frames of `block` into the arrays at `done`, the channel count K a
// constant (0: any count, read from the arrays).
template <size_t K>
void deinterleaveK(const float* block, size_t got, RawChannels& out, size_t done)
{
    const size_t k = K != 0 ? K : out.data.size();
    for (size_t c = 0; c < k; ++c)
    {
        float* __restrict d = out.data[c].get() + done;
        const float* __restrict s = block + c;
        for (size_t i = 0; i < got; ++i)
            d[i] = s[i * k];
    }
}
template <> void deinterleaveK<2>(const float* block, size_t got, RawChannels& out, size_t done)
{
    float* __restrict l = out.data[0].get() + done;
    float* __restrict r = out.data[1].get() + done;
    for (size_t i = 0; i < got; ++i)
    {
        l[i] = block[2 * i];
        r[i] = block[2 * i + 1];
    }
}

void deinterleave(const float* block, size_t got, RawChannels& out, size_t done)
{
    switch (out.data.size())
    {
    case 1:
        return deinterleaveK<1>(block, got, out, done);
    case 2:
        return deinterleaveK<2>(block, got, out, done);
    case 8:
        return deinterleaveK<8>(block, got, out, done);
    default:
        return deinterleaveK<0>(block, got, out, done);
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

// The limit's conversions: n values in file order into floats, as plain loops that vectorise
// (24 bits with one SSSE3 byte shuffle per four values, which the compiler does not find).
void convertToFloats(const Encoding& enc, const uint8_t* __restrict p, size_t n,
                     float* __restrict out);

#if defined(__x86_64__)
__attribute__((target("ssse3"))) void convertS24(const uint8_t* p, size_t n, float* out)
{
    const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128 scale = _mm_set1_ps(4.656612873077393e-10f);
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(x, spread)), scale));
    }
    for (; i < n; ++i)
    {
        uint32_t u;
        std::memcpy(&u, p + 3 * i, 4);
        out[i] = float(int32_t(u << 8)) * 4.656612873077393e-10f;
    }
}
#endif

void convertToFloats(const Encoding& enc, const uint8_t* __restrict p, size_t n,
                     float* __restrict out)
{
    if (enc.bits == 8)
        for (size_t i = 0; i < n; ++i)
            out[i] = float(int(p[i]) - 128) * 0.0078125f;
    else if (enc.bits == 16)
        for (size_t i = 0; i < n; ++i)
        {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            out[i] = float(v) * 3.0517578125e-05f;
        }
    else if (enc.bits == 24)
    {
#if defined(__x86_64__)
        convertS24(p, n, out);
#else
        for (size_t i = 0; i < n; ++i)
        {
            uint32_t u;
            std::memcpy(&u, p + 3 * i, 4);
            out[i] = float(int32_t(u << 8)) * 4.656612873077393e-10f;
        }
#endif
    }
    else if (enc.bits == 32 && !enc.isFloat)
        for (size_t i = 0; i < n; ++i)
        {
            int32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            out[i] = float(v) * 4.656612873077393e-10f;
        }
    else if (enc.bits == 32)
        std::memcpy(out, p, n * 4);
    else
        for (size_t i = 0; i < n; ++i)
        {
            double d;
            std::memcpy(&d, p + 8 * i, 8);
            out[i] = float(d);
        }
}

// The file's bytes read as a reader must read them, each value converted and stored into the
// per-channel arrays, without the de-interleave: the block's values are converted in file
// order, a contiguous run into each array in turn (so the values land in the wrong places).
// Every cost of a load but the de-interleave, with the arithmetic vectorised.
bool limitLoad(const std::string& name, const Encoding& enc, int k,
               std::unique_ptr<RawChannels>& out)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t b = size_t(enc.bits / 8), frameBytes = size_t(k) * b, frames = framesOf(k);
    const size_t kBlock = 128 * 1024 / frameBytes * frameBytes; // whole frames, as ours
    out = std::make_unique<RawChannels>(size_t(k), frames);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBlock + 4]);
    size_t done = 0, total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.get(), kBlock)) > 0;)
    {
        total += size_t(got);
        const size_t n = std::min(frames - done, size_t(got) / frameBytes);
        for (int c = 0; c < k; ++c)
            convertToFloats(enc, buffer.get() + size_t(c) * n * b, n,
                            out->data[size_t(c)].get() + done);
        done += n;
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
bool peerMatchesQv(size_t e, int k)
{
    const size_t frames = framesOf(k);
    qv::WavFile32 w;
    if (!w._loadWav(Files::get().wpath(e, k)) || w.channelCount != k || w.frameCount != int(frames))
        return false;
    std::unique_ptr<RawChannels> per;
    if (!sndfilePerChannel(Files::get().path(e, k), 4096, per))
        return false;
    std::unique_ptr<float[]> all;
    size_t values = 0;
    if (!sndfileInterleaved(Files::get().path(e, k), all, values) || values != kValues)
        return false;
    for (size_t c = 0; c < size_t(k); ++c)
    {
        if (!sameBits(w.channels[c].data(), per->data[c].get(), frames))
            return false;
        for (size_t i = 0; i < frames; ++i)
            if (!sameBits(&w.channels[c][i], &all[i * size_t(k) + c], 1))
                return false;
    }
    return true;
}

bool checkedOnce(benchmark::State& state, size_t e, int k)
{
    static std::map<std::pair<size_t, int>, bool> verdict;
    const auto key = std::make_pair(e, k);
    if (verdict.count(key) == 0)
        verdict[key] = peerMatchesQv(e, k);
    if (!verdict[key])
        state.SkipWithError("libsndfile and qv::WavFile32 decode differently");
    return verdict[key];
}

void WavLoad_QV(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const int k = int(state.range(1));
    const std::wstring name = Files::get().wpath(e, k);
    if (!checkedOnce(state, e, k))
        return;
    for (auto _ : state)
    {
        qv::WavFile32 w;
        if (!w._loadWav(name) || w.frameCount != int(framesOf(k)))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(w.channels[0].data());
    }
    setCounters(state, kEncodings[e].bits);
}

void WavLoad_SndfilePerChannel(benchmark::State& state)
{
    const size_t e = size_t(state.range(0));
    const int k = int(state.range(1));
    const sf_count_t block = state.range(2);
    const std::string name = Files::get().path(e, k);
    if (!checkedOnce(state, e, k))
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
    const int k = int(state.range(1));
    const std::string name = Files::get().path(e, k);
    if (!checkedOnce(state, e, k))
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
    const int k = int(state.range(1));
    const std::string name = Files::get().path(e, k);
    for (auto _ : state)
    {
        std::unique_ptr<RawChannels> out;
        if (!limitLoad(name, kEncodings[e], k, out))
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

const qv::WavFile32& saveSource(int k)
{
    static std::map<int, qv::WavFile32> sources;
    qv::WavFile32& w = sources[k];
    if (w.channelCount == 0)
    {
        const std::vector<float>& all = Files::get().interleaved(k);
        const size_t frames = framesOf(k);
        w.sampleRate = kRate;
        std::vector<float> c(frames);
        for (int ch = 0; ch < k; ++ch)
        {
            for (size_t i = 0; i < frames; ++i)
                c[i] = all[i * size_t(k) + size_t(ch)];
            w.setChannel(ch, int(frames), c.data());
        }
    }
    return w;
}

// Interleaves `frames` frames of the arrays from frame `first` into `block`, the channel count
// K a constant (0: any count).
template <size_t K>
void interleaveK(const std::vector<const float*>& in, size_t first, size_t frames, float* block)
{
    const size_t k = K != 0 ? K : in.size();
    for (size_t c = 0; c < k; ++c)
    {
        const float* __restrict s = in[c] + first;
        float* __restrict d = block + c;
        for (size_t i = 0; i < frames; ++i)
            d[i * k] = s[i];
    }
}
template <>
void interleaveK<2>(const std::vector<const float*>& in, size_t first, size_t frames, float* block)
{
    const float* __restrict l = in[0] + first;
    const float* __restrict r = in[1] + first;
    float* __restrict d = block;
    for (size_t i = 0; i < frames; ++i)
    {
        d[2 * i] = l[i];
        d[2 * i + 1] = r[i];
    }
}

void interleave(const std::vector<const float*>& in, size_t first, size_t frames, float* block)
{
    switch (in.size())
    {
    case 1:
        return interleaveK<1>(in, first, frames, block);
    case 2:
        return interleaveK<2>(in, first, frames, block);
    case 8:
        return interleaveK<8>(in, first, frames, block);
    default:
        return interleaveK<0>(in, first, frames, block);
    }
}

// What the peer saves from: the savers' per-channel arrays (interleaved by the peer's caller in
// 2 MiB blocks, our writer's buffer size, inside the timed save), or an interleaved array
// prepared in advance.
enum class PeerSource
{
    Channels,
    Interleaved
};

bool sndfileSave(const std::string& name, int bits, int k, bool peak, PeerSource from)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = k;
    info.format = SF_FORMAT_WAV | saveSubtype(bits);
    SNDFILE* f = sf_open(name.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    if (!peak)
        sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    bool ok = true;
    const size_t frames = framesOf(k);
    if (from == PeerSource::Interleaved)
        ok = sf_writef_float(f, Files::get().interleaved(k).data(), sf_count_t(frames)) ==
             sf_count_t(frames);
    else
    {
        std::vector<const float*> in;
        for (const auto& c : saveSource(k).channels)
            in.push_back(c.data());
        const size_t blockFrames = 2 * 1024 * 1024 / (size_t(k) * sizeof(float));
        std::unique_ptr<float[]> block(new float[blockFrames * size_t(k)]); // not zero-filled
        for (size_t done = 0; ok && done < frames; done += blockFrames)
        {
            const size_t n = std::min(blockFrames, frames - done);
            interleave(in, done, n, block.get());
            ok = sf_writef_float(f, block.get(), sf_count_t(n)) == sf_count_t(n);
        }
    }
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
        // The arithmetic in a loop of its own (it vectorises), then the 3-byte stores, each
        // 4 bytes wide with the fourth overwritten by the next value.
        for (size_t v0 = 0; v0 < n; v0 += 2048)
        {
            int32_t tmp[2048];
            const size_t m = std::min<size_t>(2048, n - v0);
            for (size_t i = 0; i < m; ++i)
                tmp[i] = int(clampMagnitude(in[v0 + i], kOne, kOne) * 8388607.0f);
            for (size_t i = 0; i < m; ++i)
                std::memcpy(out + 3 * (v0 + i), &tmp[i], 4);
        }
    else
        std::memcpy(out, in, n * 4);
}

bool limitSave(const std::string& name, int bits, int k)
{
    const std::vector<float>& in = Files::get().interleaved(k);
    const size_t b = size_t(bits / 8);
    // 2 MiB writes at every depth, as ours; the buffer is made once (+1: the 24-bit stores run
    // one byte over).
    const size_t kBlockValues = 2 * 1024 * 1024 / b;
    static std::unique_ptr<uint8_t[]> out(new uint8_t[2 * 1024 * 1024 + 1]);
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
bool savesAgree(int bits, int k)
{
    const Files& files = Files::get();
    const std::string ours = files.outPath("check_qv"), limit = files.outPath("check_limit");
    std::vector<std::string> peers;
    std::remove(ours.c_str());
    std::remove(limit.c_str());
    qv::WavFile32 w = saveSource(k);
    if (!w._saveWav(Files::wide(ours), bits) || !limitSave(limit, bits, k))
        return false;
    for (PeerSource from : {PeerSource::Channels, PeerSource::Interleaved})
        for (bool peak : {true, false})
        {
            peers.push_back(files.outPath(("check_sf" + std::to_string(peers.size())).c_str()));
            std::remove(peers.back().c_str());
            if (!sndfileSave(peers.back(), bits, k, peak, from))
                return false;
        }
    SF_INFO qi, si;
    std::vector<float> qv, sv;
    if (!readBack(ours, qi, qv))
        return false;
    // libsndfile rounds where we truncate, and scales by 127 at 8 bits where we shift.
    const float step = bits == 32  ? 0.0f
                       : bits == 8 ? std::ldexp(1.0f, -6) * 1.0001f
                                   : std::ldexp(1.0f, 1 - bits) * 1.0001f;
    for (const std::string& p : peers)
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
    peers.push_back(ours);
    peers.push_back(limit);
    for (const std::string& p : peers)
        std::remove(p.c_str());
    return same;
}

bool saveCheckedOnce(benchmark::State& state, int bits, int k)
{
    static std::map<std::pair<int, int>, bool> verdict;
    const auto key = std::make_pair(bits, k);
    if (verdict.count(key) == 0)
        verdict[key] = savesAgree(bits, k);
    if (!verdict[key])
        state.SkipWithError("the saved files differ");
    return verdict[key];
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
    const int k = int(state.range(1));
    if (!saveCheckedOnce(state, bits, k))
        return;
    qv::WavFile32 w = saveSource(k);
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
    const int k = int(state.range(1));
    const bool peak = state.range(2) != 0;
    const PeerSource from = state.range(3) != 0 ? PeerSource::Interleaved : PeerSource::Channels;
    if (!saveCheckedOnce(state, bits, k))
        return;
    const std::string name = Files::get().outPath("sf");
    for (auto _ : state)
    {
        removeUntimed(state, name);
        if (!sndfileSave(name, bits, k, peak, from))
            state.SkipWithError("save failed");
    }
    std::remove(name.c_str());
    setCounters(state, bits);
}

void WavSave_Limit(benchmark::State& state)
{
    const int bits = int(state.range(0));
    const int k = int(state.range(1));
    if (!saveCheckedOnce(state, bits, k))
        return;
    const std::string name = Files::get().outPath("limit");
    for (auto _ : state)
    {
        removeUntimed(state, name);
        if (!limitSave(name, bits, k))
            state.SkipWithError("save failed");
    }
    std::remove(name.c_str());
    setCounters(state, bits);
}

// Registered peer next to peer: WavLoad/<encoding>/<k>/<reader>, WavSave/<encoding>/<k>/<writer>.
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
        for (int k : kChannelCounts)
        {
            const std::string prefix =
                std::string("WavLoad/") + kEncodings[e].name + "/" + std::to_string(k) + "ch/";
            add(prefix + "QV", &WavLoad_QV, {e, k});
            add(prefix + "SndfilePerChannel/4096", &WavLoad_SndfilePerChannel, {e, k, 4096});
            add(prefix + "SndfilePerChannel/16384", &WavLoad_SndfilePerChannel, {e, k, 16384});
            add(prefix + "SndfileInterleaved", &WavLoad_SndfileInterleaved, {e, k});
            add(prefix + "Limit", &WavLoad_Limit, {e, k});
        }
    for (int bits : {8, 16, 24, 32})
        for (int k : kChannelCounts)
        {
            const std::string prefix = std::string("WavSave/") +
                                       (bits == 32   ? "f32"
                                        : bits == 24 ? "s24"
                                        : bits == 16 ? "s16"
                                                     : "u8") +
                                       "/" + std::to_string(k) + "ch/";
            add(prefix + "QV", &WavSave_QV, {bits, k});
            // Interleaved: the peer handed an interleaved array prepared in advance (no work a
            // saver holding per-channel arrays could skip); PEAK matters only for float.
            for (int interleaved : {0, 1})
            {
                const std::string peer = prefix + (interleaved ? "SndfileInterleaved" : "Sndfile");
                add(peer, &WavSave_Sndfile, {bits, k, 1, interleaved});
                if (bits == 32)
                    add(peer + "NoPeak", &WavSave_Sndfile, {bits, k, 0, interleaved});
            }
            add(prefix + "Limit", &WavSave_Limit, {bits, k});
        }
    return true;
}();

} // namespace
