// The objects of the Cairo drawing back end, shared by its drawing (DrawCairo.cpp) and text
// (DrawCairoText.cpp) halves. Not for use outside them: the host sees DrawCairo.h.
#pragma once

#include "DrawCairo.h"
#include "mp_sdk_ref.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <map>
#include <string>

namespace qvh
{
namespace cairo_detail
{

// Asked of an object passed into a call: is it one of ours? Answered with the object's
// Resource, counted like any other interface.
// {9D3C5A17-E2B4-4F60-8A1D-5B7C9E0F2364}
constexpr gmpi::MpGuid kCairoObject = {
    0x9D3C5A17, 0xE2B4, 0x4F60, {0x8A, 0x1D, 0x5B, 0x7C, 0x9E, 0x0F, 0x23, 0x64}};

class Resource
{
public:
    virtual ~Resource() = default;
};

// Counting, the interface ids an object answers, and the private id.
template <class I> class Object : public I, public Resource
{
public:
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        if (!out)
            return gmpi::MP_NOSUPPORT;
        *out = nullptr;
        if (iid == kCairoObject)
            *out = static_cast<Resource*>(this);
        else if (iid == gmpi::MP_IID_UNKNOWN || answers(iid))
            *out = static_cast<I*>(this);
        else
            return gmpi::MP_NOSUPPORT;
        addRef();
        return gmpi::MP_OK;
    }
    int32_t addRef() override { return refs_.add(); }
    int32_t release() override { return refs_.release(this); }

protected:
    virtual bool answers(const gmpi::MpGuid&) const { return false; }

private:
    gmpi_sdk::RefCount refs_;
};

// Our object of kind T behind an interface pointer, or null for a foreign (or null) one. The
// caller's own reference keeps it alive for the call.
template <class T> T* ours(gmpi::IMpUnknown* object)
{
    void* p = nullptr;
    if (!object || object->queryInterface(kCairoObject, &p) != gmpi::MP_OK || !p)
        return nullptr;
    auto* r = static_cast<Resource*>(p);
    T* t = dynamic_cast<T*>(r);
    object->release();
    return t;
}

// One counted reference, for objects that hold others.
template <class I> class Held
{
public:
    Held() = default;
    explicit Held(I* p) : p_(p)
    {
        if (p_)
            p_->addRef();
    }
    Held(const Held& o) : Held(o.p_) {}
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (p_)
            p_->release();
    }
    I* get() const { return p_; }

private:
    I* p_ = nullptr;
};

// Hands `object` out through an out argument with one more reference.
template <class I> gmpi::ReturnCode handOut(I* object, I** out)
{
    if (!out)
        return gmpi::MP_FAIL;
    *out = object;
    if (!object)
        return gmpi::MP_FAIL;
    object->addRef();
    return gmpi::MP_OK;
}

// A linear-light component as the sRGB value Cairo's 8-bit surfaces store; NaN and values
// below 0 give 0, above 1 give 1.
double srgbOfLinear(float linear);
// An alpha clamped to 0 .. 1, NaN as 0.
double unitAlpha(float alpha);

// The fonts of one back end: a Pango font map of its own, a context for measuring and one for
// drawing, both with the same fixed font options (greyscale antialiasing, no hinting, no metric
// rounding) so that measured and drawn text agree and pictures do not depend on the machine's
// font settings.
struct Fonts
{
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    PangoFontMap* map = nullptr;
    PangoContext* measuring = nullptr;
    PangoContext* drawing = nullptr;
    cairo_font_options_t* options = nullptr;
};

class Factory final : public Object<GmpiDrawing_API::IMpFactory>
{
public:
    gmpi::ReturnCode CreatePathGeometry(GmpiDrawing_API::IMpPathGeometry** out) override;
    gmpi::ReturnCode CreateTextFormat(const char* fontFamilyNameUtf8, int32_t fontWeight,
                                      int32_t fontStyle, float fontSize,
                                      GmpiDrawing_API::IMpTextFormat** out) override;
    Fonts fonts;

protected:
    bool answers(const gmpi::MpGuid& iid) const override
    {
        return iid == GmpiDrawing_API::SE_IID_FACTORY_MPGUI;
    }
};

// Every resource can name the factory of its back end, which it keeps alive.
template <class I> class FactoryResource : public Object<I>
{
public:
    explicit FactoryResource(Factory* factory) : factory_(factory) {}
    gmpi::ReturnCode GetFactory(GmpiDrawing_API::IMpFactory** out) override
    {
        return handOut<GmpiDrawing_API::IMpFactory>(factory_.get(), out);
    }
    Factory* factory() const { return factory_.get(); }

private:
    Held<Factory> factory_;
};

class TextFormat final : public FactoryResource<GmpiDrawing_API::IMpTextFormat>
{
public:
    // `families`: comma-separated, in order of preference; weight and style as
    // CreateTextFormat takes them (MP1_FONT_WEIGHT, MP1_FONT_STYLE), size in pixels.
    TextFormat(Factory* factory, const char* families, int32_t weight, int32_t style, float size);
    ~TextFormat() override;
    gmpi::ReturnCode GetTextExtentU(const char* utf8String, int32_t size,
                                    GmpiDrawing_API::MP1_SIZE* returnSize) override;
    // One line at the top-left of `rect`, clipped to it, in the source already set on `cr`.
    void draw(cairo_t* cr, const char* utf8String, int32_t size,
              const GmpiDrawing_API::MP1_RECT& rect);

private:
    PangoLayout* layout(PangoContext* context, const char* utf8String, int32_t size) const;
    PangoFontDescription* description_;
};

// The skin's text styles by name.
class SkinFonts final : public Object<gmpi_gui::IMpSkinFonts>
{
public:
    SkinFonts();
    gmpi::ReturnCode getTextStyle(const char* styleNameUtf8,
                                  gmpi_gui::TextStyle* returnStyle) override;
    std::map<std::string, gmpi_gui::TextStyle> styles;

protected:
    bool answers(const gmpi::MpGuid& iid) const override
    {
        return iid == gmpi_gui::MP_IID_SKIN_FONTS;
    }
};

// Runs the body of an interface call: nothing it throws gets out.
template <class F> gmpi::ReturnCode shielded(F&& f) noexcept
{
    try
    {
        return f();
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

// Runs a Create* or Get* that hands out an object through `out`: cleared first, then what
// `make` returns; MP_FAIL when that is null or something was thrown.
template <class I, class F> gmpi::ReturnCode produce(I** out, F&& make) noexcept
{
    if (!out)
        return gmpi::MP_FAIL;
    *out = nullptr;
    return shielded(
        [&]
        {
            *out = make();
            return *out ? gmpi::MP_OK : gmpi::MP_FAIL;
        });
}

} // namespace cairo_detail

struct CairoDrawing::Impl
{
    Impl();
    ~Impl();
    cairo_detail::Factory* factory;     // counted
    cairo_detail::SkinFonts* skinFonts; // counted
};

} // namespace qvh
