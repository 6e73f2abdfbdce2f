#include "Resample.h"

#include <cstddef>

namespace qv
{

int32_t resampledLength(int32_t n, float c) noexcept
{
    const float e = static_cast<float>(n > 0 ? n : 0) / c;
    // The comparison is false for NaN; 536870912.0f is the first float above kMaxBlobFloats.
    if (!(e < 536870912.0f))
        return -1;
    return e >= 0.0f ? static_cast<int32_t>(e) : 0;
}

namespace
{
inline int32_t clampIndex(int64_t i, int32_t n) noexcept
{
    return static_cast<int32_t>(i < 0 ? 0 : (i >= n ? n - 1 : i));
}

// The cubic through sm, s0, s1, s2 at t, grouped as the modules' contract writes it.
inline float cubic(float sm, float s0, float s1, float s2, float t) noexcept
{
    return ((s2 * -0.5f +
             (s0 * -2.5f + ((3.0f * (s0 - s1) + (s2 - sm)) * (t * 0.5f) + sm) + s1 + s1)) *
                t +
            (s1 - sm) * 0.5f) *
               t +
           s0;
}
} // namespace

void resampleCatmullRom(const float* in, int32_t n, float c, float* out, int32_t e) noexcept
{
    float p = 0.0f;
    for (int32_t k = 0; k < e; ++k)
    {
        // p never exceeds about e * c < n + 1: its conversion is defined.
        const int32_t i = static_cast<int32_t>(p);
        const float t = p - static_cast<float>(i);
        if (i >= 1 && i < n - 2)
            out[k] = cubic(in[i - 1], in[i], in[i + 1], in[i + 2], t);
        else
            out[k] = cubic(in[clampIndex(int64_t{i} - 1, n)], in[clampIndex(i, n)],
                           in[clampIndex(int64_t{i} + 1, n)], in[clampIndex(int64_t{i} + 2, n)], t);
        p += c;
    }
}

void resampleSpread(const float* in, int32_t n, float c, float* out, int32_t e) noexcept
{
    for (int32_t j = 0; j < e; ++j)
        out[j] = 0.0f;
    const float r = 1.0f / c;
    for (int32_t k = 0; k < n; ++k)
    {
        const float q = r * static_cast<float>(k);
        // q <= (n - 1) / c, so i stays within about e + 1.
        const int32_t i = static_cast<int32_t>(q);
        const float g = q - static_cast<float>(i);
        const float h = in[k] * r;
        const float u = 1.0f - g;
        if (i > 0 && i + 2 < e) // all four shares land: the common case
        {
            out[i - 1] = out[i - 1] - h * g * u * u;
            out[i] = out[i] + (3.0f * g + 1.0f) * (h * u * u);
            out[i + 1] = out[i + 1] + (4.0f - 3.0f * g) * (h * g * g);
            out[i + 2] = out[i + 2] + (g - 1.0f) * (h * g * g);
            continue;
        }
        if (i > 0 && i <= e)
            out[i - 1] = out[i - 1] - h * g * u * u;
        if (i >= 0 && i < e)
            out[i] = out[i] + (3.0f * g + 1.0f) * (h * u * u);
        if (int64_t{i} + 1 < e)
            out[i + 1] = out[i + 1] + (4.0f - 3.0f * g) * (h * g * g);
        if (int64_t{i} + 2 < e)
            out[i + 2] = out[i + 2] + (g - 1.0f) * (h * g * g);
    }
}

void resample(const float* in, int32_t n, float c, float* out, int32_t e) noexcept
{
    if (c < 1.0f)
        resampleCatmullRom(in, n, c, out, e);
    else
        resampleSpread(in, n, c, out, e);
}

bool resampleInto(const float* in, int32_t n, float c, std::vector<float>& out) noexcept
{
    const int32_t e = n > 0 ? resampledLength(n, c) : 0;
    if (e < 0)
    {
        out.clear();
        return false;
    }
    try
    {
        out.resize(static_cast<size_t>(e));
    }
    catch (...)
    {
        out.clear();
        return false;
    }
    if (e > 0)
        resample(in, n, c, out.data(), e);
    return true;
}

} // namespace qv
