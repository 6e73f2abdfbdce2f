/*
 * Carries out GMPI drawing calls with Cairo on ARGB32 image surfaces, measuring in points and
 * letting the surface's device scale turn them into pixels. A panel is made with one context; a
 * placement moves that context's origin and clip to one instance's rectangle until it ends.
 * Modules create brushes, geometries and render targets from the context or the factory, and each
 * draw call resolves the interface pointers it is given to this code's own classes, installs the
 * brush as Cairo's source, builds a path and paints it. Placement and the module's clips share
 * Cairo's save and restore stack, so they must be undone innermost first. The pixels are then read
 * singly or encoded as PNG.
 */
#include "DrawCairo.h"

#include "DrawCairoImpl.h"
#include "DrawingBackEnd.h"
#include "OutputFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace qvh
{

using namespace GmpiDrawing_API;

namespace cairo_detail
{

namespace
{

// Cairo's image surfaces address pixels with ints and strides; far below that, a side this
// long is already more picture than anything here needs.
constexpr double kMaxPixels = kMaxPicturePixels;

// One NaN or infinite coordinate rejects the whole point, so callers can drop it before it enters
// a Cairo path.
bool finite(MP1_POINT p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool finite(const MP1_RECT& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
           std::isfinite(r.bottom);
}

// NaN fails the comparison and infinity the second test; a width of zero is refused too, so it
// means no stroke at all.
bool positive(float v)
{
    return v > 0.0f && std::isfinite(v);
}

// The pixels of `points` points at `scale` pixels per point, when that is a usable side.
bool pixelsOf(double points, double scale, double minimum, int& pixels)
{
    // Rounds up so that a partly covered last pixel is kept: 10.25 points at scale 2 are 20.5,
    // hence 21 pixels.
    const double p = std::ceil(points * scale);
    // Written as a negated range so that NaN is refused too. It must come before the cast, since
    // converting an out-of-range double to int is undefined.
    if (!(p >= minimum && p <= kMaxPixels))
        return false;
    pixels = static_cast<int>(p);
    return true;
}

// A colour as Cairo takes it: sRGB components, and the alpha times an opacity.
struct CairoRgba
{
    double r, g, b, a;
};

// Only the colour components pass through the sRGB curve; alpha is linear already. Alpha and
// opacity are each clamped before they are multiplied, so 0.5 with opacity 0.5 gives 0.25, and an
// opacity of 2 counts as 1.
CairoRgba cairoRgba(const MP1_COLOR& c, float opacity = 1.0f)
{
    return {srgbOfLinear(c.r), srgbOfLinear(c.g), srgbOfLinear(c.b),
            unitAlpha(c.a) * unitAlpha(opacity)};
}

void setColor(cairo_t* cr, const MP1_COLOR& color)
{
    const CairoRgba c = cairoRgba(color);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// What a brush paints with.
class PaintSource
{
public:
    virtual ~PaintSource() = default;
    // Called anew for each draw, so a changed brush affects later draws and not those already
    // made.
    virtual void setSource(cairo_t* cr) const = 0;
};

// Keeps the colour as it was given and converts it only when painting, so GetColor returns exactly
// what was set, without a round trip through sRGB.
class SolidBrush final : public FactoryResource<IMpSolidColorBrush>, public PaintSource
{
public:
    SolidBrush(Factory* f, const MP1_COLOR& c) : FactoryResource(f), color_(c) {}
    void SetColor(const MP1_COLOR* color) override
    {
        // A null colour leaves the previous one in force.
        if (color)
            color_ = *color;
    }
    MP1_COLOR GetColor() override { return color_; }
    void setSource(cairo_t* cr) const override { setColor(cr, color_); }

private:
    MP1_COLOR color_;
};

// Owns one reference to the pattern. Cairo takes its own when the pattern becomes a source, so a
// context still using it is not hurt when the brush goes.
class GradientBrush final : public FactoryResource<IMpLinearGradientBrush>, public PaintSource
{
public:
    GradientBrush(Factory* f, cairo_pattern_t* pattern) : FactoryResource(f), pattern_(pattern) {}
    ~GradientBrush() override { cairo_pattern_destroy(pattern_); }
    void setSource(cairo_t* cr) const override { cairo_set_source(cr, pattern_); }
    cairo_pattern_t* pattern() const { return pattern_; }

private:
    cairo_pattern_t* pattern_;
};

// One run of connected lines. The start is kept apart from the points, so n points make n
// segments, plus the closing one if closed.
struct Figure
{
    MP1_POINT start;
    bool filled;
    std::vector<MP1_POINT> points;
    bool ended = false;
    // Set only by EndFigure; a figure ended in another way stays an open line.
    bool closed = false;
};

// Records figures as plain points rather than as a Cairo path, so one geometry can be replayed in
// different contexts and as often as needed.
class Geometry final : public FactoryResource<IMpPathGeometry>
{
public:
    using FactoryResource::FactoryResource;
    gmpi::ReturnCode Open(IMpGeometrySink** out) override;

    // Replays the figures (all of them, or the filled ones) as the current path of `cr`. A
    // figure not ended yet counts as open.
    void trace(cairo_t* cr, bool filledOnly) const
    {
        // Starts from an empty path, so when no figure qualifies the stroke or fill that follows
        // paints nothing.
        cairo_new_path(cr);
        for (const Figure& f : figures)
        {
            if (filledOnly && !f.filled)
                continue;
            cairo_move_to(cr, f.start.x, f.start.y);
            for (const MP1_POINT& p : f.points)
                cairo_line_to(cr, p.x, p.y);
            // Joins the last point to the start with a proper corner instead of two line ends.
            // This matters for strokes only: a Cairo fill closes open figures by itself.
            if (f.closed)
                cairo_close_path(cr);
        }
    }

    // Only the last figure can still be receiving lines, as beginning a new one ends the one
    // before.
    std::vector<Figure> figures;
    bool opened = false;
    bool complete = false; // the sink was closed: the figures are final
};

// Writes straight into the geometry's figures, so lines can be traced before Close. After Close
// the geometry no longer changes: lines, ends and new figures are ignored.
class Sink final : public Object<IMpGeometrySink>
{
public:
    explicit Sink(Geometry* g) : geometry_(g) {}
    void BeginFigure(MP1_POINT startPoint, int32_t figureBegin) override
    {
        shielded(
            [&]
            {
                // A figure begun before the last one ended leaves that one open; one that starts
                // nowhere (NaN) is not begun, so its lines are dropped.
                if (g().complete)
                    return gmpi::MP_FAIL;
                // Must come before the start point is checked; otherwise the lines following a
                // refused figure would be appended to the previous one.
                endOpen();
                if (!finite(startPoint))
                    return gmpi::MP_FAIL;
                g().figures.push_back(
                    Figure{startPoint, figureBegin == MP1_FIGURE_BEGIN_FILLED, {}, false, false});
                return gmpi::MP_OK;
            });
    }
    void AddLine(MP1_POINT point) override { AddLines(&point, 1); }
    void AddLines(const MP1_POINT* points, uint32_t count) override
    {
        shielded(
            [&]
            {
                Figure* f = open();
                if (!f || !points)
                    return gmpi::MP_FAIL;
                // Bad points are skipped one by one, not the whole batch: (0,0), (NaN,1), (5,5)
                // leaves a straight line from the first to the last.
                for (uint32_t i = 0; i < count; ++i)
                    if (finite(points[i]))
                        f->points.push_back(points[i]);
                return gmpi::MP_OK;
            });
    }
    void EndFigure(int32_t figureEnd) override
    {
        // Without a figure under way this does nothing, so a second EndFigure cannot change how
        // the first one closed the figure.
        if (Figure* f = open())
        {
            f->ended = true;
            f->closed = figureEnd == MP1_FIGURE_END_CLOSED;
        }
    }
    gmpi::ReturnCode Close() override
    {
        // Has to precede setting complete, because open() finds no figure once that is set and the
        // last one would never be marked ended. A repeated Close changes nothing and succeeds
        // again.
        endOpen();
        g().complete = true;
        return gmpi::MP_OK;
    }

private:
    Geometry& g() const { return *geometry_.get(); }
    // The figure that still takes lines, or null. The pointer leads into the vector and is valid
    // only until the next figure is pushed, so use it at once.
    Figure* open() const
    {
        auto& fs = g().figures;
        return g().complete || fs.empty() || fs.back().ended ? nullptr : &fs.back();
    }
    void endOpen()
    {
        if (Figure* f = open())
            f->ended = true;
    }
    Held<Geometry> geometry_;
};

gmpi::ReturnCode Geometry::Open(IMpGeometrySink** out)
{
    return produce(out,
                   [&]() -> IMpGeometrySink*
                   {
                       // Only the first call gets a sink. Later calls yield null even after that
                       // sink was closed, so finished figures cannot be reopened.
                       if (opened)
                           return nullptr;
                       opened = true;
                       return new Sink(this);
                   });
}

// Shares the surface by reference and copies no pixels: it outlives the render target it came
// from, and whatever is drawn on that target later shows in the bitmap as well.
class Bitmap final : public FactoryResource<IMpBitmap>
{
public:
    Bitmap(Factory* f, cairo_surface_t* surface, MP1_SIZE size)
        : FactoryResource(f), surface_(cairo_surface_reference(surface)), size_(size)
    {
    }
    ~Bitmap() override { cairo_surface_destroy(surface_); }
    gmpi::ReturnCode GetSizeF(MP1_SIZE* out) override
    {
        if (!out)
            return gmpi::MP_FAIL;
        *out = size_;
        return gmpi::MP_OK;
    }
    cairo_surface_t* surface() const { return surface_; }
    MP1_SIZE size() const { return size_; }

private:
    cairo_surface_t* surface_;
    MP1_SIZE size_; // points, as asked of the render target
};

} // namespace

// The panel's context and every compatible render target: a cairo_t on an image surface whose
// device scale is the panel's.
class Context final : public FactoryResource<IMpBitmapRenderTarget>
{
public:
    // Takes over the caller's reference to the cairo_t, which the destructor gives back. The
    // target flag tells a render target from the panel; only the former hands out its bitmap.
    Context(Factory* f, cairo_t* cr, bool target, MP1_SIZE size)
        : FactoryResource(f), cr_(cr), target_(target), size_(size)
    {
    }
    ~Context() override { cairo_destroy(cr_); }

    cairo_t* cr() const { return cr_; }

    gmpi::ReturnCode CreateSolidColorBrush(const MP1_COLOR* color,
                                           IMpSolidColorBrush** out) override
    {
        return produce(out,
                       [&]() -> IMpSolidColorBrush*
                       { return color ? new SolidBrush(factory(), *color) : nullptr; });
    }

    gmpi::ReturnCode CreateLinearGradientBrush(const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES* props,
                                               const MP1_GRADIENT_STOP* stops, uint32_t count,
                                               float opacity, IMpLinearGradientBrush** out) override
    {
        return produce(
            out,
            [&]() -> IMpLinearGradientBrush*
            {
                // Null stops are accepted when the count is 0; both ends must be finite.
                if (!props || (count > 0 && !stops) || !finite(props->startPoint) ||
                    !finite(props->endPoint))
                    return nullptr;
                // The pattern is made only once the brush is allocated, so it cannot leak.
                auto* brush = new GradientBrush(
                    factory(), cairo_pattern_create_linear(props->startPoint.x, props->startPoint.y,
                                                           props->endPoint.x, props->endPoint.y));
                cairo_pattern_t* p = brush->pattern();
                // Beyond its ends the gradient holds the end colours.
                cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
                for (uint32_t i = 0; i < count; ++i)
                {
                    const MP1_GRADIENT_STOP& s = stops[i];
                    // Skipped here because unitAlpha would turn NaN into 0 and plant a stop at the
                    // very start.
                    if (std::isnan(s.position))
                        continue;
                    // The opacity is worked into each stop's alpha, since the brush keeps no
                    // separate opacity to apply later.
                    const CairoRgba c = cairoRgba(s.color, opacity);
                    // The position is clamped by the same function as an alpha, so a stop at 1.5
                    // lands on 1 and one at -0.2 on 0.
                    cairo_pattern_add_color_stop_rgba(p, unitAlpha(s.position), c.r, c.g, c.b, c.a);
                }
                // A pattern remembers its first error, so one check after all the stops covers
                // every call above.
                if (cairo_pattern_status(p) != CAIRO_STATUS_SUCCESS)
                {
                    brush->release();
                    return nullptr;
                }
                return brush;
            });
    }

    void DrawLine(MP1_POINT p0, MP1_POINT p1, IMpBrush* brush, float strokeWidth) override
    {
        if (!finite(p0) || !finite(p1) || !strokeWith(brush, strokeWidth))
            return;
        double x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
        // Only lines exactly along an axis are snapped, across their direction. Slanted lines keep
        // their coordinates, and a line of no length matches neither case.
        if (p0.y == p1.y && p0.x != p1.x)
            snapAcross(y0, y1, strokeWidth, false);
        else if (p0.x == p1.x && p0.y != p1.y)
            snapAcross(x0, x1, strokeWidth, true);
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        // Stroking also empties the path, as filling and clipping do, so the next draw starts
        // clean without an explicit new path.
        cairo_stroke(cr_);
    }

    void DrawRectangle(const MP1_RECT* rect, IMpBrush* brush, float strokeWidth) override
    {
        if (!rect || !finite(*rect) || !strokeWith(brush, strokeWidth))
            return;
        rectangle(*rect);
        // Unlike lines, outlines are not snapped: the stroke straddles the edge, so at scale 1 an
        // edge at y = 150 of width 1 reaches from 149.5 to 150.5 and blends into two rows.
        cairo_stroke(cr_);
    }

    void FillRectangle(const MP1_RECT* rect, IMpBrush* brush) override
    {
        if (!rect || !finite(*rect) || !paintWith(brush))
            return;
        rectangle(*rect);
        cairo_fill(cr_);
    }

    void DrawGeometry(IMpPathGeometry* geometry, IMpBrush* brush, float strokeWidth) override
    {
        const Geometry* g = ours<Geometry>(geometry);
        if (!g || !strokeWith(brush, strokeWidth))
            return;
        // Outlines the figures begun as hollow as well; FillGeometry leaves those out.
        g->trace(cr_, false);
        cairo_stroke(cr_);
    }

    void FillGeometry(IMpPathGeometry* geometry, IMpBrush* brush) override
    {
        const Geometry* g = ours<Geometry>(geometry);
        if (!g || !paintWith(brush))
            return;
        g->trace(cr_, true);
        cairo_fill(cr_);
    }

    void DrawBitmap(IMpBitmap* bitmap, const MP1_RECT* destination, float opacity,
                    int32_t interpolationMode, const MP1_RECT* sourceRectangle) override
    {
        const Bitmap* b = ours<Bitmap>(bitmap);
        if (!b || !destination || !finite(*destination) || std::isnan(opacity))
            return;
        const MP1_SIZE size = b->size();
        const MP1_RECT all{0.0f, 0.0f, size.width, size.height};
        const MP1_RECT src = sourceRectangle ? *sourceRectangle : all;
        if (!finite(src))
            return;
        // Widened to double before subtracting, so large floats neither overflow nor lose digits.
        // An empty source gives an infinite or NaN scale, which the test below refuses.
        const double sw = double(src.right) - src.left, sh = double(src.bottom) - src.top;
        const double sx = (double(destination->right) - destination->left) / sw;
        const double sy = (double(destination->bottom) - destination->top) / sh;
        // A scale of 0 (or one that overflows) would leave Cairo's matrix singular, and the
        // context broken for good.
        if (!(std::isfinite(sx) && std::isfinite(sy) && std::fabs(sx) > 1e-9 &&
              std::fabs(sy) > 1e-9))
            return;
        // The source rectangle maps onto the destination as a whole, but only its part inside
        // the bitmap is drawn, with sharp edges: padded, not blended with a transparent outside.
        const double l = std::max<double>(src.left, 0.0), t = std::max<double>(src.top, 0.0);
        const double r = std::min<double>(src.right, size.width);
        const double bt = std::min<double>(src.bottom, size.height);
        // Nothing is left when the source lies outside the bitmap or runs backwards. A backwards
        // destination does pass: its scale is negative and mirrors the picture.
        if (!(r > l && bt > t))
            return;
        // Transform, source and clip all change from here on, and the restore at the end takes
        // back all three.
        cairo_save(cr_);
        // Read from the last step to the first: shift the source corner to zero, scale, then move
        // to the destination. With source x from 10 to 20 and destination x from 100 to 120 the
        // scale is 2, so source x = 15 lands on (15 - 10) * 2 + 100 = 110.
        cairo_translate(cr_, destination->left, destination->top);
        cairo_scale(cr_, sx, sy);
        cairo_translate(cr_, -src.left, -src.top);
        // Cairo fixes a source to the transform in force when it is set, so this must follow the
        // three steps above.
        cairo_set_source_surface(cr_, b->surface(), 0.0, 0.0);
        // This pattern was made by the call above for this draw alone, so extend and filter do not
        // carry over to the bitmap's other uses.
        cairo_pattern_t* p = cairo_get_source(cr_);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(p,
                                 interpolationMode == MP1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR
                                     ? CAIRO_FILTER_NEAREST
                                     : CAIRO_FILTER_BILINEAR);
        cairo_rectangle(cr_, l, t, r - l, bt - t);
        // Clip and paint instead of a fill, because only painting takes an overall opacity.
        cairo_clip(cr_);
        cairo_paint_with_alpha(cr_, unitAlpha(opacity));
        cairo_restore(cr_);
    }

    void DrawTextU(const char* s, int32_t size, IMpTextFormat* format, const MP1_RECT* rect,
                   IMpBrush* brush, int32_t /*options*/) override
    {
        TextFormat* f = ours<TextFormat>(format);
        // An empty text may come with a null pointer; a negative size draws nothing.
        if (!f || !rect || !finite(*rect) || size < 0 || (size > 0 && !s) || !paintWith(brush))
            return;
        shielded(
            [&]
            {
                f->draw(cr_, s, size, *rect);
                return gmpi::MP_OK;
            });
    }

    // Within the current clip: on a placed panel, the instance's rectangle.
    void Clear(const MP1_COLOR* color) override
    {
        if (!color)
            return;
        cairo_save(cr_);
        // Replaces the pixels, alpha included, instead of blending, so clearing with a transparent
        // colour really erases.
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        setColor(cr_, *color);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

    void BeginDraw() override {}

    gmpi::ReturnCode EndDraw() override
    {
        // Clips still pushed at the end of a frame are dropped, so they cannot narrow the next
        // one.
        popClips();
        cairo_surface_flush(cairo_get_target(cr_));
        // A Cairo context keeps its first error for good, so this reports a failure of any earlier
        // call, and goes on failing in later frames.
        return cairo_status(cr_) == CAIRO_STATUS_SUCCESS ? gmpi::MP_OK : gmpi::MP_FAIL;
    }

    void PushAxisAlignedClip(const MP1_RECT* rect) override
    {
        // Saved before clipping, since a Cairo clip can only shrink and restoring is how the wider
        // one returns. Nested clips therefore intersect, and stay inside the placement's
        // rectangle.
        cairo_save(cr_);
        ++clips_;
        // A clip that cannot be made still pairs with its pop; it lets nothing through.
        if (rect && finite(*rect))
            rectangle(*rect);
        else
            cairo_rectangle(cr_, 0.0, 0.0, 0.0, 0.0);
        cairo_clip(cr_);
    }

    void PopAxisAlignedClip() override
    {
        // Without this guard a surplus pop would undo the save made by place, and the module could
        // draw outside its rectangle.
        if (clips_ == 0)
            return;
        --clips_;
        cairo_restore(cr_);
    }

    gmpi::ReturnCode CreateCompatibleRenderTarget(const MP1_SIZE* desired,
                                                  IMpBitmapRenderTarget** out) override
    {
        return produce(out,
                       [&]() -> IMpBitmapRenderTarget*
                       {
                           double scaleX = 1.0, scaleY = 1.0;
                           cairo_surface_get_device_scale(cairo_get_target(cr_), &scaleX, &scaleY);
                           int w = 0, h = 0;
                           // Zero-sized targets are allowed here. At scale 2 a width of 50.25
                           // points becomes 101 pixels, while the new context still records 50.25
                           // as its size.
                           if (!desired || !pixelsOf(desired->width, scaleX, 0.0, w) ||
                               !pixelsOf(desired->height, scaleY, 0.0, h))
                               return nullptr;
                           cairo_t* cr = makeCairo(w, h, scaleX, scaleY);
                           return cr ? new Context(factory(), cr, true, *desired) : nullptr;
                       });
    }

    gmpi::ReturnCode GetBitmap(IMpBitmap** out) override
    {
        // The panel never gives out its own surface; the result is nulled so the caller is not
        // left with a stale pointer.
        if (!target_)
        {
            if (out)
                *out = nullptr;
            return gmpi::MP_NOSUPPORT;
        }
        return produce(out,
                       [&]
                       {
                           cairo_surface_t* s = cairo_get_target(cr_);
                           cairo_surface_flush(s);
                           return new Bitmap(factory(), s, size_);
                       });
    }

    // A cairo_t on a new transparent ARGB32 surface of w x h pixels; null when Cairo cannot.
    static cairo_t* makeCairo(int w, int h, double scaleX, double scaleY)
    {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
        {
            // Cairo returns an error object rather than null, and that too has to be destroyed.
            cairo_surface_destroy(s);
            return nullptr;
        }
        // Set before the cairo_t is made, so all drawing through it is in points: at scale 2, x =
        // 10 falls on pixel 20.
        cairo_surface_set_device_scale(s, scaleX, scaleY);
        cairo_t* cr = cairo_create(s);
        cairo_surface_destroy(s); // the cairo_t holds it
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        {
            cairo_destroy(cr);
            return nullptr;
        }
        return cr;
    }

    // Makes the rectangle's corner the origin and its area the clip. With (40,10)-(140,60) the
    // module's (0,0) is the panel's (40,10), and it can paint 100 by 50 points. A placement still
    // in force is ended first, so they replace each other and do not stack.
    void place(const MP1_RECT& rect)
    {
        unplace();
        cairo_save(cr_);
        placed_ = true;
        if (finite(rect))
        {
            cairo_translate(cr_, rect.left, rect.top);
            // A rectangle with its sides reversed becomes an empty clip that hides everything.
            cairo_rectangle(cr_, 0.0, 0.0, std::max(0.0f, rect.right - rect.left),
                            std::max(0.0f, rect.bottom - rect.top));
        }
        else
            cairo_rectangle(cr_, 0.0, 0.0, 0.0, 0.0);
        cairo_clip(cr_);
    }

    void unplace()
    {
        // The module's clips were saved after the placement, so they must go first; otherwise the
        // restore below would undo a clip in place of the placement. Calling this with nothing
        // placed is harmless.
        popClips();
        if (placed_)
            cairo_restore(cr_);
        placed_ = false;
    }

protected:
    bool answers(const gmpi::MpGuid& iid) const override
    {
        // Both kinds answer to the device context's identifier, but only a render target answers
        // to the render target's, in line with GetBitmap.
        return iid == SE_IID_DEVICECONTEXT_MPGUI ||
               (target_ && iid == SE_IID_BITMAP_RENDERTARGET_MPGUI);
    }

private:
    bool paintWith(IMpBrush* brush)
    {
        // A brush that does not resolve to a paint source leaves the context untouched and makes
        // the caller skip the draw.
        const PaintSource* s = ours<PaintSource>(brush);
        if (!s)
            return false;
        s->setSource(cr_);
        return true;
    }

    // Sets up a stroke; Cairo's defaults of butt caps and mitred joins stay.
    bool strokeWith(IMpBrush* brush, float width)
    {
        // The width is tested first, so a refused stroke does not change the current source.
        if (!positive(width) || !paintWith(brush))
            return false;
        cairo_set_line_width(cr_, width);
        return true;
    }

    // A horizontal (or vertical) line whose width is a whole number n of pixels is moved across
    // itself, by at most half a pixel, onto the pixel grid: it covers n whole rows (columns) in
    // the brush's own colour instead of blending into the rows beside; for an odd n centred on
    // the row its position falls in. So a grid or zero line at y = 150 is the crisp row 150.
    void snapAcross(double& a, double& b, float width, bool vertical) const
    {
        double scaleX = 1.0, scaleY = 1.0;
        cairo_surface_get_device_scale(cairo_get_target(cr_), &scaleX, &scaleY);
        // Only the component across the line is set; its length after the transform, times the
        // device scale, is the stroke's width in pixels.
        double wx = vertical ? width : 0.0, wy = vertical ? 0.0 : width;
        cairo_user_to_device_distance(cr_, &wx, &wy);
        const double pixels = vertical ? std::fabs(wx) * scaleX : std::fabs(wy) * scaleY;
        const double n = std::round(pixels);
        // Widths that are not whole pixels stay where they are: 1.5 pixels round to 2, which is
        // 0.5 off. The small tolerance absorbs float rounding.
        if (n < 1.0 || std::fabs(pixels - n) > 1e-3)
            return;
        // cairo_user_to_device stops short of the surface's device scale: pixels are that on.
        double x = vertical ? a : 0.0, y = vertical ? 0.0 : a;
        cairo_user_to_device(cr_, &x, &y);
        const double scale = vertical ? scaleX : scaleY;
        const double across = (vertical ? x : y) * scale;
        // The stroke's near edge is rounded to a whole pixel, then half the width leads back to
        // its centre. Width 1 at scale 2 has n = 2; y = 10.3 is 20.6 in pixels, the edge
        // floor(20.1) = 20, the centre 21, and so 10.5, covering rows 20 and 21.
        const double snapped = (std::floor(across - n / 2 + 0.5) + n / 2) / scale;
        (vertical ? x : y) = snapped;
        cairo_device_to_user(cr_, &x, &y);
        // Both ends get the same value, so the line stays exactly parallel to its axis.
        a = b = vertical ? x : y;
    }

    void rectangle(const MP1_RECT& r)
    {
        // Turns edges into Cairo's corner and size, subtracting in double to keep the far edge
        // exact.
        cairo_rectangle(cr_, r.left, r.top, double(r.right) - r.left, double(r.bottom) - r.top);
    }

    void popClips()
    {
        // Goes through the ordinary pop so that the count and Cairo's stack shrink together.
        while (clips_ > 0)
            PopAxisAlignedClip();
    }

    cairo_t* cr_;
    bool target_;
    MP1_SIZE size_; // points: the panel's, or as the render target was asked for
    // Equals the number of saves lying above the placement's on Cairo's stack; push and pop must
    // keep the two in step.
    int clips_ = 0; // pushed by the module and not popped yet
    bool placed_ = false;
};

double srgbOfLinear(float linear)
{
    // Phrased so that NaN joins the negatives at 0. In between, the curve lifts dark values: 0.5
    // becomes about 0.735.
    if (!(linear > 0.0f))
        return 0.0;
    if (linear >= 1.0f)
        return 1.0;
    const double l = linear;
    // The inverse of the transfer function GmpiDrawing::SRGBPixelToLinear tabulates, so that a
    // byte comes back as itself.
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

double unitAlpha(float alpha)
{
    // NaN and negatives give 0, so a bad alpha paints nothing rather than something opaque.
    if (!(alpha > 0.0f))
        return 0.0;
    return alpha >= 1.0f ? 1.0 : alpha;
}

gmpi::ReturnCode Factory::CreatePathGeometry(IMpPathGeometry** out)
{
    return produce(out, [&] { return new Geometry(this); });
}

} // namespace cairo_detail

// --- the panel ---

CairoDrawing::CairoDrawing() : impl_(new Impl()) {}

CairoDrawing::~CairoDrawing()
{
    delete impl_;
}

std::unique_ptr<CairoPanel> CairoDrawing::makePanel(float width, float height, double scale,
                                                    std::string& error)
{
    int w = 0, h = 0;
    if (!qvh::pictureSize(width, height, scale, w, h, error))
        return nullptr;
    cairo_t* cr = cairo_detail::Context::makeCairo(w, h, scale, scale);
    if (!cr)
    {
        error = "Cairo cannot make a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels";
        return nullptr;
    }
    std::unique_ptr<CairoPanel> panel(new CairoPanel());
    // The context takes over the cairo_t and is marked as no render target; the panel keeps the
    // context until its destructor releases it.
    panel->context_ = new cairo_detail::Context(impl_->factory, cr, false, MP1_SIZE{width, height});
    panel->width_ = width;
    panel->height_ = height;
    panel->scale_ = scale;
    return panel;
}

CairoPanel::~CairoPanel()
{
    // Undone before the release because the context is reference counted and may outlive the panel
    // in a module's hands.
    context_->unplace();
    context_->release();
}

gmpi::IMpUnknown* CairoPanel::context() const
{
    return static_cast<IMpDeviceContext*>(context_);
}

// The rectangle holds for this object's lifetime. Placements on one panel must follow each other,
// not nest: an inner one replaces the outer, and its end leaves the panel unplaced.
CairoPanel::Placement::Placement(CairoPanel& panel, const MP1_RECT& rect) : panel_(panel)
{
    panel_.context_->place(rect);
}

CairoPanel::Placement::~Placement()
{
    panel_.context_->unplace();
}

void CairoPanel::fill(const MP1_COLOR& color)
{
    cairo_t* cr = context_->cr();
    cairo_save(cr);
    // Lifts the clip so the colour reaches the whole picture even during a placement; the restore
    // brings the clip back.
    cairo_reset_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_detail::setColor(cr, color);
    cairo_paint(cr);
    cairo_restore(cr);
}

cairo_surface_t* CairoPanel::surface() const
{
    return cairo_get_target(context_->cr());
}

int CairoPanel::pixelWidth() const
{
    // Asked of the surface, not worked out from points and scale, which would miss the rounding
    // up.
    return cairo_image_surface_get_width(surface());
}

int CairoPanel::pixelHeight() const
{
    return cairo_image_surface_get_height(surface());
}

// Gives the pixel as ARGB with straight alpha. Outside the picture the answer is 0, the same as
// for a fully transparent pixel.
uint32_t CairoPanel::pixel(int x, int y) const
{
    cairo_surface_t* s = surface();
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight())
        return 0;
    // Cairo may hold back drawing, so it has to be flushed before the bytes are read directly.
    cairo_surface_flush(s);
    // Rows are a stride apart, which may be more than four bytes per pixel; size_t keeps the
    // product from overflowing an int.
    const unsigned char* row = cairo_image_surface_get_data(s) +
                               static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
    uint32_t v = 0;
    // Cairo stores each pixel as a native 32-bit word, so copying it whole makes the shifts below
    // right on either byte order.
    std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
    const uint32_t a = v >> 24;
    // Also keeps the division below from dividing by zero.
    if (a == 0)
        return 0;
    // ARGB32 is premultiplied; undo it with rounding.
    auto un = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
    // With alpha 128 a stored 64 becomes (64 * 255 + 64) / 128 = 128, the component before it was
    // multiplied by alpha.
    return (a << 24) | (un((v >> 16) & 0xFF) << 16) | (un((v >> 8) & 0xFF) << 8) | un(v & 0xFF);
}

bool CairoPanel::writePng(const std::string& path, std::string& error) const
{
    return writeSurfacePng(surface(), path, error);
}

bool CairoPanel::encodePng(std::string& png, std::string& error) const
{
    return encodeSurfacePng(surface(), png, error);
}

bool encodeSurfacePng(cairo_surface_t* surface, std::string& png, std::string& error)
{
    // Cleared first, and again on failure, so the caller never gets a stale or partial PNG with a
    // false result.
    png.clear();
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        error = "cannot encode: there is no picture";
        return false;
    }
    struct Sink
    {
        std::string& out;
        bool failed = false;
    } sink{png};
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length)
        {
            auto& s = *static_cast<Sink*>(closure);
            // An exception must not pass through Cairo's C code, so a failed allocation is turned
            // into a status here.
            try
            {
                s.out.append(reinterpret_cast<const char*>(data), length);
            }
            catch (const std::bad_alloc&)
            {
                s.failed = true;
                return CAIRO_STATUS_NO_MEMORY;
            }
            return CAIRO_STATUS_SUCCESS;
        },
        &sink);
    // The flag keeps the true cause whatever status Cairo passes on, so the message names the lack
    // of memory.
    if (status != CAIRO_STATUS_SUCCESS || sink.failed)
    {
        png.clear();
        error = std::string("cannot encode: ") +
                cairo_status_to_string(sink.failed ? CAIRO_STATUS_NO_MEMORY : status);
        return false;
    }
    return true;
}

bool writeSurfacePng(cairo_surface_t* surface, const std::string& path, std::string& error)
{
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        error = "cannot write: there is no picture to write";
        return false;
    }
    // Through a temporary file, so a failed write leaves an older picture under the name intact.
    OutputFile file;
    std::string reason;
    if (!file.open(path, reason))
    {
        error = "cannot write: " + reason;
        return false;
    }
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length)
        {
            // Cairo is not told how the write went and encodes to the end; success is reported
            // only once commit below has returned true.
            static_cast<OutputFile*>(closure)->write(data, length);
            return CAIRO_STATUS_SUCCESS;
        },
        &file);
    if (status != CAIRO_STATUS_SUCCESS)
    {
        file.abort();
        error = std::string("cannot write: ") + cairo_status_to_string(status);
        return false;
    }
    if (!file.commit(reason))
    {
        error = "cannot write: " + reason;
        return false;
    }
    return true;
}

} // namespace qvh
