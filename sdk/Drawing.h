// The C++ side of the drawing interfaces that modules call: value types (Point, Size, Rect,
// Color) and thin counted handles over the binary interfaces of mp_drawing_api.h (Graphics,
// Factory, PathGeometry, GeometrySink, brushes, bitmaps, render targets, text formats).
//
// A handle holds one reference and releases it when it goes. A null handle (the back end refused
// to create something) is safe to use: its calls do nothing and its queries give zeros, so a
// failing back end draws less, never crashes a module. Editor thread only.
#pragma once

#include "mp_drawing_api.h"

#include <cstdint>
#include <string>

namespace GmpiDrawing
{

struct Point : GmpiDrawing_API::MP1_POINT
{
    Point(float px = 0.0f, float py = 0.0f) : GmpiDrawing_API::MP1_POINT{px, py} {}
    Point(const GmpiDrawing_API::MP1_POINT& p) : GmpiDrawing_API::MP1_POINT(p) {}
};

struct Size : GmpiDrawing_API::MP1_SIZE
{
    Size(float w = 0.0f, float h = 0.0f) : GmpiDrawing_API::MP1_SIZE{w, h} {}
    Size(const GmpiDrawing_API::MP1_SIZE& s) : GmpiDrawing_API::MP1_SIZE(s) {}
};

struct Rect : GmpiDrawing_API::MP1_RECT
{
    Rect(float l = 0.0f, float t = 0.0f, float r = 0.0f, float b = 0.0f)
        : GmpiDrawing_API::MP1_RECT{l, t, r, b}
    {
    }
    Rect(const GmpiDrawing_API::MP1_RECT& r) : GmpiDrawing_API::MP1_RECT(r) {}
    float getWidth() const { return right - left; }
    float getHeight() const { return bottom - top; }
    bool operator==(const Rect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

// The linear-light value of an 8-bit sRGB component, through a 256-entry table built once with
// the standard sRGB transfer function.
float SRGBPixelToLinear(uint8_t pixel);

// Four floats red, green, blue, alpha in linear light.
struct Color : GmpiDrawing_API::MP1_COLOR
{
    Color(float red = 0.0f, float green = 0.0f, float blue = 0.0f, float alpha = 1.0f)
        : GmpiDrawing_API::MP1_COLOR{red, green, blue, alpha}
    {
    }
    Color(const GmpiDrawing_API::MP1_COLOR& c) : GmpiDrawing_API::MP1_COLOR(c) {}
    // 8-bit sRGB components and an 8-bit alpha (byte / 255).
    static Color FromBytes(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255);
    // 0xAARRGGBB.
    static Color FromArgb(uint32_t argb);
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color& o) const { return !(*this == o); }
};

enum class FigureBegin : int32_t
{
    Filled = GmpiDrawing_API::MP1_FIGURE_BEGIN_FILLED,
    Hollow = GmpiDrawing_API::MP1_FIGURE_BEGIN_HOLLOW,
};

enum class FigureEnd : int32_t
{
    Open = GmpiDrawing_API::MP1_FIGURE_END_OPEN,
    Closed = GmpiDrawing_API::MP1_FIGURE_END_CLOSED,
};

enum class BitmapInterpolationMode : int32_t
{
    NearestNeighbor = GmpiDrawing_API::MP1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR,
    Linear = GmpiDrawing_API::MP1_BITMAP_INTERPOLATION_MODE_LINEAR,
};

// One counted reference to an interface.
template <class I> class Ref
{
public:
    Ref() = default;
    // Takes over a reference the caller already holds (what a Create* handed out).
    static Ref adopt(I* p)
    {
        Ref r;
        r.p_ = p;
        return r;
    }
    Ref(const Ref& o) : p_(o.p_)
    {
        if (p_)
            p_->addRef();
    }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) noexcept
    {
        I* t = p_;
        p_ = o.p_;
        o.p_ = t;
        return *this;
    }
    ~Ref()
    {
        if (p_)
            p_->release();
    }
    I* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_ = nullptr;
};

class Factory;

class Brush
{
public:
    bool isNull() const { return !ref_; }
    GmpiDrawing_API::IMpBrush* get() const { return ref_.get(); }

protected:
    Ref<GmpiDrawing_API::IMpBrush> ref_;
};

class SolidColorBrush : public Brush
{
public:
    SolidColorBrush() = default;
    explicit SolidColorBrush(GmpiDrawing_API::IMpSolidColorBrush* adopted);
    void SetColor(const Color& c);
    Color GetColor() const;
};

class LinearGradientBrush : public Brush
{
public:
    LinearGradientBrush() = default;
    explicit LinearGradientBrush(GmpiDrawing_API::IMpLinearGradientBrush* adopted);
};

class GeometrySink
{
public:
    GeometrySink() = default;
    explicit GeometrySink(GmpiDrawing_API::IMpGeometrySink* adopted)
        : ref_(Ref<GmpiDrawing_API::IMpGeometrySink>::adopt(adopted))
    {
    }
    bool isNull() const { return !ref_; }
    GmpiDrawing_API::IMpGeometrySink* get() const { return ref_.get(); }

    void BeginFigure(Point p, FigureBegin begin = FigureBegin::Hollow)
    {
        if (ref_)
            ref_.get()->BeginFigure(p, static_cast<int32_t>(begin));
    }
    void AddLine(Point p)
    {
        if (ref_)
            ref_.get()->AddLine(p);
    }
    void AddLines(const GmpiDrawing_API::MP1_POINT* points, uint32_t count)
    {
        if (ref_ && points && count)
            ref_.get()->AddLines(points, count);
    }
    void EndFigure(FigureEnd end = FigureEnd::Closed)
    {
        if (ref_)
            ref_.get()->EndFigure(static_cast<int32_t>(end));
    }
    void Close()
    {
        if (ref_)
            ref_.get()->Close();
    }

private:
    Ref<GmpiDrawing_API::IMpGeometrySink> ref_;
};

class PathGeometry
{
public:
    PathGeometry() = default;
    explicit PathGeometry(GmpiDrawing_API::IMpPathGeometry* adopted)
        : ref_(Ref<GmpiDrawing_API::IMpPathGeometry>::adopt(adopted))
    {
    }
    bool isNull() const { return !ref_; }
    GmpiDrawing_API::IMpPathGeometry* get() const { return ref_.get(); }
    GeometrySink Open();

private:
    Ref<GmpiDrawing_API::IMpPathGeometry> ref_;
};

// A text format as the font cache hands it out: measured and drawn with, never changed.
class TextFormat_readonly
{
public:
    TextFormat_readonly() = default;
    explicit TextFormat_readonly(GmpiDrawing_API::IMpTextFormat* adopted)
        : ref_(Ref<GmpiDrawing_API::IMpTextFormat>::adopt(adopted))
    {
    }
    bool isNull() const { return !ref_; }
    GmpiDrawing_API::IMpTextFormat* get() const { return ref_.get(); }
    // Width and height of one line of text; 0 x 0 for a null format.
    Size GetTextExtentU(const std::string& utf8) const;

private:
    Ref<GmpiDrawing_API::IMpTextFormat> ref_;
};

class Factory
{
public:
    Factory() = default;
    explicit Factory(GmpiDrawing_API::IMpFactory* adopted)
        : ref_(Ref<GmpiDrawing_API::IMpFactory>::adopt(adopted))
    {
    }
    bool isNull() const { return !ref_; }
    GmpiDrawing_API::IMpFactory* get() const { return ref_.get(); }
    PathGeometry CreatePathGeometry();
    TextFormat_readonly CreateTextFormat(const std::string& fontFamilyUtf8, int32_t weight,
                                         int32_t style, float size);

private:
    Ref<GmpiDrawing_API::IMpFactory> ref_;
};

class Bitmap
{
public:
    Bitmap() = default;
    explicit Bitmap(GmpiDrawing_API::IMpBitmap* adopted)
        : ref_(Ref<GmpiDrawing_API::IMpBitmap>::adopt(adopted))
    {
    }
    bool isNull() const { return !ref_; }
    GmpiDrawing_API::IMpBitmap* get() const { return ref_.get(); }
    Size GetSize() const;
    void setNull() { ref_ = Ref<GmpiDrawing_API::IMpBitmap>(); }

private:
    Ref<GmpiDrawing_API::IMpBitmap> ref_;
};

class BitmapRenderTarget;

// A drawing context: the one OnRender receives, or an off-screen render target.
class Graphics
{
public:
    Graphics() = default;
    // Asks `drawingContext` (the OnRender argument) for its device context; null if it has none.
    explicit Graphics(gmpi::IMpUnknown* drawingContext);
    bool isNull() const { return !ref_; }
    GmpiDrawing_API::IMpDeviceContext* get() const { return ref_.get(); }

    Factory GetFactory() const;
    SolidColorBrush CreateSolidColorBrush(const Color& color);
    // color1 at point1 (stop 0) to color2 at point2 (stop 1), opacity 1.
    LinearGradientBrush CreateLinearGradientBrush(const Color& color1, const Color& color2,
                                                  Point point1, Point point2);
    BitmapRenderTarget CreateCompatibleRenderTarget(Size desiredSize);

    void DrawLine(Point p0, Point p1, const Brush& brush, float strokeWidth = 1.0f);
    void DrawRectangle(const Rect& rect, const Brush& brush, float strokeWidth = 1.0f);
    void FillRectangle(const Rect& rect, const Brush& brush);
    void DrawGeometry(const PathGeometry& geometry, const Brush& brush, float strokeWidth = 1.0f);
    void FillGeometry(const PathGeometry& geometry, const Brush& brush);
    void DrawBitmap(const Bitmap& bitmap, const Rect& destination, const Rect& source,
                    float opacity = 1.0f,
                    BitmapInterpolationMode mode = BitmapInterpolationMode::Linear);
    // Wide text, sent to the back end as UTF-8.
    void DrawTextW(const std::wstring& text, const TextFormat_readonly& format, const Rect& rect,
                   const Brush& brush, int32_t options = 0);
    void DrawTextU(const std::string& utf8, const TextFormat_readonly& format, const Rect& rect,
                   const Brush& brush, int32_t options = 0);

    void Clear(const Color& color);
    void BeginDraw();
    void EndDraw();
    void PushAxisAlignedClip(const Rect& rect);
    void PopAxisAlignedClip();

protected:
    Ref<GmpiDrawing_API::IMpDeviceContext> ref_;
};

class BitmapRenderTarget : public Graphics
{
public:
    BitmapRenderTarget() = default;
    explicit BitmapRenderTarget(GmpiDrawing_API::IMpBitmapRenderTarget* adopted);
    Bitmap GetBitmap();
};

} // namespace GmpiDrawing
