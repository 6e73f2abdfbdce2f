// Positions within a sample of L frames taken from a fraction of the sample, as the position
// mapper and the marker reset compute them: the fraction limited to [0, 1], times L - 1 in
// single precision, truncated toward zero. Shared so that both round the same way and neither
// converts a NaN or an out-of-range float to an integer.
//
// Header-only and allocation-free; editor thread and audio thread alike.
#pragma once

#include <cstdint>

namespace qv
{

// f limited to [0, 1]; NaN gives 0 (so a NaN fraction selects the first frame).
inline float clampUnit(float f) noexcept
{
    if (!(f > 0.0f))
        return 0.0f;
    return f < 1.0f ? f : 1.0f;
}

// L - 1 without overflow, limited to the 32-bit range (only L = INT32_MIN needs the limit).
inline int32_t lastFrameOf(int32_t length) noexcept
{
    return length == INT32_MIN ? INT32_MIN : length - 1;
}

// float(L - 1) x fraction (fraction in [0, 1]), truncated toward zero and limited to the frames
// between 0 and L - 1. The limit matters only where float(L - 1) rounds up past L - 1 (lengths
// above 2^24): without it the position could lie past the last frame, or, near 2^31, outside
// the 32-bit range.
inline int32_t positionAtFraction(float fraction, int32_t length) noexcept
{
    const int32_t last = lastFrameOf(length);
    const float p = static_cast<float>(last) * fraction;
    const int32_t lo = last < 0 ? last : 0;
    const int32_t hi = last < 0 ? 0 : last;
    // Converted only inside [-2^31, 2^31), where truncation fits 32 bits (NaN goes to lo).
    if (!(p >= -2147483648.0f))
        return lo;
    if (p >= 2147483648.0f)
        return hi;
    const auto t = static_cast<int32_t>(p);
    return t < lo ? lo : t > hi ? hi : t;
}

// S / (L - 1) in single precision for L > 1, else 0: where a sample position lies as a fraction.
inline float fractionOfPosition(int32_t position, int32_t length) noexcept
{
    if (length <= 1)
        return 0.0f;
    return static_cast<float>(position) / static_cast<float>(length - 1);
}

} // namespace qv
