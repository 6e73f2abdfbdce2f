// qv::Shape::Interpolator: renders a shape (2 to 100 points drawn in a host's shape editor) into N
// values at the positions i / (N - 1), by one of four modes: isolated impulses, straight lines, a
// curve through the points with slopes from the neighbours, or the natural cubic spline.
//
// The shape blob, little-endian: int32 magic 0x53484150 ("PAHS" in memory), int32 point count m,
// then m pairs of floats x, y. It is valid when its size is 24 to 808 bytes, a multiple of 8,
// starts with the magic and (size - 8) / 8 equals m. Points are meant to rise in x from 0 to 1;
// nothing else is checked, so the renderers take any coordinates without reading outside the
// copy:
// - a position that no segment covers (at or beyond the last point's x, before the last index)
//   takes the last point's y, as the last index does;
// - a quotient whose divisor is zero (a segment of zero width, two equal x two points apart, a
//   degenerate spline) counts as 0, so repeated x never turn the rendering into NaN. With x
//   strictly rising no divisor is ever zero, and the result is that of the plain formulas.
// NaN and infinite coordinates go into the arithmetic as they are.
//
// Everything is single precision in the order written in ShapeInterpolator.cpp. The points and
// the spline's work arrays live inside the object, so a rendering allocates nothing; only a new
// size reallocates the buffer. Editor thread only, like its module.
#pragma once

#include <cstdint>
#include <vector>

namespace qv
{
namespace Shape
{

constexpr int32_t kMagic = 0x53484150;
constexpr int kMaxPoints = 100;

struct Point
{
    float x, y;
};

struct ShapeCopy
{
    int32_t magic = kMagic;
    int32_t count = 2;
    Point points[kMaxPoints] = {{0.0f, 0.0f}, {1.0f, 0.0f}};
};

// The point count of a valid shape blob, or 0 when the bytes are not one.
int32_t shapePointCount(const void* data, int32_t size) noexcept;

enum Mode : int
{
    kNone = 0,
    kLinear = 10,
    kCurve = 20,
    kNatural = 30,
};

class Interpolator
{
public:
    bool changed = false;
    int mode = kLinear;
    ShapeCopy shape;
    int32_t size = 0;          // N, the render size
    std::vector<float> buffer; // N values
    int32_t rendered = 0;      // values of the last rendering; 0: nothing rendered yet

    // Takes a valid shape blob into the copy and sets `changed` when its points differ (a NaN
    // coordinate always differs). Returns false, keeping the copy, when the bytes are not a valid
    // shape blob.
    bool readShape(const void* data, int32_t size) noexcept;

    // A new render size: reallocates the buffer and marks nothing rendered when it differs.
    // Throws std::bad_alloc when memory for it cannot be had (then size is 0).
    void setSize(int32_t n);

    // Renders when the shape, the mode or the size changed since the last rendering; true when it
    // did. N must be at least 2.
    bool render() noexcept;

    void _renderNone() noexcept;
    void _renderLinear() noexcept;
    void _renderQuorlSplines() noexcept;
    void _renderNaturalSplines() noexcept;

private:
    // Natural spline work: interval widths, right-hand sides, elimination factors, coefficients.
    float h_[kMaxPoints];
    float a_[kMaxPoints];
    float l_[kMaxPoints];
    float mu_[kMaxPoints];
    float z_[kMaxPoints];
    float b_[kMaxPoints];
    float c_[kMaxPoints];
    float d_[kMaxPoints];

    template <class Segment> void renderSegments(const Segment& value) noexcept;
};

} // namespace Shape
} // namespace qv
