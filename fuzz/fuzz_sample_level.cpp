// libFuzzer target for what the level, value, mapper and marker modules make of outside input:
// a sample blob of any length and contents (NaN, infinities, subnormals), bounds and indices of
// any value, and fractions and lengths for the position rounding. Input layout: bounds (2 x 4
// bytes), units (1 byte), a fraction (4 bytes), then the blob. The peak must be the plain
// in-order scan's, every index inside the sample, and every position inside the sample.
#include "PositionMapping.h"
#include "SampleMeasure.h"
#include "SamplePins.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}

template <typename T> T take(const uint8_t*& data, size_t& size)
{
    T v{};
    if (size >= sizeof(T))
    {
        std::memcpy(&v, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
    }
    return v;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, 4) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto first = take<int32_t>(data, size);
    const auto second = take<int32_t>(data, size);
    const int units = take<uint8_t>(data, size) % 4;
    const auto fraction = take<float>(data, size);
    if (size > (1u << 20))
        return 0;
    const auto bytes = static_cast<int32_t>(size);

    // As the sample pins read a blob.
    std::vector<float> sample(static_cast<size_t>(qv::sampleCount(bytes)));
    if (!sample.empty())
        std::memcpy(sample.data(), data, sample.size() * 4);
    const auto n = static_cast<int32_t>(sample.size());

    const qv::Level l = qv::measureLevel(sample.data(), n, first, second, units);
    if (!l.empty)
    {
        const int32_t a = first < 0 ? n - 1 : first, b = second < 0 ? n - 1 : second;
        const int32_t lo = a < b ? a : b, hi = (a < b ? b : a) < n - 1 ? (a < b ? b : a) : n - 1;
        check(n > 0 && lo <= n - 1);
        float best = 0.0f;
        int32_t index = 0;
        for (int32_t i = lo; i <= hi; ++i)
            if (std::fabs(sample[static_cast<size_t>(i)]) > best)
            {
                best = std::fabs(sample[static_cast<size_t>(i)]);
                index = i;
            }
        check(l.index == index);
        check(sameBits(l.level, qv::levelInUnits(best, units)));
        check(!std::isnan(l.level));
    }

    // As the older modules read the same bytes in place (aligned copy: 4 bytes are one frame).
    const int32_t frames = qv::plainBlobFrames(bytes, size ? data : nullptr);
    std::vector<float> plain(static_cast<size_t>(frames));
    if (frames > 0)
        std::memcpy(plain.data(), data, plain.size() * 4);
    const qv::Level s = qv::measureSignedLevel(plain.data(), frames, first, second);
    check(s.index >= -1 && s.index < (frames > 0 ? frames : 1));
    check(!std::isnan(s.level));

    const float v = qv::valueAtClampedIndex(sample.data(), n, first);
    check(n > 0 || v == 0.0f);

    // Positions for any length and fraction, the fraction limited first as the modules do.
    const float f = qv::clampUnit(fraction);
    check(f >= 0.0f && f <= 1.0f);
    const int32_t p = qv::positionAtFraction(f, second);
    const int32_t last = qv::lastFrameOf(second);
    check(last < 0 ? (p >= last && p <= 0) : (p >= 0 && p <= last));
    const float r = qv::fractionOfPosition(first, second);
    check(second > 1 || r == 0.0f);
    return 0;
}
