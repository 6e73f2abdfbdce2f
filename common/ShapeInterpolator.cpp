/*
 * Draws an editor's points into a buffer of evenly spaced values. A blob is validated and copied
 * first, then render() picks a mode, and every mode but the impulses ends in one shared walk that
 * finds the segment under each position and asks a small function for its value. setSize and a
 * valid shape must come before a useful render(). The flag `changed` and the count `rendered`
 * decide whether a call does any work.
 */
#include "ShapeInterpolator.h"

#include <cstring>

namespace qv
{
namespace Shape
{

namespace
{
constexpr int32_t kHeaderBytes = 8;
constexpr int32_t kPointBytes = 8;

// a / b, or 0 when b is zero: see the header.
inline float quot(float a, float b) noexcept
{
    return b == 0.0f ? 0.0f : a / b;
}
} // namespace

int32_t shapePointCount(const void* data, int32_t size) noexcept
{
    if (!data || size < kHeaderBytes + 2 * kPointBytes ||
        size > kHeaderBytes + kMaxPoints * kPointBytes || size % kPointBytes != 0)
        return 0;
    int32_t head[2];
    std::memcpy(head, data, sizeof head);
    // The stored count must agree with the length: 40 bytes leave 32 after the header, so it has
    // to be 4.
    if (head[0] != kMagic || head[1] != (size - kHeaderBytes) / kPointBytes)
        return 0;
    return head[1];
}

bool Interpolator::readShape(const void* data, int32_t bytes) noexcept
{
    const int32_t m = shapePointCount(data, bytes);
    if (m == 0)
        return false;
    // The points go through a local array because the old ones are still needed for the
    // comparison, and because the blob need not be aligned for floats.
    Point incoming[kMaxPoints];
    std::memcpy(incoming, static_cast<const char*>(data) + kHeaderBytes,
                static_cast<size_t>(m) * sizeof(Point));
    if (m == shape.count)
    {
        // A change still waiting to be rendered stays set: the loop is then skipped, and equal
        // points do not clear the flag.
        for (int32_t k = 0; k < m && !changed; ++k)
            changed =
                !(incoming[k].x == shape.points[k].x) || !(incoming[k].y == shape.points[k].y);
    }
    else
    {
        shape.count = m;
        changed = true;
    }
    std::memcpy(shape.points, incoming, static_cast<size_t>(m) * sizeof(Point));
    return true;
}

void Interpolator::setSize(int32_t n)
{
    if (n == size)
        return;
    // Zeroed before the resize, so that if it throws, render() sees size 0 and refuses to draw.
    size = 0;
    rendered = 0;
    buffer.resize(static_cast<size_t>(n));
    size = n;
}

bool Interpolator::render() noexcept
{
    // Below two values the span size - 1 would be 0 or negative, and the positions divide by it.
    if (size < 2 || static_cast<size_t>(size) > buffer.size())
        return false;
    // The mode itself is not compared with the last one drawn, so code that assigns `mode` must
    // also set `changed`.
    if (!changed && rendered != 0)
        return false;
    changed = false;
    switch (mode)
    {
    case kNone:
        _renderNone();
        break;
    case kCurve:
        _renderQuorlSplines();
        break;
    case kNatural:
        _renderNaturalSplines();
        break;
    default:
        _renderLinear();
        break;
    }
    rendered = size;
    return true;
}

// value(j, u) for the segment j that covers position u; the last index, and positions no
// segment covers, take the last point's y.
template <class Segment> void Interpolator::renderSegments(const Segment& value) noexcept
{
    const Point* p = shape.points;
    const int32_t last = shape.count - 1;
    const float span = static_cast<float>(size - 1);
    float* out = buffer.data();
    // j only grows: the first segment whose end lies beyond u can only move right as u grows.
    int32_t j = 0;
    for (int32_t i = 0; i < size - 1; ++i)
    {
        const float u = static_cast<float>(i) / span;
        // A point exactly at u already starts the next segment: with x at 0, 0.5 and 1 and size 5,
        // index 2 has u = 0.5 and moves j to 1. Segments of zero width are passed over the same
        // way.
        while (j < last && !(p[j + 1].x > u))
            ++j;
        out[i] = j < last ? value(j, u) : p[last].y;
    }
    out[size - 1] = p[last].y;
}

void Interpolator::_renderNone() noexcept
{
    const Point* p = shape.points;
    const int32_t m = shape.count;
    float* out = buffer.data();
    for (int32_t i = 0; i < size; ++i)
        out[i] = 0.0f;
    // The ends are assigned before the inner points are added, so an inner point close to an end
    // adds to it instead of being overwritten.
    out[0] = p[0].y;
    out[size - 1] = p[m - 1].y;
    const float span = static_cast<float>(size - 1);
    for (int32_t k = 1; k < m - 1; ++k)
    {
        const float f = p[k].x * span;
        // Beyond this range (and for NaN) both shares fall outside: nothing to convert.
        if (!(f > -2.0f && f < span + 1.0f))
            continue;
        // An impulse between two indices is shared by distance: x = 0.375 with size 5 gives f =
        // 1.5, so indices 1 and 2 each get half of y.
        const int32_t i = static_cast<int32_t>(f);
        const float frac = f - static_cast<float>(i);
        if (i >= 0 && i < size)
            out[i] += (1.0f - frac) * p[k].y;
        if (i + 1 >= 0 && i + 1 < size)
            out[i + 1] += frac * p[k].y;
    }
}

void Interpolator::_renderLinear() noexcept
{
    const Point* p = shape.points;
    renderSegments(
        [p](int32_t j, float u)
        {
            const float t = quot(u - p[j].x, p[j + 1].x - p[j].x);
            return (1.0f - t) * p[j].y + t * p[j + 1].y;
        });
}

void Interpolator::_renderQuorlSplines() noexcept
{
    const int32_t m = shape.count;
    // Two points have no inner point, so s[1], which the first segment reads, would never be set.
    if (m == 2)
    {
        _renderLinear();
        return;
    }
    const Point* p = shape.points;
    // Slopes at the inner points (a_), then each segment's c1, c2, c3 (b_, c_, d_).
    float* s = a_;
    for (int32_t k = 1; k < m - 1; ++k)
        s[k] = quot(p[k + 1].y - p[k - 1].y, p[k + 1].x - p[k - 1].x);
    for (int32_t j = 0; j < m - 1; ++j)
    {
        const float dx = p[j + 1].x - p[j].x;
        const float y0 = p[j].y, y1 = p[j + 1].y;
        if (j == 0)
        {
            // A parabola through both points that ends with the slope s[1]. For (0, 0), (0.5, 1),
            // (1, 1) the slope is 1, so b = 1.5 and c = -0.5: they sum to the rise of 1, and b +
            // 2c = 0.5 is dx times the slope.
            b_[j] = 2.0f * (y1 - y0) - dx * s[1];
            c_[j] = (y0 - y1) + dx * s[1];
            d_[j] = 0.0f;
        }
        else if (j < m - 2)
        {
            // A cubic that meets both points and both slopes, so neighbouring segments join
            // without a kink.
            b_[j] = dx * s[j];
            c_[j] = (3.0f * y1 - 3.0f * y0) - 2.0f * b_[j] - dx * s[j + 1];
            d_[j] = 2.0f * (y0 - y1) + b_[j] + dx * s[j + 1];
        }
        else
        {
            // Mirror of the first segment: the starting slope is fixed and the end slope is left
            // free.
            b_[j] = dx * s[j];
            c_[j] = (y1 - y0) - b_[j];
            d_[j] = 0.0f;
        }
    }
    renderSegments(
        [this, p](int32_t j, float u)
        {
            const float t = quot(u - p[j].x, p[j + 1].x - p[j].x);
            return ((d_[j] * t + c_[j]) * t + b_[j]) * t + p[j].y;
        });
}

void Interpolator::_renderNaturalSplines() noexcept
{
    const int32_t m = shape.count;
    if (m == 2)
    {
        _renderLinear();
        return;
    }
    const Point* p = shape.points;
    const int32_t n = m - 1;
    for (int32_t j = 0; j < n; ++j)
        h_[j] = p[j + 1].x - p[j].x;
    for (int32_t k = 1; k < n; ++k)
        a_[k] = 3.0f * (quot(p[k + 1].y - p[k].y, h_[k]) - quot(p[k].y - p[k - 1].y, h_[k - 1]));
    // These values, with c_[n] = 0 below, make the curvature zero at both ends.
    l_[0] = 1.0f;
    mu_[0] = 0.0f;
    z_[0] = 0.0f;
    // Forward elimination: each row needs mu_ and z_ of the row before, so the order cannot
    // change.
    for (int32_t k = 1; k < n; ++k)
    {
        l_[k] = 2.0f * (p[k + 1].x - p[k - 1].x) - h_[k - 1] * mu_[k - 1];
        mu_[k] = quot(h_[k], l_[k]);
        z_[k] = quot(a_[k] - h_[k - 1] * z_[k - 1], l_[k]);
    }
    c_[n] = 0.0f;
    // Back substitution runs downwards because c_[j] needs c_[j + 1]. For (0, 0), (0.5, 1), (1,
    // 0): c_[1] = -6, c_[0] = 0, b_[0] = 3 and d_[0] = -4, which gives 1.5 - 0.5 = 1 at x = 0.5.
    for (int32_t j = n - 1; j >= 0; --j)
    {
        c_[j] = z_[j] - mu_[j] * c_[j + 1];
        b_[j] = quot(p[j + 1].y - p[j].y, h_[j]) - ((2.0f * c_[j] + c_[j + 1]) * h_[j]) / 3.0f;
        d_[j] = quot(c_[j + 1] - c_[j], 3.0f * h_[j]);
    }
    renderSegments(
        [this, p](int32_t j, float u)
        {
            // These coefficients take the distance in x, not the 0 to 1 fraction the other curve
            // uses.
            const float e = u - p[j].x;
            return d_[j] * e * e * e + c_[j] * e * e + b_[j] * e + p[j].y;
        });
}

} // namespace Shape
} // namespace qv
