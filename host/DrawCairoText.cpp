// Text of the Cairo back end: text formats on Pango, and the skin's text styles.
#include "DrawCairoImpl.h"

#include "mp_sdk_gui_gfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvh
{

using namespace GmpiDrawing_API;

namespace cairo_detail
{

namespace
{

// The family every format falls back to: DejaVu Sans comes with the host (fonts-dejavu-core).
constexpr const char* kFallbackFamily = "DejaVu Sans";
// CreateTextFormat refuses anything larger. At the limit the size in Pango units is 4096 * 1024 =
// 4194304, which still fits easily in an int.
constexpr float kMaxFontSize = 4096.0f; // pixels

// Both contexts of a back end go through here, because a difference between them would make drawn
// text wider or narrower than GetTextExtentU said.
void setFixedOptions(PangoContext* context, const cairo_font_options_t* options)
{
    pango_cairo_context_set_font_options(context, options);
    pango_context_set_round_glyph_positions(context, FALSE);
}

} // namespace

// The options must be complete before setFixedOptions passes them on: Pango keeps its own copy, so
// a later change here would not reach the contexts.
Fonts::Fonts() : map(pango_cairo_font_map_new()), options(cairo_font_options_create())
{
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    measuring = pango_font_map_create_context(map);
    drawing = pango_font_map_create_context(map);
    setFixedOptions(measuring, options);
    setFixedOptions(drawing, options);
}

Fonts::~Fonts()
{
    g_object_unref(drawing);
    g_object_unref(measuring);
    g_object_unref(map);
    cairo_font_options_destroy(options);
}

gmpi::ReturnCode Factory::CreateTextFormat(const char* family, int32_t weight, int32_t style,
                                           float size, IMpTextFormat** out)
{
    // produce clears the out argument and turns a null result or an exception into MP_FAIL.
    return produce(out,
                   [&]() -> IMpTextFormat*
                   {
                       // Written as a negated range so that NaN, for which both comparisons are
                       // false, is refused along with zero and negative sizes.
                       if (!(size > 0.0f && size <= kMaxFontSize))
                           return nullptr;
                       // The family asked for first, then ours: fontconfig takes the first it has.
                       std::string families =
                           family && *family ? std::string(family) + "," : std::string();
                       // "Arial" becomes "Arial,DejaVu Sans"; a null or empty family leaves just
                       // "DejaVu Sans".
                       families += kFallbackFamily;
                       return new TextFormat(this, families.c_str(), weight, style, size);
                   });
}

TextFormat::TextFormat(Factory* factory, const char* families, int32_t weight, int32_t style,
                       float size)
    : FactoryResource(factory), description_(pango_font_description_new())
{
    // Pango copies the string, so the caller's temporary list may go away afterwards.
    pango_font_description_set_family(description_, families);
    // A weight outside the range is moved to its nearest end: 0 becomes 100, 400 stays 400.
    pango_font_description_set_weight(
        description_, static_cast<PangoWeight>(std::clamp<int32_t>(weight, 100, 1000)));
    pango_font_description_set_style(description_, style == MP1_FONT_STYLE_ITALIC
                                                       ? PANGO_STYLE_ITALIC
                                                   : style == 1 ? PANGO_STYLE_OBLIQUE
                                                                : PANGO_STYLE_NORMAL);
    // Absolute: the size is in the drawing's own units, whatever the resolution.
    pango_font_description_set_absolute_size(description_, double(size) * PANGO_SCALE);
}

TextFormat::~TextFormat()
{
    pango_font_description_free(description_);
}

// The caller owns the layout and must unref it. With null or no text it stays empty, yet still has
// the height of one line.
PangoLayout* TextFormat::layout(PangoContext* context, const char* s, int32_t size) const
{
    PangoLayout* l = pango_layout_new(context);
    pango_layout_set_font_description(l, description_);
    // One line: a line break in the text is shown, not obeyed.
    pango_layout_set_single_paragraph_mode(l, TRUE);
    // A negative length would make Pango read up to a terminating zero, which the caller's text
    // need not have.
    if (size > 0 && s)
    {
        // Pango takes valid UTF-8 only; bad bytes become U+FFFD.
        if (g_utf8_validate(s, size, nullptr))
            pango_layout_set_text(l, s, size);
        else
        {
            // The repaired copy is zero-terminated and may differ in length from the input, hence
            // -1 instead of size. Pango copies it, so it can be freed at once.
            gchar* valid = g_utf8_make_valid(s, size);
            pango_layout_set_text(l, valid, -1);
            g_free(valid);
        }
    }
    return l;
}

gmpi::ReturnCode TextFormat::GetTextExtentU(const char* s, int32_t size, MP1_SIZE* out)
{
    if (!out)
        return gmpi::MP_FAIL;
    *out = MP1_SIZE{0.0f, 0.0f};
    // Null text is accepted only with size 0, which measures as width 0 and one line's height.
    if (size < 0 || (size > 0 && !s))
        return gmpi::MP_FAIL;
    // The measuring context is never updated from a cairo_t, so the scale of a panel cannot change
    // the result.
    PangoLayout* l = layout(factory()->fonts.measuring, s, size);
    PangoRectangle logical{};
    // The logical rectangle is taken, not the ink: it includes the spacing around the glyphs, so
    // trailing blanks count.
    pango_layout_get_extents(l, nullptr, &logical);
    g_object_unref(l);
    // Extents come in 1/1024 units: 12800 gives 12.5.
    out->width = static_cast<float>(logical.width) / PANGO_SCALE;
    out->height = static_cast<float>(logical.height) / PANGO_SCALE;
    return gmpi::MP_OK;
}

void TextFormat::draw(cairo_t* cr, const char* s, int32_t size, const MP1_RECT& rect)
{
    PangoContext* context = factory()->fonts.drawing;
    // Takes the current transformation of `cr`, keeping the fixed font options.
    pango_cairo_update_context(cr, context);
    // Made after the context update, so the layout is shaped for the current transformation from
    // the start.
    PangoLayout* l = layout(context, s, size);
    // Keeps the clip below from outliving this call.
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, double(rect.right) - rect.left,
                    double(rect.bottom) - rect.top);
    cairo_clip(cr);
    // Has to follow cairo_clip, which consumes the path and with it the current point. The
    // layout's top-left corner is placed here.
    cairo_move_to(cr, rect.left, rect.top);
    pango_cairo_show_layout(cr, l);
    cairo_restore(cr);
    g_object_unref(l);
}

SkinFonts::SkinFonts()
{
    styles["normal"] = FontCache::builtInStyle();
}

gmpi::ReturnCode SkinFonts::getTextStyle(const char* name, gmpi_gui::TextStyle* out)
{
    return shielded(
        [&]
        {
            if (!name || !out)
                return gmpi::MP_FAIL;
            // The lookup builds a std::string from the name and may throw, hence the shield. An
            // unknown name leaves the caller's style untouched.
            const auto it = styles.find(name);
            if (it == styles.end())
                return gmpi::MP_FAIL;
            *out = it->second;
            return gmpi::MP_OK;
        });
}

} // namespace cairo_detail

CairoDrawing::Impl::Impl()
    : factory(new cairo_detail::Factory()), skinFonts(new cairo_detail::SkinFonts())
{
}

CairoDrawing::Impl::~Impl()
{
    // These drop only the back end's own references: a text format holds the factory, and through
    // it the fonts, for as long as it lives.
    skinFonts->release();
    factory->release();
}

gmpi::IMpUnknown* CairoDrawing::skinFonts() const
{
    return impl_->skinFonts;
}

void CairoDrawing::setTextStyle(const std::string& name, const gmpi_gui::TextStyle& style)
{
    gmpi_gui::TextStyle s = style;
    // Ends the family within its array even if the caller filled it to the last byte; such a name
    // loses that byte.
    s.fontFamilyUtf8[sizeof(s.fontFamilyUtf8) - 1] = '\0';
    impl_->skinFonts->styles[name] = s;
}

} // namespace qvh
