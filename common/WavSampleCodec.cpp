// The WAV sample codec (see WavSampleCodec.h): file values to per-channel floats and back.
//
// Decoding works a block at a time. Mono and stereo walk each channel of the interleaved block
// with a constant stride (so that the loops vectorise; 24 bits through a vector path into a
// small float run in file order first); more channels convert a run in file order and split it
// into the channels in one pass (see appendFrames). Encoding interleaves into the caller's
// block: mono and stereo with a constant stride (float stereo with SSE2 unpacks), more
// channels through a float run interleaved in one pass and converted in file order, 24 bits
// through int32 values stored with overlapping 4-byte stores. Built at -O3 (CMakeLists.txt):
// the loops vectorise there only, with the same result bit for bit.
#include "WavSampleCodec.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#include <xmmintrin.h>
#endif

namespace qv
{

namespace
{

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QV_WAV_LITTLE_ENDIAN 1
#else
#define QV_WAV_LITTLE_ENDIAN 0
#endif

// ---- file values to floats ------------------------------------------------------------------

struct ReadU8
{
    static constexpr size_t bytes = 1;
    static float get(const uint8_t* p) { return float(int(p[0]) - 128) * 0.0078125f; }
};
struct ReadS16
{
    static constexpr size_t bytes = 2;
    static float get(const uint8_t* p) { return float(int16_t(readLE16(p))) * 3.0517578125e-05f; }
};
// Reads 4 bytes and drops the fourth: the block buffer keeps kWavCodecSlack bytes after its data.
// The value lands in the top 24 bits of an int32 (exact as a float), so * 2^-31 is exactly the
// sign-extended value * 2^-23.
struct ReadS24
{
    static constexpr size_t bytes = 3;
    static float get(const uint8_t* p)
    {
        return float(int32_t(readLE32(p) << 8)) * 4.656612873077393e-10f;
    }
};
struct ReadS32
{
    static constexpr size_t bytes = 4;
    static float get(const uint8_t* p)
    {
        return float(int32_t(readLE32(p))) * 4.656612873077393e-10f;
    }
};
struct ReadF32
{
    static constexpr size_t bytes = 4;
    static float get(const uint8_t* p)
    {
        const uint32_t u = readLE32(p);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
};
struct ReadF64
{
    static constexpr size_t bytes = 8;
    static float get(const uint8_t* p)
    {
        const uint64_t u = readLE64(p);
        double d;
        std::memcpy(&d, &u, 8);
        return static_cast<float>(d);
    }
};

// Walks one channel of an interleaved block, converting as it goes. Appending a range of these
// to a vector with reserved capacity constructs the floats in place: no zero-fill first.
template <class R, size_t Stride> class ChannelReader
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = float;
    using difference_type = std::ptrdiff_t;
    using pointer = const float*;
    using reference = float;

    ChannelReader(const uint8_t* p, size_t stride) : p_(p), stride_(Stride ? Stride : stride) {}
    float operator*() const { return R::get(p_); }
    float operator[](difference_type n) const { return R::get(p_ + n * difference_type(step())); }
    ChannelReader& operator++()
    {
        p_ += step();
        return *this;
    }
    ChannelReader operator++(int)
    {
        ChannelReader t = *this;
        ++*this;
        return t;
    }
    ChannelReader& operator--()
    {
        p_ -= step();
        return *this;
    }
    ChannelReader& operator+=(difference_type n)
    {
        p_ += n * difference_type(step());
        return *this;
    }
    ChannelReader operator+(difference_type n) const
    {
        ChannelReader t = *this;
        return t += n;
    }
    difference_type operator-(const ChannelReader& o) const
    {
        return (p_ - o.p_) / difference_type(step());
    }
    bool operator==(const ChannelReader& o) const { return p_ == o.p_; }
    bool operator!=(const ChannelReader& o) const { return p_ != o.p_; }
    bool operator<(const ChannelReader& o) const { return p_ < o.p_; }

private:
    size_t step() const { return Stride ? Stride : stride_; }
    const uint8_t* p_;
    size_t stride_;
};

// 24-bit values in file order into floats, n of them from src (readable for 3 * n + 4 bytes:
// the block keeps kWavCodecSlack spare ones). Three paths that give the bits of ReadS24: each value
// is placed in the top 24 bits of an int32 as ReadS24 places it, and the conversion of such an
// int32 to float and the scaling by 2^-31 are exact however wide the vector.
//   portable: ReadS24 value by value; every architecture, and the tail of the others;
//   SSE2:     four values per group, each moved to its lane by a byte shift and a mask (every
//             x86-64 has SSE2);
//   SSSE3:    four values per group with one byte shuffle; chosen at run time where the
//             processor has it (the bundle's baseline is x86-64 without it). Measured on a
//             60 s stereo load: 3.95 ms against 4.78 for the scalar conversion.
void s24Portable(const uint8_t* src, size_t first, size_t n, float* __restrict dst)
{
    for (size_t i = first; i < n; ++i)
        dst[i] = ReadS24::get(src + 3 * i);
}

#if defined(__x86_64__) || defined(__SSE2__)
constexpr float kS24Scale = 4.656612873077393e-10f; // 2^-31, as ReadS24

void s24Sse2(const uint8_t* src, size_t n, float* __restrict dst)
{
    const __m128 scale = _mm_set1_ps(kS24Scale);
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        // Value j sits at bytes 3j .. 3j + 2 and belongs at bytes 4j + 1 .. 4j + 3: the
        // register shifted by j + 1 bytes, masked to lane j.
        const __m128i v = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_slli_si128(x, 1), _mm_set_epi32(0, 0, 0, -256)),
                         _mm_and_si128(_mm_slli_si128(x, 2), _mm_set_epi32(0, 0, -256, 0))),
            _mm_or_si128(_mm_and_si128(_mm_slli_si128(x, 3), _mm_set_epi32(0, -256, 0, 0)),
                         _mm_and_si128(_mm_slli_si128(x, 4), _mm_set_epi32(-256, 0, 0, 0))));
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
    }
    s24Portable(src, i, n, dst);
}

__attribute__((target("ssse3"))) void s24Ssse3(const uint8_t* src, size_t n, float* __restrict dst)
{
    const __m128 scale = _mm_set1_ps(kS24Scale);
    // Lane j takes bytes 3j .. 3j + 2 into its top three bytes; -1 zeroes the low byte.
    const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(x, spread)), scale));
    }
    s24Portable(src, i, n, dst);
}
#endif

void s24PortableAll(const uint8_t* src, size_t n, float* __restrict dst)
{
    s24Portable(src, 0, n, dst);
}

using S24Fn = void (*)(const uint8_t*, size_t, float*);

S24Fn s24For(WavS24Path path)
{
    switch (path)
    {
    case WavS24Path::Portable:
        return &s24PortableAll;
#if defined(__x86_64__) || defined(__SSE2__)
    case WavS24Path::Sse2:
        return &s24Sse2;
    case WavS24Path::Ssse3:
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") ? &s24Ssse3 : nullptr;
#else
    case WavS24Path::Sse2:
    case WavS24Path::Ssse3:
        break;
#endif
    }
    return nullptr;
}

#if defined(__x86_64__) || defined(__SSE2__)
// The fastest path this processor has, chosen once.
S24Fn s24Best()
{
    static const S24Fn best =
        s24For(WavS24Path::Ssse3) != nullptr ? s24For(WavS24Path::Ssse3) : &s24Sse2;
    return best;
}
#endif

// Appends `frames` frames of a block to the channel arrays (capacity reserved), channel by
// channel over the cached block, through a converting iterator: the arrays are written once,
// in order, never zero-filled. Mono and stereo get a constant stride, so that the loops
// vectorise. (Measured for mono and stereo against converting the block into a small
// per-channel staging array in one pass and appending the runs: that was slower at every depth
// but 24 bits, the extra copy costing more than the second strided pass saves.)
template <class R>
void appendEach(const uint8_t* src, size_t frames, std::vector<std::vector<float>>& chans)
{
    constexpr size_t B = R::bytes;
    const size_t k = chans.size();
    if (k == 1)
        chans[0].insert(chans[0].end(), ChannelReader<R, B>(src, 0),
                        ChannelReader<R, B>(src + frames * B, 0));
    else if (k == 2)
        for (size_t c = 0; c < 2; ++c)
            chans[c].insert(chans[c].end(), ChannelReader<R, 2 * B>(src + c * B, 0),
                            ChannelReader<R, 2 * B>(src + c * B + frames * 2 * B, 0));
    else
        for (size_t c = 0; c < k; ++c)
            chans[c].insert(chans[c].end(), ChannelReader<R, 0>(src + c * B, k * B),
                            ChannelReader<R, 0>(src + c * B + frames * k * B, k * B));
}

template <class R>
void appendBlock(const uint8_t* src, size_t frames, std::vector<std::vector<float>>& chans)
{
    appendEach<R>(src, frames, chans);
}

#if defined(__x86_64__) || defined(__SSE2__)
// 24 bits, mono and stereo: the values are converted by the vector path into a small float run
// in file order (in the first-level cache), which is then appended as 32-bit float data would
// be.
constexpr size_t kS24StageValues = 2048;

template <>
void appendBlock<ReadS24>(const uint8_t* src, size_t frames, std::vector<std::vector<float>>& chans)
{
    const size_t k = chans.size();
    if (k > 2)
    {
        appendEach<ReadS24>(src, frames, chans);
        return;
    }
    alignas(16) float stage[kS24StageValues];
    const size_t chunk = kS24StageValues / k;
    for (size_t f0 = 0; f0 < frames; f0 += chunk)
    {
        const size_t n = std::min(chunk, frames - f0);
        s24Best()(src + f0 * k * 3, n * k, stage);
        appendEach<ReadF32>(reinterpret_cast<const uint8_t*>(stage), n, chans);
    }
}
#endif

// The same walk into plain arrays, one pass per channel: the decode of frames wider than the
// staging run below.
template <class R>
void decodeEach(const uint8_t* src, size_t frames, size_t k, float* const* dst, size_t at)
{
    constexpr size_t B = R::bytes;
    for (size_t c = 0; c < k; ++c)
        std::copy(ChannelReader<R, 0>(src + c * B, k * B),
                  ChannelReader<R, 0>(src + c * B + frames * k * B, k * B), dst[c] + at);
}

// n values in file order into floats: one contiguous loop, which vectorises.
template <class R>
void valuesToFloats(const uint8_t* __restrict src, size_t n, float* __restrict dst)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = R::get(src + i * R::bytes);
}
#if defined(__x86_64__) || defined(__SSE2__)
template <>
void valuesToFloats<ReadS24>(const uint8_t* __restrict src, size_t n, float* __restrict dst)
{
    s24Best()(src, n, dst);
}
#endif

// Frames of k floats as the machine stores them (src of any alignment) into dst[c][at ..):
// the de-interleave, one pass over the frames. Stereo splits four frames per pair of shuffles
// and channel counts that are a multiple of four transpose four-by-four blocks (SSE2); other
// counts, and what is left, go value by value.
void splitFloats(const uint8_t* src, size_t frames, size_t k, float* const* dst, size_t at)
{
    size_t i = 0;
#if defined(__x86_64__) || defined(__SSE2__)
    const auto* s = reinterpret_cast<const float*>(src); // read with unaligned loads only
    if (k == 2)
    {
        float* __restrict l = dst[0] + at;
        float* __restrict r = dst[1] + at;
        for (; i + 4 <= frames; i += 4)
        {
            const __m128 a = _mm_loadu_ps(s + 2 * i), b = _mm_loadu_ps(s + 2 * i + 4);
            _mm_storeu_ps(l + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(r + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    else if (k % 4 == 0)
        for (; i + 4 <= frames; i += 4)
            for (size_t c = 0; c < k; c += 4)
            {
                const float* f = s + i * k + c;
                __m128 r0 = _mm_loadu_ps(f), r1 = _mm_loadu_ps(f + k);
                __m128 r2 = _mm_loadu_ps(f + 2 * k), r3 = _mm_loadu_ps(f + 3 * k);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(dst[c] + at + i, r0);
                _mm_storeu_ps(dst[c + 1] + at + i, r1);
                _mm_storeu_ps(dst[c + 2] + at + i, r2);
                _mm_storeu_ps(dst[c + 3] + at + i, r3);
            }
#endif
    for (size_t c = 0; c < k; ++c)
    {
        float* __restrict d = dst[c] + at;
        for (size_t j = i; j < frames; ++j)
            std::memcpy(d + j, src + (j * k + c) * 4, 4);
    }
}

// Converting and de-interleaving in one go does not vectorise; converting a run of the block in
// file order first (in the first-level cache) and splitting the run does.
constexpr size_t kStageValues = 2048;

#if defined(__x86_64__) || defined(__SSE2__)
// Four consecutive values from p as floats, each lane with the bits of R::get (the conversions
// of small integers and the products are exact or rounded as the scalar ones are); for the
// formats whose frames of four or more channels are converted as they are transposed.
struct Rows4
{
    static __m128 get(ReadU8, const uint8_t* p)
    {
        int32_t four;
        std::memcpy(&four, p, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i b =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
        return _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(b, _mm_set1_epi32(128))),
                          _mm_set1_ps(0.0078125f));
    }
    static __m128 get(ReadS16, const uint8_t* p)
    {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i v = _mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(), x), 16);
        return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(3.0517578125e-05f));
    }
    static __m128 get(ReadS32, const uint8_t* p)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(4.656612873077393e-10f));
    }
    static __m128 get(ReadF64, const uint8_t* p)
    {
        const auto* d = reinterpret_cast<const double*>(p); // unaligned loads only
        return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(d)), _mm_cvtpd_ps(_mm_loadu_pd(d + 2)));
    }
};
template <class R> constexpr bool kConvertsInRows = false;
template <> constexpr bool kConvertsInRows<ReadU8> = true;
template <> constexpr bool kConvertsInRows<ReadS16> = true;
template <> constexpr bool kConvertsInRows<ReadS32> = true;
template <> constexpr bool kConvertsInRows<ReadF64> = true;

// `frames` frames of k channels (a multiple of four) into dst[c][at ..), four values of a frame
// converted at a time and four frames transposed: the de-interleave and the conversion in one
// pass, without a staging run.
template <class R>
void splitConverting(const uint8_t* src, size_t frames, size_t k, float* const* dst, size_t at)
{
    constexpr size_t B = R::bytes;
    size_t i = 0;
    for (; i + 4 <= frames; i += 4)
        for (size_t c = 0; c < k; c += 4)
        {
            const uint8_t* f = src + (i * k + c) * B;
            __m128 r0 = Rows4::get(R(), f), r1 = Rows4::get(R(), f + k * B);
            __m128 r2 = Rows4::get(R(), f + 2 * k * B), r3 = Rows4::get(R(), f + 3 * k * B);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(dst[c] + at + i, r0);
            _mm_storeu_ps(dst[c + 1] + at + i, r1);
            _mm_storeu_ps(dst[c + 2] + at + i, r2);
            _mm_storeu_ps(dst[c + 3] + at + i, r3);
        }
    for (size_t c = 0; c < k; ++c)
        for (size_t j = i; j < frames; ++j)
            dst[c][at + j] = R::get(src + (j * k + c) * B);
}
#endif

// `frames` frames of k channels into dst[c][at ..), converted by R: mono converts straight
// into place, counts that are a multiple of four of the formats above as they transpose, other
// counts through the staging run, frames wider than the run channel by channel.
template <class R>
void decodeFrames(const uint8_t* src, size_t frames, size_t k, float* const* dst, size_t at)
{
    if (k == 1)
        return valuesToFloats<R>(src, frames, dst[0] + at);
    if (k > kStageValues)
        return decodeEach<R>(src, frames, k, dst, at);
#if defined(__x86_64__) || defined(__SSE2__)
    if constexpr (kConvertsInRows<R>)
        if (k % 4 == 0)
            return splitConverting<R>(src, frames, k, dst, at);
#endif
    alignas(16) float stage[kStageValues];
    const size_t chunk = kStageValues / k;
    for (size_t f0 = 0; f0 < frames; f0 += chunk)
    {
        const size_t n = std::min(chunk, frames - f0);
        valuesToFloats<R>(src + f0 * k * R::bytes, n * k, stage);
        splitFloats(reinterpret_cast<const uint8_t*>(stage), n, k, dst, at + f0);
    }
}
#if QV_WAV_LITTLE_ENDIAN
// Float data is already the machine's floats: split straight from the block.
template <>
void decodeFrames<ReadF32>(const uint8_t* src, size_t frames, size_t k, float* const* dst,
                           size_t at)
{
    if (k == 1)
        std::memcpy(dst[0] + at, src, frames * 4);
    else
        splitFloats(src, frames, k, dst, at);
}
#endif

// Appending: the arrays are std::vector<float> with reserved room, written once, so each can
// only be appended to, one channel at a time, or grown first (its new room zero-filled) and
// written in place.
//   mono:    through the converting iterator, one pass, no zeros;
//   stereo:  one converting pass per channel over a piece of the block small enough to stay in
//            the first-level cache, so that the second pass reads it from there (2 KiB pieces
//            measured faster than 32 KiB ones);
//   more:    u8, s32, f32 and f64: the arrays grow by a run's worth at a time, just before the
//            run is decoded into them (see decodeFrames), so that the zeros of the growth are
//            overwritten while still in the first-level cache; s16 and s24, and more than 64
//            channels: one converting pass per channel over the block, which measured as fast
//            or faster for them; u8 at exactly 8 channels: one pass per channel with the stride
//            a constant over 8 KiB pieces, like stereo (7-13 % faster than the transposing path
//            there, slower for the other formats). Staging one run per channel and appending
//            the runs as copies (no zeros) measured slower than growing in place.
constexpr size_t kStereoPieceBytes = 2 * 1024;
constexpr size_t kGroupChannels = 64;
constexpr size_t kGrowValues = 8192;
constexpr size_t kU8OctetPieceFrames = 1024;

template <class R> constexpr bool kGrowsInPlace = true;
template <> constexpr bool kGrowsInPlace<ReadS16> = false;
template <> constexpr bool kGrowsInPlace<ReadS24> = false;

template <class R>
void appendFrames(const uint8_t* src, size_t frames, std::vector<std::vector<float>>& chans)
{
    constexpr size_t B = R::bytes;
    const size_t k = chans.size();
    if (k == 2)
    {
        const size_t piece = kStereoPieceBytes / (2 * B);
        for (size_t f0 = 0; f0 < frames; f0 += piece)
            appendBlock<R>(src + f0 * 2 * B, std::min(piece, frames - f0), chans);
        return;
    }
    if constexpr (std::is_same<R, ReadU8>::value)
        if (k == 8)
        {
            for (size_t f0 = 0; f0 < frames; f0 += kU8OctetPieceFrames)
            {
                const size_t n = std::min(kU8OctetPieceFrames, frames - f0);
                const uint8_t* p = src + f0 * 8;
                for (size_t c = 0; c < 8; ++c)
                    chans[c].insert(chans[c].end(), ChannelReader<R, 8>(p + c, 0),
                                    ChannelReader<R, 8>(p + c + n * 8, 0));
            }
            return;
        }
    if (k == 1 || k > kGroupChannels || !kGrowsInPlace<R>)
        return appendBlock<R>(src, frames, chans);
    float* dst[kGroupChannels];
    const size_t step = kGrowValues / k;
    for (size_t f0 = 0; f0 < frames; f0 += step)
    {
        const size_t n = std::min(step, frames - f0);
        for (size_t c = 0; c < k; ++c)
        {
            const size_t at = chans[c].size();
            chans[c].resize(at + n);
            dst[c] = chans[c].data() + at;
        }
        decodeFrames<R>(src + f0 * k * B, n, k, dst, 0);
    }
}

// ---- floats to file values ------------------------------------------------------------------

// Limits x to [-negMax, posMax] (magnitudes given as float bit patterns); NaN becomes 0.
// Done on the bit pattern: for floats of one sign, integer order is magnitude order, and integer
// selects vectorise where float compares would not (they may trap, so the compiler keeps them
// as branches).
constexpr uint32_t kBitsOne = 0x3F800000u;     // 1.0f
constexpr uint32_t kBits127_128 = 0x3F7E0000u; // 0.9921875f
inline float limit(float x, uint32_t posMax, uint32_t negMax)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    const uint32_t sign = u & 0x80000000u;
    uint32_t a = u & 0x7FFFFFFFu;
    a = a > 0x7F800000u ? 0u : a; // NaN
    const uint32_t m = sign != 0 ? negMax : posMax;
    a = a > m ? m : a;
    u = sign | a;
    std::memcpy(&x, &u, 4);
    return x;
}

struct WriteU8
{
    static constexpr size_t bytes = 1;
    static void put(uint8_t* p, float x)
    {
        p[0] = static_cast<uint8_t>(int((limit(x, kBits127_128, kBitsOne) + 1.0f) * 128.0f));
    }
};
struct WriteS16
{
    static constexpr size_t bytes = 2;
    static void put(uint8_t* p, float x)
    {
        const int16_t v = static_cast<int16_t>(int(limit(x, kBitsOne, kBitsOne) * 32767.0f));
#if QV_WAV_LITTLE_ENDIAN
        std::memcpy(p, &v, 2);
#else
        writeLE16(p, static_cast<uint16_t>(v));
#endif
    }
};
struct WriteS24 // see encodeBlock<WriteS24>
{
    static constexpr size_t bytes = 3;
    static int32_t value(float x) { return int(limit(x, kBitsOne, kBitsOne) * 8388607.0f); }
};
struct WriteF32
{
    static constexpr size_t bytes = 4;
    static void put(uint8_t* p, float x)
    {
#if QV_WAV_LITTLE_ENDIAN
        std::memcpy(p, &x, 4);
#else
        uint32_t u;
        std::memcpy(&u, &x, 4);
        writeLE32(p, u);
#endif
    }
};

// Frames first .. frames - 1 of two channels, interleaved into dst: the portable loop, and the
// tail of the vector version below.
template <class W>
void stereoPutLoop(const float* __restrict l, const float* __restrict r, size_t first,
                   size_t frames, uint8_t* __restrict dst)
{
    constexpr size_t B = W::bytes;
    for (size_t i = first; i < frames; ++i)
    {
        W::put(dst + i * 2 * B, l[i]);
        W::put(dst + i * 2 * B + B, r[i]);
    }
}
template <class W>
void encodeStereo(const float* __restrict l, const float* __restrict r, size_t frames,
                  uint8_t* __restrict dst)
{
    stereoPutLoop<W>(l, r, 0, frames, dst);
}

#if defined(__x86_64__) || defined(__SSE2__)
// Float stereo is all interleaving: four frames per pair of unpacks (SSE2, every x86-64 has it;
// x86 is little-endian, the file's order).
template <>
void encodeStereo<WriteF32>(const float* __restrict l, const float* __restrict r, size_t frames,
                            uint8_t* __restrict dst)
{
    auto* d = reinterpret_cast<float*>(dst); // any alignment: unaligned stores
    size_t i = 0;
    for (; i + 4 <= frames; i += 4)
    {
        const __m128 a = _mm_loadu_ps(l + i), b = _mm_loadu_ps(r + i);
        _mm_storeu_ps(d + 2 * i, _mm_unpacklo_ps(a, b));
        _mm_storeu_ps(d + 2 * i + 4, _mm_unpackhi_ps(a, b));
    }
    stereoPutLoop<WriteF32>(l, r, i, frames, dst);
}
#endif

// Interleaves in[c][first .. first + frames) for k channels into floats as the machine stores
// them, in file order at dst (any alignment): channel counts that are a multiple of four
// transpose four-by-four blocks (SSE2), other counts, and what is left, go value by value.
void joinFloats(const float* const* in, size_t first, size_t frames, size_t k, uint8_t* dst)
{
    size_t i = 0;
#if defined(__x86_64__) || defined(__SSE2__)
    auto* d = reinterpret_cast<float*>(dst); // written with unaligned stores only
    if (k % 4 == 0)
        for (; i + 4 <= frames; i += 4)
            for (size_t c = 0; c < k; c += 4)
            {
                __m128 r0 = _mm_loadu_ps(in[c] + first + i);
                __m128 r1 = _mm_loadu_ps(in[c + 1] + first + i);
                __m128 r2 = _mm_loadu_ps(in[c + 2] + first + i);
                __m128 r3 = _mm_loadu_ps(in[c + 3] + first + i);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                float* f = d + i * k + c;
                _mm_storeu_ps(f, r0);
                _mm_storeu_ps(f + k, r1);
                _mm_storeu_ps(f + 2 * k, r2);
                _mm_storeu_ps(f + 3 * k, r3);
            }
#endif
    for (size_t c = 0; c < k; ++c)
    {
        const float* __restrict s = in[c] + first;
        for (size_t j = i; j < frames; ++j)
            std::memcpy(dst + (j * k + c) * 4, s + j, 4);
    }
}

template <class W>
void encodeValues(const float* __restrict in, size_t values, uint8_t* __restrict dst);

// Beyond stereo, converting and interleaving in one go does not vectorise; interleaving a run
// of floats first (in the first-level cache) and converting the run in file order does.
constexpr size_t kJoinValues = 2048;

// Interleaves in[c][first .. first + frames) into dst; mono and stereo with a constant stride,
// more channels through the float run (frames wider than the run value by value).
template <class W>
void encodeBlock(const float* const* in, size_t first, size_t frames, size_t numChannels,
                 uint8_t* __restrict dst)
{
    constexpr size_t B = W::bytes;
    const size_t k = numChannels;
    if (k == 1)
    {
        const float* __restrict s = in[0] + first;
        for (size_t i = 0; i < frames; ++i)
            W::put(dst + i * B, s[i]);
    }
    else if (k == 2)
        encodeStereo<W>(in[0] + first, in[1] + first, frames, dst);
#if QV_WAV_LITTLE_ENDIAN
    else if (std::is_same<W, WriteF32>::value) // the run is the file's bytes already
        joinFloats(in, first, frames, k, dst);
#endif
    else if (k <= kJoinValues)
    {
        alignas(16) float run[kJoinValues];
        const size_t chunk = kJoinValues / k;
        for (size_t f0 = 0; f0 < frames; f0 += chunk)
        {
            const size_t n = std::min(chunk, frames - f0);
            joinFloats(in, first + f0, n, k, reinterpret_cast<uint8_t*>(run));
            encodeValues<W>(run, n * k, dst + f0 * k * B);
        }
    }
    else
        for (size_t c = 0; c < k; ++c)
        {
            const float* __restrict s = in[c] + first;
            uint8_t* __restrict d = dst + c * B;
            for (size_t i = 0; i < frames; ++i)
                W::put(d + i * k * B, s[i]);
        }
}

// Converts `values` interleaved values in file order.
template <class W>
void encodeValues(const float* __restrict in, size_t values, uint8_t* __restrict dst)
{
    for (size_t i = 0; i < values; ++i)
        W::put(dst + i * W::bytes, in[i]);
}

// 24 bits: values go to int32 in a vectorised pass, then into the block with overlapping
// 4-byte stores in file order, each store's fourth byte overwritten by the next value (the
// block has kWavCodecSlack spare bytes for the last one).
constexpr size_t kS24Values = 2048; // int32 staging values, on the stack

inline void putS24(uint8_t*& d, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
#if QV_WAV_LITTLE_ENDIAN
    std::memcpy(d, &u, 4);
#else
    writeLE32(d, u);
#endif
    d += WriteS24::bytes;
}

template <>
void encodeValues<WriteS24>(const float* __restrict in, size_t values, uint8_t* __restrict dst)
{
    int32_t tmp[kS24Values];
    uint8_t* d = dst;
    for (size_t v0 = 0; v0 < values; v0 += kS24Values)
    {
        const size_t n = std::min(kS24Values, values - v0);
        for (size_t i = 0; i < n; ++i)
            tmp[i] = WriteS24::value(in[v0 + i]);
        for (size_t i = 0; i < n; ++i)
            putS24(d, tmp[i]);
    }
}

template <>
void encodeBlock<WriteS24>(const float* const* in, size_t first, size_t frames, size_t numChannels,
                           uint8_t* __restrict dst)
{
    const size_t k = numChannels;
    uint8_t* d = dst;
    if (k > kS24Values)
    {
        // A frame is more than the staging array holds: value by value, in file order.
        for (size_t i = first; i < first + frames; ++i)
            for (size_t c = 0; c < k; ++c)
                putS24(d, WriteS24::value(in[c][i]));
        return;
    }
    int32_t tmp[kS24Values];
    const size_t chunk = kS24Values / k; // >= 1 frame; chunk * k <= kS24Values
    for (size_t f0 = 0; f0 < frames; f0 += chunk)
    {
        const size_t n = std::min(chunk, frames - f0);
        for (size_t c = 0; c < k; ++c)
        {
            const float* __restrict s = in[c] + first + f0;
            int32_t* __restrict t = tmp + c * n;
            for (size_t i = 0; i < n; ++i)
                t[i] = WriteS24::value(s[i]);
        }
        if (k == 1)
            for (size_t i = 0; i < n; ++i)
                putS24(d, tmp[i]);
        else if (k == 2)
            for (size_t i = 0; i < n; ++i)
            {
                putS24(d, tmp[i]);
                putS24(d, tmp[n + i]);
            }
        else
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < k; ++c)
                    putS24(d, tmp[c * n + i]);
    }
}

using EncodeBlockFn = void (*)(const float* const*, size_t, size_t, size_t, uint8_t*);
using EncodeValuesFn = void (*)(const float*, size_t, uint8_t*);

EncodeBlockFn blockEncoderFor(int depth)
{
    return depth == 8    ? &encodeBlock<WriteU8>
           : depth == 16 ? &encodeBlock<WriteS16>
           : depth == 24 ? &encodeBlock<WriteS24>
                         : &encodeBlock<WriteF32>;
}
EncodeValuesFn valueEncoderFor(int depth)
{
    return depth == 8    ? &encodeValues<WriteU8>
           : depth == 16 ? &encodeValues<WriteS16>
           : depth == 24 ? &encodeValues<WriteS24>
                         : &encodeValues<WriteF32>;
}

} // namespace

bool wavSampleFormatOf(bool isFloat, uint32_t bits, WavSampleFormat& format) noexcept
{
    if (isFloat && (bits == 32 || bits == 64))
        format = bits == 32 ? WavSampleFormat::F32 : WavSampleFormat::F64;
    else if (!isFloat && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        format = bits == 8    ? WavSampleFormat::U8
                 : bits == 16 ? WavSampleFormat::S16
                 : bits == 24 ? WavSampleFormat::S24
                              : WavSampleFormat::S32;
    else
        return false;
    return true;
}

size_t wavSampleBytes(WavSampleFormat format) noexcept
{
    switch (format)
    {
    case WavSampleFormat::U8:
        return 1;
    case WavSampleFormat::S16:
        return 2;
    case WavSampleFormat::S24:
        return 3;
    case WavSampleFormat::S32:
    case WavSampleFormat::F32:
        return 4;
    case WavSampleFormat::F64:
        return 8;
    }
    return 0;
}

void decodeWavFrames(WavSampleFormat format, const uint8_t* src, size_t frames, size_t channels,
                     float* const* dst) noexcept
{
    switch (format)
    {
    case WavSampleFormat::U8:
        return decodeFrames<ReadU8>(src, frames, channels, dst, 0);
    case WavSampleFormat::S16:
        return decodeFrames<ReadS16>(src, frames, channels, dst, 0);
    case WavSampleFormat::S24:
        return decodeFrames<ReadS24>(src, frames, channels, dst, 0);
    case WavSampleFormat::S32:
        return decodeFrames<ReadS32>(src, frames, channels, dst, 0);
    case WavSampleFormat::F32:
        return decodeFrames<ReadF32>(src, frames, channels, dst, 0);
    case WavSampleFormat::F64:
        return decodeFrames<ReadF64>(src, frames, channels, dst, 0);
    }
}

void appendWavFrames(WavSampleFormat format, const uint8_t* src, size_t frames,
                     std::vector<std::vector<float>>& dst)
{
    switch (format)
    {
    case WavSampleFormat::U8:
        return appendFrames<ReadU8>(src, frames, dst);
    case WavSampleFormat::S16:
        return appendFrames<ReadS16>(src, frames, dst);
    case WavSampleFormat::S24:
        return appendFrames<ReadS24>(src, frames, dst);
    case WavSampleFormat::S32:
        return appendFrames<ReadS32>(src, frames, dst);
    case WavSampleFormat::F32:
        return appendFrames<ReadF32>(src, frames, dst);
    case WavSampleFormat::F64:
        return appendFrames<ReadF64>(src, frames, dst);
    }
}

namespace
{
template <class R>
void appendChannel(const uint8_t* src, size_t frames, size_t stride, std::vector<float>& out)
{
    out.insert(out.end(), ChannelReader<R, 0>(src, stride),
               ChannelReader<R, 0>(src + frames * stride, stride));
}
} // namespace

void appendWavChannel(WavSampleFormat format, const uint8_t* src, size_t frames, size_t stride,
                      std::vector<float>& dst)
{
    switch (format)
    {
    case WavSampleFormat::U8:
        return appendChannel<ReadU8>(src, frames, stride, dst);
    case WavSampleFormat::S16:
        return appendChannel<ReadS16>(src, frames, stride, dst);
    case WavSampleFormat::S24:
        return appendChannel<ReadS24>(src, frames, stride, dst);
    case WavSampleFormat::S32:
        return appendChannel<ReadS32>(src, frames, stride, dst);
    case WavSampleFormat::F32:
        return appendChannel<ReadF32>(src, frames, stride, dst);
    case WavSampleFormat::F64:
        return appendChannel<ReadF64>(src, frames, stride, dst);
    }
}

bool isWavWriteDepth(int depth) noexcept
{
    return depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

void encodeWavFrames(int bitDepth, const float* const* src, size_t first, size_t frames,
                     size_t channels, uint8_t* dst) noexcept
{
    blockEncoderFor(bitDepth)(src, first, frames, channels, dst);
}

void encodeWavValues(int bitDepth, const float* src, size_t values, uint8_t* dst) noexcept
{
    valueEncoderFor(bitDepth)(src, values, dst);
}

// The file stores IEEE floats little-endian, the layout of a float in memory on a little-endian
// machine.
const void* wavFileBytesOf(int bitDepth, const float* values) noexcept
{
#if QV_WAV_LITTLE_ENDIAN
    return bitDepth == 32 ? values : nullptr;
#else
    (void)bitDepth;
    (void)values;
    return nullptr;
#endif
}

bool decodeS24With(WavS24Path path, const uint8_t* src, size_t n, float* dst) noexcept
{
    const S24Fn fn = s24For(path);
    if (fn == nullptr)
        return false;
    fn(src, n, dst);
    return true;
}

} // namespace qv
