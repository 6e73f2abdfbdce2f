// The values the tests feed where a number is expected, and float bit patterns, for comparisons
// that tell NaNs and signed zeros apart. Free of the host and the bundle, so kernel and codec
// tests use them as the module tests do.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace qvtest
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The bit pattern of a float.
inline uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The bit patterns of a sample, value by value.
inline std::vector<uint32_t> floatBits(const std::vector<float>& v)
{
    std::vector<uint32_t> out(v.size());
    if (!v.empty())
        std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
}

} // namespace qvtest
