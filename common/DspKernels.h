// Numeric kernels shared by the players, oscillators and readers of the pack: the four-point
// Catmull-Rom read of a sample and the fast 2^v of the pitch inputs. Each lives here once; a
// module chooses its rule for frames outside the sample (Edge) at compile time, never by copying.
//
// Everything is header-only, inline, allocation-free and branch-light, for the audio thread's
// tight loops. All arithmetic is in single precision in exactly the order written here: callers
// and their tests rely on the results bit for bit (the build forbids FMA contraction).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv
{

// What a frame index outside [0, count - 1] reads.
enum class Edge
{
    Zero,  // 0.0 (the sample oscillator, the snatcher)
    Clamp, // the nearest edge frame (the audio players)
    Wrap,  // the frame modulo count: a circular table (the wavetable oscillators)
};

// The Catmull-Rom cubic through ym1, y0, y1, y2 at fraction x of the way from y0 to y1.
inline float catmullRom(float ym1, float y0, float y1, float y2, float x) noexcept
{
    return y0 + x * (0.5f * (y1 - ym1) + x * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2 +
                                              x * 0.5f * (3.0f * (y0 - y1) + y2 - ym1)));
}

namespace detail
{
template <Edge E> inline float frameAt(const float* data, int32_t count, int64_t k) noexcept
{
    if constexpr (E == Edge::Zero)
        return k >= 0 && k < count ? data[k] : 0.0f;
    else if constexpr (E == Edge::Clamp)
        return data[k < 0 ? 0 : (k >= count ? count - 1 : k)];
    else
    {
        int64_t m = k % count;
        return data[m < 0 ? m + count : m];
    }
}
} // namespace detail

// The cubic read between frames i and i + 1 of `count` frames at `data`, x the fraction (any
// float; the callers' own position rules keep it within about (-1, 1]). Frames i - 1 .. i + 2 that
// lie outside the sample read by the rule E; any i is safe. An empty sample (count <= 0 or no
// data) reads 0.0 under every rule.
template <Edge E>
inline float cubicAt(const float* data, int32_t count, int32_t i, float x) noexcept
{
    if (i >= 1 && i < count - 2) // all four frames inside: the common case
    {
        const float* y = data + i;
        return catmullRom(y[-1], y[0], y[1], y[2], x);
    }
    if (count <= 0 || !data)
        return 0.0f;
    const int64_t k = i;
    return catmullRom(detail::frameAt<E>(data, count, k - 1), detail::frameAt<E>(data, count, k),
                      detail::frameAt<E>(data, count, k + 1),
                      detail::frameAt<E>(data, count, k + 2), x);
}

// The cubic read at a position in frames over a sample whose outside frames read 0.0: i = p
// truncated toward zero, x = float(p) - i in single precision. Any p is safe: a position whose
// four frames all lie outside the sample (p <= -3 or p >= count + 1, and every NaN or infinity)
// reads exactly 0.0 without being converted to an integer.
inline float cubicAtPositionZero(const float* data, int32_t count, double p) noexcept
{
    if (!(p > -3.0 && p < static_cast<double>(count) + 1.0))
        return 0.0f;
    const int32_t i = static_cast<int32_t>(p);
    const float x = static_cast<float>(p) - static_cast<float>(i);
    return cubicAt<Edge::Zero>(data, count, i, x);
}

// Coefficients of the polynomial P(f) ~ 2^f on [0, 1), accurate to about 3e-9 before rounding.
constexpr float kExp2C1 = 0.693147182f;
constexpr float kExp2C2 = 0.240226313f;
constexpr float kExp2C3 = 0.0555055030f;
constexpr float kExp2C4 = 0.00961314887f;
constexpr float kExp2C5 = 0.00134328916f;
constexpr float kExp2C6 = 0.000142927704f;
constexpr float kExp2C7 = 0.0000216324006f;

namespace detail
{
inline uint32_t bitsOf(float f) noexcept
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float floatOf(uint32_t u) noexcept
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
// cond ? a : b as a bit blend: a loop over code made of these vectorises, where GCC, under its
// default trapping-math rules, keeps a float ternary as a branch.
inline float select(bool cond, float a, float b) noexcept
{
    const uint32_t m = 0u - static_cast<uint32_t>(cond);
    return floatOf((bitsOf(a) & m) | (bitsOf(b) & ~m));
}
} // namespace detail

// 2^v in single precision: v is clamped to [-127, 128], split into n = floor(v) (truncated
// toward zero, less 1 when the remainder is negative) and f = v - n, and P(f) is scaled by 2^n
// by adding n to its exponent field. Exact at every integer in (-127, 128); 128 gives +infinity
// and -127 exactly 0. Below -126 the exponent step leaves the normal range, so results there are
// tiny but not accurate. NaN gives NaN (and is never converted to an integer). Free of branches:
// a loop over many values vectorises.
inline float fastExp2(float v) noexcept
{
    const bool isNumber = v == v;
    float c = detail::select(isNumber, v, 0.0f);
    c = detail::select(c < -127.0f, -127.0f, c);
    c = detail::select(c > 128.0f, 128.0f, c);
    int32_t n = static_cast<int32_t>(c);
    n -= c < static_cast<float>(n) ? 1 : 0;
    const float f = c - static_cast<float>(n);
    const float p =
        1.0f +
        f * (kExp2C1 +
             f * (kExp2C2 +
                  f * (kExp2C3 + f * (kExp2C4 + f * (kExp2C5 + f * (kExp2C6 + f * kExp2C7))))));
    return detail::select(isNumber,
                          detail::floatOf(detail::bitsOf(p) + (static_cast<uint32_t>(n) << 23)), v);
}

#if defined(__SSE2__)
// fastExp2 of four values at once, lane for lane the same bits as the scalar form: the clamps
// are max/min (equal to its selects for every number), floor is a truncation less one where
// the truncation lies above, the polynomial is the same float multiplies and adds in the same
// order, and the exponent step is the same integer add on the bit pattern. This form requires
// every lane to be a number (no NaN); fastExp2x4 below takes any value.
template <int N> inline void fastExp2x4Numbers(__m128 (&v)[N]) noexcept
{
    // Each step for all N groups before the next: N independent chains side by side, so that
    // the latency of the polynomial overlaps.
    __m128 c[N], f[N], p[N];
    __m128i n[N];
    for (int j = 0; j < N; ++j)
    {
        c[j] = _mm_max_ps(v[j], _mm_set1_ps(-127.0f)); // v > -127 ? v : -127
        c[j] = _mm_min_ps(c[j], _mm_set1_ps(128.0f));  // c < 128 ? c : 128
    }
    for (int j = 0; j < N; ++j)
    {
        const __m128i t = _mm_cvttps_epi32(c[j]);
        const __m128 tf = _mm_cvtepi32_ps(t);
        const __m128 below = _mm_cmplt_ps(c[j], tf);
        n[j] = _mm_add_epi32(t, _mm_castps_si128(below)); // less 1 where below
        // float(n) exactly, without a second conversion: |n| <= 128.
        f[j] = _mm_sub_ps(c[j], _mm_sub_ps(tf, _mm_and_ps(below, _mm_set1_ps(1.0f))));
    }
    for (int j = 0; j < N; ++j)
        p[j] = _mm_mul_ps(f[j], _mm_set1_ps(kExp2C7));
    const float coefficients[] = {kExp2C6, kExp2C5, kExp2C4, kExp2C3, kExp2C2, kExp2C1};
    for (float cc : coefficients)
        for (int j = 0; j < N; ++j)
            p[j] = _mm_mul_ps(f[j], _mm_add_ps(_mm_set1_ps(cc), p[j]));
    for (int j = 0; j < N; ++j)
    {
        p[j] = _mm_add_ps(_mm_set1_ps(1.0f), p[j]);
        v[j] = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(p[j]), _mm_slli_epi32(n[j], 23)));
    }
}

inline __m128 fastExp2x4Numbers(__m128 v) noexcept
{
    __m128 g[1] = {v};
    fastExp2x4Numbers(g);
    return g[0];
}

// fastExp2 of any four values: NaN lanes give NaN, the others as fastExp2x4Numbers.
inline __m128 fastExp2x4(__m128 v) noexcept
{
    const __m128 isNumber = _mm_cmpord_ps(v, v);
    const __m128 e = fastExp2x4Numbers(_mm_and_ps(isNumber, v));
    return _mm_or_ps(_mm_and_ps(isNumber, e), _mm_andnot_ps(isNumber, v));
}
#endif

} // namespace qv
