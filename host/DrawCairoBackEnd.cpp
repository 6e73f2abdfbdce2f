// The Cairo back end behind the loader's interface (DrawingBackEnd.h): the entry point of the
// qv_draw_cairo library, wrapping CairoDrawing and CairoPanel.

#include "DrawCairo.h"
#include "DrawingBackEnd.h"

#include <cairo.h>

#include <vector>

namespace qvh
{

namespace
{

// Pairs one panel with the stack of placements open on it; whatever is not about placing goes
// straight to the panel.
class CairoPicture final : public Picture
{
public:
    explicit CairoPicture(std::unique_ptr<CairoPanel> panel) : panel_(std::move(panel)) {}
    gmpi::IMpUnknown* context() const override { return panel_->context(); }
    void fill(const GmpiDrawing_API::MP1_COLOR& color) override { panel_->fill(color); }
    // Composites the other picture over this one, so its transparent pixels leave what is already
    // here. `other` has to be a CairoPicture: the cast below relies on it. A fresh cairo_t has no
    // clip or offset, so placements open on the panel's context do not move the copy.
    void paint(const Picture& other, double x, double y, bool exact) override
    {
        // Both surfaces carry their scale (pixels per point): the copy is placed in points.
        cairo_t* cr = cairo_create(panel_->surface());
        // At x = 10 on a panel of 2 pixels per point the copy starts at pixel 20.
        cairo_translate(cr, x, y);
        cairo_set_source_surface(cr, static_cast<const CairoPicture&>(other).panel_->surface(), 0,
                                 0);
        // The filter belongs to the source pattern, so it is set after the source.
        cairo_pattern_set_filter(cairo_get_source(cr),
                                 exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    bool writePng(const std::string& path, std::string& error) const override
    {
        return panel_->writePng(path, error);
    }
    bool encodePng(std::string& png, std::string& error) const override
    {
        return panel_->encodePng(png, error);
    }

protected:
    void place(const GmpiDrawing_API::MP1_RECT& rect) override
    {
        placements_.push_back(std::make_unique<CairoPanel::Placement>(*panel_, rect));
    }
    void unplace() override
    {
        if (!placements_.empty())
            placements_.pop_back();
    }

private:
    std::unique_ptr<CairoPanel> panel_;
    // Declared after panel_ so that it is destroyed first: each Placement refers to the panel.
    std::vector<std::unique_ptr<CairoPanel::Placement>> placements_; // innermost last
};

class CairoBackEnd final : public DrawingBackEnd
{
public:
    std::unique_ptr<Picture> makePicture(float width, float height, double scale,
                                         std::string& error) override
    {
        auto panel = drawing_.makePanel(width, height, scale, error);
        if (!panel)
            return nullptr;
        return std::make_unique<CairoPicture>(std::move(panel));
    }
    gmpi::IMpUnknown* skinFonts() const override { return drawing_.skinFonts(); }

private:
    CairoDrawing drawing_;
};

} // namespace

} // namespace qvh

// C linkage keeps the name unmangled for lookup in the library. The caller owns the returned
// object; a failed construction gives null instead of an exception.
extern "C" __attribute__((visibility("default"))) qvh::DrawingBackEnd* qv_draw_cairo_make()
{
    try
    {
        return new qvh::CairoBackEnd();
    }
    catch (...)
    {
        return nullptr;
    }
}
