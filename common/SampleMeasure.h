// What the sample-level and sample-value modules compute, once for their DSP and GUI halves: the
// peak of a range of frames (largest magnitude, first of equals, NaN frames never chosen), the
// level in raw units, volts or decibels, the fast log2 behind the decibels, and the frame at a
// clamped index.
//
// Header-only, allocation-free and exception-free: the DSP halves call it on the audio thread.
// Single precision in the order written; callers' tests compare the results bit for bit.
#pragma once

#include "DspKernels.h"

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv
{

// log2(x) for a positive finite x by a rational approximation of log2 on the mantissa m in
// [0.5, 1), about 1e-5 dB once scaled to decibels: t = m - 0.75, a cubic over a cubic in t, plus
// the exponent. Subnormal inputs are first scaled by 2^24 (exactly), since their exponent field
// does not hold their exponent; +infinity gives +infinity. Zero, negatives and NaN are the
// caller's to keep out (see levelInUnits).
inline float fastLog2(float x) noexcept
{
    if (x == std::numeric_limits<float>::infinity())
        return x;
    float bias = 126.0f;
    if (x < std::numeric_limits<float>::min())
    {
        x *= 16777216.0f;
        bias += 24.0f;
    }
    const uint32_t bits = detail::bitsOf(x);
    const auto e = static_cast<int32_t>((bits >> 23) & 0xffu);
    const float m = detail::floatOf((bits & 0x807fffffu) | 0x3f000000u);
    const float t = m - 0.75f;
    const float num = ((0.577759326f * t + 2.12208462f) * t + 1.09351838f) * t - 0.415037513f;
    const float den = ((0.118518516f * t + 1.06666672f) * t + 2.0f) * t + 1.0f;
    return num / den + (static_cast<float>(e) - bias);
}

// Units of the current level modules' units pin.
constexpr int kUnitsRaw = 0;
constexpr int kUnitsVolts = 1;
constexpr int kUnitsDecibels = 2; // and every other value

// A magnitude as the level output gives it: raw, x 10 for volts, else decibels (-infinity for
// 0 or less, else 6.0206 x log2).
inline float levelInUnits(float magnitude, int units) noexcept
{
    if (units == kUnitsRaw)
        return magnitude;
    if (units == kUnitsVolts)
        return magnitude * 10.0f;
    if (!(magnitude > 0.0f))
        return -std::numeric_limits<float>::infinity();
    return 6.0206f * fastLog2(magnitude);
}

struct Peak
{
    float magnitude = 0.0f; // |x| of the peak frame; 0 when no frame beat 0
    float value = 0.0f;     // the peak frame's signed value; 0 when no frame beat 0
    int32_t index = 0;      // the peak frame; 0 when no frame beat 0 (whatever the range)
};

// The peak of frames lo..hi (0 <= lo <= hi < frame count): the first frame of the largest
// magnitude, frames replacing the best only when strictly greater, the best starting at
// magnitude 0 and index 0. NaN frames compare false and are never chosen.
//
// Groups of 16 frames are reduced to their largest magnitude (NaN-ignoring); a group that beats
// the best so far gives its first frame of that magnitude, which is where the plain in-order scan
// would end after the group, so the result is exactly that scan's.
inline Peak findPeak(const float* data, int32_t lo, int32_t hi) noexcept
{
    Peak best;
    auto scan = [&best, data](int32_t from, int32_t to) // frames from..to-1, in order
    {
        for (int32_t i = from; i < to; ++i)
        {
            const float m = detail::floatOf(detail::bitsOf(data[i]) & 0x7fffffffu);
            if (m > best.magnitude)
            {
                best.magnitude = m;
                best.value = data[i];
                best.index = i;
            }
        }
    };
    const int64_t end = static_cast<int64_t>(hi) + 1;
    int64_t i = lo;
#if defined(__SSE2__)
    constexpr int kGroup = 16;
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (; i + kGroup <= end; i += kGroup)
    {
        const float* p = data + i;
        // maxps returns its second operand when either is NaN: NaN frames drop out.
        __m128 a = _mm_and_ps(_mm_loadu_ps(p), absMask);
        __m128 b = _mm_and_ps(_mm_loadu_ps(p + 4), absMask);
        __m128 c = _mm_and_ps(_mm_loadu_ps(p + 8), absMask);
        __m128 d = _mm_and_ps(_mm_loadu_ps(p + 12), absMask);
        const __m128 zero = _mm_setzero_ps();
        a = _mm_max_ps(a, zero);
        b = _mm_max_ps(b, zero);
        c = _mm_max_ps(c, zero);
        d = _mm_max_ps(d, zero);
        __m128 m = _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d));
        if (_mm_movemask_ps(_mm_cmpgt_ps(m, _mm_set1_ps(best.magnitude))) == 0)
            continue;
        // The group's largest magnitude in every lane; the in-order scan would end on the first
        // frame of the group that holds it.
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        const int equal =
            _mm_movemask_ps(_mm_cmpeq_ps(a, m)) | _mm_movemask_ps(_mm_cmpeq_ps(b, m)) << 4 |
            _mm_movemask_ps(_mm_cmpeq_ps(c, m)) << 8 | _mm_movemask_ps(_mm_cmpeq_ps(d, m)) << 12;
        const auto at = static_cast<int32_t>(i) + __builtin_ctz(static_cast<unsigned>(equal));
        best.magnitude = _mm_cvtss_f32(m);
        best.value = data[at];
        best.index = at;
    }
#endif
    scan(static_cast<int32_t>(i), static_cast<int32_t>(end));
    return best;
}

// The peak of the frames between bounds a and b (in either order, neither negative) of a sample
// of `count` > 0 frames, the upper bound limited to the last frame. False, and `out` untouched,
// when both lie past the last frame.
inline bool peakBetween(const float* data, int32_t count, int32_t a, int32_t b, Peak& out) noexcept
{
    const int32_t last = count - 1;
    const int32_t lo = a < b ? a : b;
    const int32_t hi = a < b ? b : a;
    if (lo > last)
        return false;
    out = findPeak(data, lo, hi < last ? hi : last);
    return true;
}

// What a level module puts out: `empty` when there is nothing to measure (the current modules
// then report as their descriptions say); else the level and the peak's index.
struct Level
{
    bool empty = true;
    float level = 0.0f;
    int32_t index = -1;
};

// The current level modules: the range between two bounds in either order, a negative bound
// being the last frame, bounds past the last frame limited to it; the peak's magnitude in
// `units`. Empty when the sample has no frames or the range lies wholly past the last frame.
inline Level measureLevel(const float* data, int32_t count, int32_t first, int32_t second,
                          int units) noexcept
{
    Level out;
    Peak p;
    if (count <= 0 || !data ||
        !peakBetween(data, count, first < 0 ? count - 1 : first, second < 0 ? count - 1 : second,
                     p))
        return out;
    out.empty = false;
    out.level = levelInUnits(p.magnitude, units);
    out.index = p.index;
    return out;
}

// The older level modules: start below 0 is 0, a negative end is the last frame, the level is
// the peak frame's signed value x 10. Never empty: no frames, or a range past the last frame,
// give level 0 and index -1. A range with no frame above magnitude 0 gives level 0 (not the
// value of frame 0, which the index 0 would point at and which may lie outside the range).
inline Level measureSignedLevel(const float* data, int32_t count, int32_t start,
                                int32_t end) noexcept
{
    Level out;
    out.empty = false;
    Peak p;
    if (count <= 0 || !data ||
        !peakBetween(data, count, start < 0 ? 0 : start, end < 0 ? count - 1 : end, p))
        return out;
    out.level = p.value * 10.0f;
    out.index = p.index;
    return out;
}

// The frame at `index` limited to [0, count - 1]; 0.0 for an empty sample.
inline float valueAtClampedIndex(const float* data, int32_t count, int32_t index) noexcept
{
    if (count <= 0 || !data)
        return 0.0f;
    return detail::frameAt<Edge::Clamp>(data, count, index);
}

} // namespace qv
