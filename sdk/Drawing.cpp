/*
 * Forwards the calls made on drawing handles to the binary back-end interfaces, and converts sRGB
 * bytes to the linear-light colours those calls take. Objects are reached from a Graphics: it
 * yields a Factory, brushes and off-screen targets, the Factory yields geometries and text
 * formats, and a target yields its bitmap. A created pointer passes with its one reference into
 * the returned handle. Drawing calls return nothing, so a caller sees a refusal only as a null
 * handle or a zero size.
 */
#include "Drawing.h"

#include "mp_sdk_string.h"

#include <cmath>

namespace GmpiDrawing
{

namespace
{
// Linear value for each possible byte, so that the power function runs 256 times in total and not
// on each conversion.
struct SrgbTable
{
    float v[256];
    SrgbTable()
    {
        for (int i = 0; i < 256; ++i)
        {
            // 0.04045 * 255 is about 10.3, so bytes 0 to 10 take the straight segment and 11 to
            // 255 the power curve. Byte 128 gives c = 0.502 and a result of about 0.216.
            const double c = i / 255.0;
            v[i] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
    }
};
} // namespace

float SRGBPixelToLinear(uint8_t pixel)
{
    // Built on the first call; a uint8_t index cannot leave the 256 entries.
    static const SrgbTable table;
    return table.v[pixel];
}

Color Color::FromBytes(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
    // Alpha is coverage, not light, so it is scaled linearly and skips the sRGB curve: 128 becomes
    // about 0.502.
    return Color(SRGBPixelToLinear(red), SRGBPixelToLinear(green), SRGBPixelToLinear(blue),
                 static_cast<float>(alpha) / 255.0f);
}

Color Color::FromArgb(uint32_t argb)
{
    // Each cast keeps the low 8 bits of the shifted value. 0x80FF0000 splits into alpha 0x80, red
    // 0xFF, green 0 and blue 0.
    return FromBytes(static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                     static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24));
}

SolidColorBrush::SolidColorBrush(GmpiDrawing_API::IMpSolidColorBrush* adopted)
{
    // ref_ belongs to the base class Brush, so it is assigned here and cannot be initialized in a
    // member list.
    ref_ = Ref<GmpiDrawing_API::IMpBrush>::adopt(adopted);
}

void SolidColorBrush::SetColor(const Color& c)
{
    // The downcast holds because this class fills ref_ only from an IMpSolidColorBrush. Copies of
    // the handle share that one brush, so they change colour with it.
    if (ref_)
        static_cast<GmpiDrawing_API::IMpSolidColorBrush*>(ref_.get())->SetColor(&c);
}

Color SolidColorBrush::GetColor() const
{
    if (!ref_)
        return Color(0.0f, 0.0f, 0.0f, 0.0f);
    return static_cast<GmpiDrawing_API::IMpSolidColorBrush*>(ref_.get())->GetColor();
}

LinearGradientBrush::LinearGradientBrush(GmpiDrawing_API::IMpLinearGradientBrush* adopted)
{
    ref_ = Ref<GmpiDrawing_API::IMpBrush>::adopt(adopted);
}

GeometrySink PathGeometry::Open()
{
    GmpiDrawing_API::IMpGeometrySink* sink = nullptr;
    // A pointer written despite a failure code still carries a reference, so it is released and
    // nulled before the handle is built. Without the null, the handle would release it a second
    // time. The other creating calls below follow the same pattern.
    if (ref_ && ref_.get()->Open(&sink) != gmpi::MP_OK && sink)
    {
        sink->release();
        sink = nullptr;
    }
    return GeometrySink(sink);
}

Size TextFormat_readonly::GetTextExtentU(const std::string& utf8) const
{
    GmpiDrawing_API::MP1_SIZE s{0.0f, 0.0f};
    // The size is set back to zero on failure because the call may have written part of it. The
    // length passed is in bytes, not characters.
    if (ref_ && ref_.get()->GetTextExtentU(utf8.data(), static_cast<int32_t>(utf8.size()), &s) !=
                    gmpi::MP_OK)
        s = {0.0f, 0.0f};
    return s;
}

PathGeometry Factory::CreatePathGeometry()
{
    GmpiDrawing_API::IMpPathGeometry* g = nullptr;
    if (ref_ && ref_.get()->CreatePathGeometry(&g) != gmpi::MP_OK && g)
    {
        g->release();
        g = nullptr;
    }
    return PathGeometry(g);
}

TextFormat_readonly Factory::CreateTextFormat(const std::string& fontFamilyUtf8, int32_t weight,
                                              int32_t style, float size)
{
    GmpiDrawing_API::IMpTextFormat* f = nullptr;
    // The family name goes over as a C string with no length, so it ends at its first zero
    // character.
    if (ref_ &&
        ref_.get()->CreateTextFormat(fontFamilyUtf8.c_str(), weight, style, size, &f) !=
            gmpi::MP_OK &&
        f)
    {
        f->release();
        f = nullptr;
    }
    return TextFormat_readonly(f);
}

Size Bitmap::GetSize() const
{
    GmpiDrawing_API::MP1_SIZE s{0.0f, 0.0f};
    if (ref_ && ref_.get()->GetSizeF(&s) != gmpi::MP_OK)
        s = {0.0f, 0.0f};
    return s;
}

Graphics::Graphics(gmpi::IMpUnknown* drawingContext)
{
    void* p = nullptr;
    // The reference that a successful query hands out is adopted, so the destructor releases it.
    // After a failed query p is ignored, and the handle stays null.
    if (drawingContext && drawingContext->queryInterface(
                              GmpiDrawing_API::SE_IID_DEVICECONTEXT_MPGUI, &p) == gmpi::MP_OK)
        ref_ = Ref<GmpiDrawing_API::IMpDeviceContext>::adopt(
            static_cast<GmpiDrawing_API::IMpDeviceContext*>(p));
}

Factory Graphics::GetFactory() const
{
    GmpiDrawing_API::IMpFactory* f = nullptr;
    if (ref_ && ref_.get()->GetFactory(&f) != gmpi::MP_OK && f)
    {
        f->release();
        f = nullptr;
    }
    return Factory(f);
}

SolidColorBrush Graphics::CreateSolidColorBrush(const Color& color)
{
    GmpiDrawing_API::IMpSolidColorBrush* b = nullptr;
    if (ref_ && ref_.get()->CreateSolidColorBrush(&color, &b) != gmpi::MP_OK && b)
    {
        b->release();
        b = nullptr;
    }
    return SolidColorBrush(b);
}

LinearGradientBrush Graphics::CreateLinearGradientBrush(const Color& color1, const Color& color2,
                                                        Point point1, Point point2)
{
    // The end points and stops are locals, passed by address for the duration of the call.
    const GmpiDrawing_API::MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES props{point1, point2};
    const GmpiDrawing_API::MP1_GRADIENT_STOP stops[2] = {{0.0f, color1}, {1.0f, color2}};
    GmpiDrawing_API::IMpLinearGradientBrush* b = nullptr;
    if (ref_ && ref_.get()->CreateLinearGradientBrush(&props, stops, 2, 1.0f, &b) != gmpi::MP_OK &&
        b)
    {
        b->release();
        b = nullptr;
    }
    return LinearGradientBrush(b);
}

BitmapRenderTarget Graphics::CreateCompatibleRenderTarget(Size desiredSize)
{
    GmpiDrawing_API::IMpBitmapRenderTarget* t = nullptr;
    if (ref_ && ref_.get()->CreateCompatibleRenderTarget(&desiredSize, &t) != gmpi::MP_OK && t)
    {
        t->release();
        t = nullptr;
    }
    return BitmapRenderTarget(t);
}

void Graphics::DrawLine(Point p0, Point p1, const Brush& brush, float strokeWidth)
{
    // The brush is checked too, since its raw pointer is what the back end receives.
    if (ref_ && !brush.isNull())
        ref_.get()->DrawLine(p0, p1, brush.get(), strokeWidth);
}

void Graphics::DrawRectangle(const Rect& rect, const Brush& brush, float strokeWidth)
{
    if (ref_ && !brush.isNull())
        ref_.get()->DrawRectangle(&rect, brush.get(), strokeWidth);
}

void Graphics::FillRectangle(const Rect& rect, const Brush& brush)
{
    if (ref_ && !brush.isNull())
        ref_.get()->FillRectangle(&rect, brush.get());
}

void Graphics::DrawGeometry(const PathGeometry& geometry, const Brush& brush, float strokeWidth)
{
    if (ref_ && !brush.isNull() && !geometry.isNull())
        ref_.get()->DrawGeometry(geometry.get(), brush.get(), strokeWidth);
}

void Graphics::FillGeometry(const PathGeometry& geometry, const Brush& brush)
{
    if (ref_ && !brush.isNull() && !geometry.isNull())
        ref_.get()->FillGeometry(geometry.get(), brush.get());
}

void Graphics::DrawBitmap(const Bitmap& bitmap, const Rect& destination, const Rect& source,
                          float opacity, BitmapInterpolationMode mode)
{
    // The interface takes opacity and mode before the source rectangle, an order different from
    // this method's.
    if (ref_ && !bitmap.isNull())
        ref_.get()->DrawBitmap(bitmap.get(), &destination, opacity, static_cast<int32_t>(mode),
                               &source);
}

void Graphics::DrawTextW(const std::wstring& text, const TextFormat_readonly& format,
                         const Rect& rect, const Brush& brush, int32_t options)
{
    // The conversion runs before DrawTextU checks the handles, so its cost is paid even when
    // nothing is drawn.
    DrawTextU(gmpi::WStringToUtf8(text), format, rect, brush, options);
}

void Graphics::DrawTextU(const std::string& utf8, const TextFormat_readonly& format,
                         const Rect& rect, const Brush& brush, int32_t options)
{
    if (ref_ && !brush.isNull() && !format.isNull())
        ref_.get()->DrawTextU(utf8.data(), static_cast<int32_t>(utf8.size()), format.get(), &rect,
                              brush.get(), options);
}

void Graphics::Clear(const Color& color)
{
    if (ref_)
        ref_.get()->Clear(&color);
}

void Graphics::BeginDraw()
{
    if (ref_)
        ref_.get()->BeginDraw();
}

void Graphics::EndDraw()
{
    if (ref_)
        ref_.get()->EndDraw();
}

void Graphics::PushAxisAlignedClip(const Rect& rect)
{
    // Pushes are not counted here: the caller pairs each one with a pop, also on its early
    // returns.
    if (ref_)
        ref_.get()->PushAxisAlignedClip(&rect);
}

void Graphics::PopAxisAlignedClip()
{
    if (ref_)
        ref_.get()->PopAxisAlignedClip();
}

BitmapRenderTarget::BitmapRenderTarget(GmpiDrawing_API::IMpBitmapRenderTarget* adopted)
{
    // Stored as the base device context, which lets the inherited drawing methods work on the
    // target unchanged.
    ref_ = Ref<GmpiDrawing_API::IMpDeviceContext>::adopt(adopted);
}

Bitmap BitmapRenderTarget::GetBitmap()
{
    GmpiDrawing_API::IMpBitmap* b = nullptr;
    // Casting back is valid because the constructor is the only place that sets a target's ref_,
    // and it takes an IMpBitmapRenderTarget.
    if (ref_ &&
        static_cast<GmpiDrawing_API::IMpBitmapRenderTarget*>(ref_.get())->GetBitmap(&b) !=
            gmpi::MP_OK &&
        b)
    {
        b->release();
        b = nullptr;
    }
    return Bitmap(b);
}

} // namespace GmpiDrawing
