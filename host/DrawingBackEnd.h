// The drawing back end as the engine's panel uses it: pictures to render into, the skin's text
// styles, and PNG files. The back end itself (host/DrawCairo.h, on Cairo and Pango) is a shared
// library of its own, qv_draw_cairo beside the executable, loaded with dlopen the first time
// something is drawn: a command that draws nothing (qvhost info, a patch without drawing
// modules) never maps Cairo, Pango or their fonts, and starts in a fraction of the time.
//
// The library's one entry point is the C function qv_draw_cairo_make (kDrawingEntry), which
// returns a new back end that the caller owns; everything else crosses as calls of the virtual
// functions below, so the host needs none of the library's symbols.
//
// Editor thread only, like the panel.
#pragma once

#include "mp_drawing_api.h"

#include <cmath>
#include <memory>
#include <string>

namespace qvh
{

// One picture of width x height points at a scale (pixels per point), as CairoPanel.
class Picture
{
public:
    virtual ~Picture() = default;
    // What a module's render receives (answers SE_IID_DEVICECONTEXT_MPGUI), owned by the picture.
    virtual gmpi::IMpUnknown* context() const = 0;
    // Paints the whole picture in `color`.
    virtual void fill(const GmpiDrawing_API::MP1_COLOR& color) = 0;
    // Draws `other` with its top-left at (x, y) points; `exact`: at the scale both were drawn at,
    // pixel for pixel, else smoothly resampled.
    virtual void paint(const Picture& other, double x, double y, bool exact) = 0;
    // As CairoPanel::writePng: through a temporary file, an older file kept on failure.
    virtual bool writePng(const std::string& path, std::string& error) const = 0;
    // The same PNG into `png` (replaced), with no file in between; false and the reason.
    virtual bool encodePng(std::string& png, std::string& error) const = 0;

    // While it lives, the context draws with (0, 0) at the top-left of `rect` and clipped to it.
    class Placement
    {
    public:
        Placement(Picture& picture, const GmpiDrawing_API::MP1_RECT& rect) : picture_(picture)
        {
            picture_.place(rect);
        }
        ~Placement() { picture_.unplace(); }
        Placement(const Placement&) = delete;
        Placement& operator=(const Placement&) = delete;

    private:
        Picture& picture_;
    };

protected:
    virtual void place(const GmpiDrawing_API::MP1_RECT& rect) = 0;
    virtual void unplace() = 0;
};

// The largest side of a picture, in pixels.
constexpr int kMaxPicturePixels = 16384;

// The rule every picture is made by, checked without making anything (and so without loading the
// back end): the pixels of width x height points at `scale`, ceil(points * scale) a side, or false
// and the reason when the sizes are not finite or a side would be under 1 or over the largest.
inline bool pictureSize(float width, float height, double scale, int& w, int& h, std::string& error)
{
    const auto side = [scale](float points, int& pixels)
    {
        const double p = std::ceil(double(points) * scale);
        if (!(p >= 1.0 && p <= kMaxPicturePixels))
            return false;
        pixels = static_cast<int>(p);
        return true;
    };
    if (!(std::isfinite(scale) && scale > 0.0) || !side(width, w) || !side(height, h))
    {
        error = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " points at scale " + std::to_string(scale) + " must be 1 to 16384 pixels a side";
        return false;
    }
    return true;
}

class DrawingBackEnd
{
public:
    virtual ~DrawingBackEnd() = default;
    // A transparent picture, or null and the reason (sizes as CairoDrawing::makePanel takes them;
    // a back end that could not be loaded says why here).
    virtual std::unique_ptr<Picture> makePicture(float width, float height, double scale,
                                                 std::string& error) = 0;
    // The skin's text styles (gmpi_gui::MP_IID_SKIN_FONTS); never null, owned by the back end.
    virtual gmpi::IMpUnknown* skinFonts() const = 0;
};

// The name of the library's entry point: DrawingBackEnd* (*)() returning a new back end.
constexpr const char* kDrawingEntry = "qv_draw_cairo_make";

// The back end from the library beside the executable. When it cannot be loaded, a back end
// whose every picture fails with the reason, so that drawing modules fault instead of the run.
std::unique_ptr<DrawingBackEnd> loadDrawingBackEnd();

} // namespace qvh
