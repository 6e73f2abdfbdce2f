// The host's drawing back end on Cairo: the binary interfaces of sdk/mp_drawing_api.h drawn for
// real into ARGB32 image surfaces, text through Pango, pictures written as PNG.
//
// A CairoDrawing is one back end: its factory (path geometries, text formats) and its skin's text
// styles. It makes CairoPanels, one per picture. A panel's context() is what a module's render
// receives; a Placement puts one instance's render at its rectangle of the panel:
//
//     qvh::CairoDrawing drawing;
//     std::string error;
//     auto panel = drawing.makePanel(800, 300, 2.0, error); // null and a reason on failure
//     {
//         qvh::CairoPanel::Placement at(*panel, instanceRect); // origin and clip at the rect
//         graphics->render(panel->context());
//     }
//     if (!panel->writePng("out.png", error)) ...
//
// Coordinates are points; a panel of scale s has s x s pixels per point (its picture is
// width * s by height * s pixels), and so have the compatible render targets made from it, so
// the cached layers of a module are as sharp as the panel. Colours arrive in linear light and
// are drawn in sRGB: a colour made from sRGB bytes (GmpiDrawing::Color::FromBytes) lands on the
// surface as those bytes. Gradients interpolate between the sRGB stop colours, as the surface
// stores them. Horizontal and vertical lines of a whole number of pixels are moved onto the pixel
// grid (by at most half a pixel) so that they are crisp: a 1-pixel line at y = 150 is the row
// 150. Filled figures fill by the nonzero winding rule. Clear replaces the pixels inside
// the current clip: all of a render target, the instance's rectangle on a placed panel. Text is
// one line at the top-left of its rectangle, clipped to it, in the format's family or else
// DejaVu Sans, unhinted so that its measure does not depend on the machine's font settings.
//
// What a module hands back into a call (brush, geometry, bitmap, text format) must come from a
// Cairo back end of this host; anything else is ignored (MP_FAIL where the call returns a code).
// No call lets an exception out; invalid numbers (NaN, a zero-sized destination) draw nothing.
// The objects a module keeps (bitmaps, brushes, formats) stay valid after the panel and the
// back end are gone, so a module may draw a bitmap cached in one picture into the next.
//
// Single-threaded: a back end and everything made from it belong to one editor thread.
#pragma once

#include "mp_drawing_api.h"
#include "mp_gui_graphics_api.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

// These classes live in the qv_draw_cairo library (DrawingBackEnd.h), seen from outside it.
#define QVH_DRAW_API __attribute__((visibility("default")))

namespace qvh
{

class CairoPanel;
namespace cairo_detail
{
class Context;
}

class QVH_DRAW_API CairoDrawing
{
public:
    CairoDrawing();
    ~CairoDrawing();
    CairoDrawing(const CairoDrawing&) = delete;
    CairoDrawing& operator=(const CairoDrawing&) = delete;

    // A transparent picture of width x height points at `scale` pixels per point; null and the
    // reason in `error` when the sizes are not finite or the picture would be under 1 or over
    // 16384 pixels a side.
    std::unique_ptr<CairoPanel> makePanel(float width, float height, double scale,
                                          std::string& error);

    // The skin's text styles, answering gmpi_gui::MP_IID_SKIN_FONTS: the editor host's
    // queryInterface hands this object out for that id (queryInterface on it adds the reference).
    // "normal" is DejaVu Sans, 12 pixels, regular; setTextStyle adds or replaces a style.
    gmpi::IMpUnknown* skinFonts() const;
    void setTextStyle(const std::string& name, const gmpi_gui::TextStyle& style);

    struct Impl;

private:
    Impl* impl_;
};

class QVH_DRAW_API CairoPanel
{
public:
    ~CairoPanel();
    CairoPanel(const CairoPanel&) = delete;
    CairoPanel& operator=(const CairoPanel&) = delete;

    // The object to hand to a module's render (answers SE_IID_DEVICECONTEXT_MPGUI), owned by
    // the panel. Without a placement it draws in panel coordinates, unclipped.
    gmpi::IMpUnknown* context() const;

    // While it lives, the context draws with (0, 0) at the top-left of `rect` (panel points) and
    // clipped to it: one instance's render. Clips the module leaves pushed go with it.
    class Placement
    {
    public:
        Placement(CairoPanel& panel, const GmpiDrawing_API::MP1_RECT& rect);
        ~Placement();
        Placement(const Placement&) = delete;
        Placement& operator=(const Placement&) = delete;

    private:
        CairoPanel& panel_;
    };

    // Paints the whole panel in `color` (a background before the instances render).
    void fill(const GmpiDrawing_API::MP1_COLOR& color);

    float width() const { return width_; } // points
    float height() const { return height_; }
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    // The pixel at (x, y) (pixels) as 0xAARRGGBB sRGB bytes, not premultiplied; 0 outside.
    uint32_t pixel(int x, int y) const;
    // The image surface itself (ARGB32, premultiplied), owned by the panel.
    cairo_surface_t* surface() const;

    // Writes the picture as PNG at its pixel size, through a temporary file renamed over the
    // path. False, and "cannot write: " with the reason, when the file cannot be written; an
    // older file under the path then stays as it was, and no partial file is left behind.
    bool writePng(const std::string& path, std::string& error) const;
    // The same PNG bytes into `png` (replaced), with no file in between.
    bool encodePng(std::string& png, std::string& error) const;

private:
    friend class CairoDrawing;
    CairoPanel() = default;
    cairo_detail::Context* context_ = nullptr; // counted
    float width_ = 0.0f, height_ = 0.0f;
    double scale_ = 1.0;
};

// Writes an image surface as PNG, as CairoPanel::writePng does.
QVH_DRAW_API bool writeSurfacePng(cairo_surface_t* surface, const std::string& path,
                                  std::string& error);
// Encodes an image surface as PNG into `png` (replaced); false and the reason on failure.
QVH_DRAW_API bool encodeSurfacePng(cairo_surface_t* surface, std::string& png, std::string& error);

} // namespace qvh
