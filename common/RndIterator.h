// qv::rnd::RndIterator: the linear congruential generator of the random-sample module, seeded
// from the system's random device, and the float steps that turn its states into shaped values.
//
// Seeding: four bytes read from "/dev/urandom". When the device cannot be opened or read (a
// sandbox without /dev, a descriptor limit), the seed comes from the high-resolution clock mixed
// with the address of the instance that asks and a process-wide count of such seeds, so two
// instances or two seeds in one clock tick still differ; nothing is thrown and no value is left
// unset.
//
// All arithmetic is single precision in the order written here; the bit patterns are part of the
// contract. Any thread; no state is shared between iterators.
#pragma once

#include "DspKernels.h"

#include <cstddef>
#include <cstdint>

namespace qv
{
namespace rnd
{

constexpr const char* kRandomDevice = "/dev/urandom";

// Four bytes from the device at `path`; false when it cannot be opened or gives fewer bytes.
bool readDeviceSeed(const char* path, uint32_t& seed) noexcept;

// The fallback seed: the high-resolution clock, `instance` and a count of fallback seeds, mixed.
uint32_t clockSeed(const void* instance) noexcept;

class RndIterator
{
public:
    // Seeds from `device`, else from clockSeed(instance).
    explicit RndIterator(const void* instance, const char* device = kRandomDevice) noexcept;

    // state = state * 1664525 + 1013904223 modulo 2^32.
    uint32_t next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }

    uint32_t state = 0;
};

// The state's low 23 bits under the exponent of 1.0 (a float in [1, 2)), less 1.5, times 2: one
// of 2^23 evenly spaced values in [-1, 1).
inline float uniformOf(uint32_t state) noexcept
{
    return (qv::detail::floatOf((state & 0x007FFFFFu) | 0x3F800000u) - 1.5f) * 2.0f;
}

// sign(u) |u|^k by a log2 and a 2^y approximation. k must be a number of 0 or more (the module
// makes it one). log2 |u| never comes out above 0 for the values uniformOf gives, so y <= 0;
// y below -126 becomes -126 (an infinite k included), and the one product that is not a number,
// 0 times an infinite k at |u| = 1, counts as y = 0, as 1^k is 1.
inline float shapedOf(float u, float k) noexcept
{
    const uint32_t bits = qv::detail::bitsOf(u);
    const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFFu);
    const float m = qv::detail::floatOf((bits & 0x007FFFFFu) | 0x3F800000u);
    const float l = ((6.0f - m) * m - 2.0f) * 0.33333334f + static_cast<float>(e - 128);
    float y = l * k;
    if (y != y)
        y = 0.0f;
    if (y < -126.0f)
        y = -126.0f;
    float z = y - static_cast<float>(static_cast<int32_t>(y));
    if (y < 0.0f)
        z += 1.0f;
    const float v =
        (z * -1.4901291f + (27.728024f / (4.8425255f - z) + (y + 121.274055f))) * 8388608.0f;
    const float magnitude = qv::detail::floatOf(static_cast<uint32_t>(static_cast<int32_t>(v)));
    return u < 0.0f ? -magnitude : magnitude;
}

// out[0 .. n) = shapedOf(uniformOf(g.next()), k), n steps of the generator in order, leaving g
// after the last. The same bits as that loop; four values at a time where SSE2 is there.
void fillShaped(RndIterator& g, float k, float* out, size_t n) noexcept;

} // namespace rnd
} // namespace qv
