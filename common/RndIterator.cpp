/*
 * Seeds a 32-bit linear congruential generator and fills buffers with values shaped from its
 * states. Construction tries the device first and falls back to clockSeed, so the generator gets a
 * state either way. fillShaped draws four states with next(), moves them on as four lanes, then
 * hands the last state back so that the scalar tail and later calls continue the sequence. The
 * lane code repeats uniformOf and shapedOf operation for operation: change one without the other
 * and the bits depend on where a value falls in the buffer.
 */
#include "RndIterator.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv
{
namespace rnd
{

bool readDeviceSeed(const char* path, uint32_t& seed) noexcept
{
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return false;
    uint32_t v = 0;
    // One item of four bytes: a short read counts as 0 items, and `seed` is left as it was.
    const size_t got = std::fread(&v, sizeof v, 1, f);
    std::fclose(f);
    if (got != 1)
        return false;
    seed = v;
    return true;
}

uint32_t clockSeed(const void* instance) noexcept
{
    static std::atomic<uint64_t> count{0};
    const auto ticks =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The count sits in the upper half, away from the fast-moving low bits of the clock. Relaxed
    // order is enough, since the count only has to differ between calls.
    uint64_t x = ticks ^ (reinterpret_cast<uintptr_t>(instance) * 0x9E3779B97F4A7C15ull) ^
                 (count.fetch_add(1, std::memory_order_relaxed) << 32);
    // The splitmix64 finaliser: every input bit reaches every output bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint32_t>(x ^ (x >> 32));
}

RndIterator::RndIterator(const void* instance, const char* device) noexcept
{
    if (!readDeviceSeed(device, state))
        state = clockSeed(instance);
}

namespace
{
// The same constants as in RndIterator::next(); the lanes and the scalar tail part ways if they
// differ.
constexpr uint32_t kA = 1664525u;
constexpr uint32_t kC = 1013904223u;
// Four steps at once: state * a^4 + c (a^3 + a^2 + a + 1), modulo 2^32.
constexpr uint32_t kA4 = kA * kA * kA * kA;
// Two steps give (s * a + c) * a + c = s * a^2 + c * (a + 1); two more give the form above.
// Unsigned wrap-around is the modulo.
constexpr uint32_t kC4 = kC * (kA * kA * kA + kA * kA + kA + 1u);

#if defined(__SSE2__)
// The low 32 bits of each lane's product (SSE2 has only the 32 x 32 -> 64-bit multiply).
inline __m128i mulLow(__m128i a, __m128i b) noexcept
{
    const __m128i even = _mm_mul_epu32(a, b);
    // The multiply reads lanes 0 and 2, so the shift brings lanes 1 and 3 into their place; the
    // unpack below restores the order 0, 1, 2, 3.
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128 select(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// shapedOf(uniformOf(state)) lane for lane: the same operations in the same order, the tests of
// y as masks.
inline __m128 shapedOf4(__m128i state, __m128 k) noexcept
{
    const __m128i mantissa = _mm_set1_epi32(0x007FFFFF);
    const __m128i one = _mm_set1_epi32(0x3F800000);
    const __m128 u =
        _mm_mul_ps(_mm_sub_ps(_mm_castsi128_ps(_mm_or_si128(_mm_and_si128(state, mantissa), one)),
                              _mm_set1_ps(1.5f)),
                   _mm_set1_ps(2.0f));
    const __m128i bits = _mm_castps_si128(u);
    const __m128i e = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
    const __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, mantissa), one));
    const __m128 l = _mm_add_ps(
        _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(6.0f), m), m), _mm_set1_ps(2.0f)),
                   _mm_set1_ps(0.33333334f)),
        _mm_cvtepi32_ps(_mm_sub_epi32(e, _mm_set1_epi32(128))));
    __m128 y = _mm_mul_ps(l, k);
    y = _mm_and_ps(_mm_cmpord_ps(y, y), y);  // NaN: +0
    y = _mm_max_ps(y, _mm_set1_ps(-126.0f)); // a number here: the same as y < -126 ? -126 : y
    const __m128 below = _mm_cmplt_ps(y, _mm_setzero_ps());
    // The conversion truncates toward zero, so a negative y leaves a fraction of 0 or less, and
    // the 1 added below lifts it: y = -2.25 gives -0.25, then 0.75.
    __m128 z = _mm_sub_ps(y, _mm_cvtepi32_ps(_mm_cvttps_epi32(y)));
    z = select(below, _mm_add_ps(z, _mm_set1_ps(1.0f)), z);
    const __m128 v =
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(z, _mm_set1_ps(-1.4901291f)),
                              _mm_add_ps(_mm_div_ps(_mm_set1_ps(27.728024f),
                                                    _mm_sub_ps(_mm_set1_ps(4.8425255f), z)),
                                         _mm_add_ps(y, _mm_set1_ps(121.274055f)))),
                   _mm_set1_ps(8388608.0f));
    // The integer is itself the bit pattern of the result. For u = 0.5 and k = 2, y is -2 and z is
    // 1, v is about 125 * 2^23, and those bits read as 2^-2 = 0.25.
    const __m128 magnitude = _mm_castsi128_ps(_mm_cvttps_epi32(v));
    const __m128 negative = _mm_cmplt_ps(u, _mm_setzero_ps());
    return _mm_xor_ps(magnitude, _mm_and_ps(negative, _mm_set1_ps(-0.0f)));
}
#endif
} // namespace

void fillShaped(RndIterator& g, float k, float* out, size_t n) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 4)
    {
        // Lanes hold the next four states; each pass moves all four on by four steps.
        uint32_t first[4];
        for (uint32_t& s : first)
            s = g.next();
        __m128i states = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
        const __m128i a4 = _mm_set1_epi32(static_cast<int32_t>(kA4));
        const __m128i c4 = _mm_set1_epi32(static_cast<int32_t>(kC4));
        const __m128 vk = _mm_set1_ps(k);
        for (;;)
        {
            _mm_storeu_ps(out + i, shapedOf4(states, vk));
            i += 4;
            // Leaves before the lanes advance, so lane 3 still holds the state of the last value
            // written. With n = 10 two passes write eight values and the tail writes two.
            if (i + 4 > n)
                break;
            states = _mm_add_epi32(mulLow(states, a4), c4);
        }
        g.state = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(states, 3)));
    }
#endif
    for (; i < n; ++i)
        out[i] = shapedOf(uniformOf(g.next()), k);
}

} // namespace rnd
} // namespace qv
