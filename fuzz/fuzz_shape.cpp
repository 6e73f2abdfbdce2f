// Shape blobs come from another module's pin: any bytes must be taken or refused by the rules of
// qv::Shape::Interpolator, and a taken shape must render in its mode without reading or writing
// out of bounds, whatever its points (out of order, repeated, NaN, infinite).
//
// Input: byte 0 picks the mode (None, Linear, Curve, natural spline), byte 1 the render size
// (16 + 4 * byte, so sizes around the points' positions vary), the rest is the shape blob, copied
// to a buffer of exactly its size so that any read past it is caught.

#include "ShapeInterpolator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    static const int kModes[] = {qv::Shape::kNone, qv::Shape::kLinear, qv::Shape::kCurve,
                                 qv::Shape::kNatural};
    qv::Shape::Interpolator ip;
    ip.mode = kModes[data[0] % 4];
    const int32_t n = 16 + 4 * static_cast<int32_t>(data[1]);
    ip.setSize(n);

    const size_t bytes = size - 2;
    std::vector<uint8_t> blob(data + 2, data + size);
    const int32_t count = qv::Shape::shapePointCount(blob.empty() ? nullptr : blob.data(),
                                                     static_cast<int32_t>(bytes));
    const bool taken =
        ip.readShape(blob.empty() ? nullptr : blob.data(), static_cast<int32_t>(bytes));
    check(taken == (count != 0));
    check(count == 0 || (count >= 2 && count <= qv::Shape::kMaxPoints &&
                         bytes == 8 + 8 * static_cast<size_t>(count)));
    if (!taken)
    {
        check(ip.shape.count == 2); // the initial shape stays
        return 0;
    }
    check(ip.shape.count == count);
    check(ip.render());
    check(ip.rendered == n);
    // The interpolating modes end on the last point's y; None may add an inner point's impulse
    // to the last index.
    const float lastY = ip.shape.points[count - 1].y;
    if (ip.mode != qv::Shape::kNone)
        check(sameBits(ip.buffer[static_cast<size_t>(n - 1)], lastY));

    // The same points again change nothing unless a coordinate is NaN.
    bool hasNaN = false;
    for (int32_t k = 0; k < count; ++k)
        hasNaN = hasNaN || ip.shape.points[k].x != ip.shape.points[k].x ||
                 ip.shape.points[k].y != ip.shape.points[k].y;
    check(ip.readShape(blob.data(), static_cast<int32_t>(bytes)));
    check(ip.render() == hasNaN);
    return 0;
}
