/*
 * Answers the host's layout, drawing and input calls for a drawing module, and supplies text
 * formats to modules that draw text. Drawing and input calls pass through guarded to a virtual
 * handler, while measure and arrange work directly on the sizes they are given. Redraw and capture
 * requests go the other way, to graphicsHost_, and do nothing until setHost has found one.
 * FontCache stands apart: a single instance shares its formats among the modules and empties
 * itself when the last client leaves.
 */
#include "mp_sdk_gui_gfx.h"

#include <algorithm>
#include <cstring>

namespace gmpi_gui
{

namespace
{
// Runs a module's handler for the host: an exception becomes MP_FAIL.
template <class F> gmpi::ReturnCode guarded(F&& f)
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
} // namespace

MpGuiGfxBase::~MpGuiGfxBase()
{
    if (graphicsHost_)
        graphicsHost_->release();
}

gmpi::ReturnCode MpGuiGfxBase::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    // The drawing interface is handled here because the base class does not know it. The cast
    // matters: IMpGraphics is a second base, so its address differs from that of the MpGuiBase2
    // part.
    if (returnInterface && iid == MP_IID_GUI_GRAPHICS)
    {
        *returnInterface = static_cast<IMpGraphics*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    return MpGuiBase2::queryInterface(iid, returnInterface);
}

gmpi::ReturnCode MpGuiGfxBase::setHost(gmpi::IMpUnknown* host)
{
    const gmpi::ReturnCode r = MpGuiBase2::setHost(host);
    // This result is dropped on purpose of the return value: the caller learns only whether the
    // editor host was attached. Without a graphics host the module still works, but its redraw and
    // capture requests have no effect.
    gmpi_sdk::attachHost(graphicsHost_, host, MP_IID_GRAPHICS_HOST);
    return r;
}

// Asks for all the space offered, but at least 1 in each direction: 200 by 0 becomes 200 by 1.
gmpi::ReturnCode MpGuiGfxBase::measure(GmpiDrawing_API::MP1_SIZE availableSize,
                                       GmpiDrawing_API::MP1_SIZE* returnDesiredSize)
{
    if (!returnDesiredSize)
        return gmpi::MP_FAIL;
    // std::max keeps a NaN size out: max(NaN, 1) is 1 with the NaN second.
    returnDesiredSize->width = std::max(1.0f, availableSize.width);
    returnDesiredSize->height = std::max(1.0f, availableSize.height);
    return gmpi::MP_OK;
}

gmpi::ReturnCode MpGuiGfxBase::arrange(GmpiDrawing_API::MP1_RECT finalRect)
{
    const GmpiDrawing::Rect r(finalRect);
    // Arranging to the same rectangle again causes no redraw.
    if (r != rect_)
    {
        // Stored before the redraw request, so that a host that reacts inside the call already
        // finds the new rectangle.
        rect_ = r;
        invalidateRect();
    }
    return gmpi::MP_OK;
}

gmpi::ReturnCode MpGuiGfxBase::render(gmpi::IMpUnknown* drawingContext)
{
    return guarded([&] { return OnRender(drawingContext); });
}

gmpi::ReturnCode MpGuiGfxBase::pointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point)
{
    return guarded([&] { return onPointerDown(flags, point); });
}

gmpi::ReturnCode MpGuiGfxBase::pointerMove(int32_t flags, GmpiDrawing_API::MP1_POINT point)
{
    return guarded([&] { return onPointerMove(flags, point); });
}

gmpi::ReturnCode MpGuiGfxBase::pointerUp(int32_t flags, GmpiDrawing_API::MP1_POINT point)
{
    return guarded([&] { return onPointerUp(flags, point); });
}

gmpi::ReturnCode MpGuiGfxBase::mouseWheel(int32_t flags, int32_t delta,
                                          GmpiDrawing_API::MP1_POINT point)
{
    return guarded([&] { return onMouseWheel(flags, delta, point); });
}

gmpi::ReturnCode MpGuiGfxBase::hover(bool isMouseOverMe)
{
    return guarded([&] { return setHover(isMouseOverMe); });
}

gmpi::ReturnCode MpGuiGfxBase::hitTestPoint(GmpiDrawing_API::MP1_POINT point)
{
    return guarded([&] { return hitTest(point); });
}

gmpi::ReturnCode MpGuiGfxBase::toolTip(GmpiDrawing_API::MP1_POINT point,
                                       gmpi::IMpUnknown* returnString)
{
    return guarded(
        [&]() -> gmpi::ReturnCode
        {
            void* p = nullptr;
            // The host passes a general object; without a string interface there is nowhere to put
            // the text, and the module is not asked.
            if (!returnString ||
                returnString->queryInterface(gmpi::MP_IID_RETURNSTRING, &p) != gmpi::MP_OK || !p)
                return gmpi::MP_NOSUPPORT;
            auto* s = static_cast<gmpi::IString*>(p);
            gmpi::ReturnCode r = gmpi::MP_FAIL;
            // The query above gave us a reference. guarded would catch the exception too, but only
            // after `s` is out of reach, so it is released here and the exception passed on.
            try
            {
                r = getToolTip(point, s);
            }
            catch (...)
            {
                s->release();
                throw;
            }
            s->release();
            return r;
        });
}

gmpi::ReturnCode MpGuiGfxBase::contextMenuPopulate(float x, float y,
                                                   gmpi::IMpUnknown* contextMenuItemsSink)
{
    return guarded([&] { return populateContextMenu(x, y, contextMenuItemsSink); });
}

gmpi::ReturnCode MpGuiGfxBase::contextMenuChoose(int32_t selection)
{
    return guarded([&] { return onContextMenu(selection); });
}

gmpi::ReturnCode MpGuiGfxBase::clipArea(GmpiDrawing_API::MP1_RECT* returnRect)
{
    return guarded([&] { return getClipArea(returnRect); });
}

// An override can report a different area; clipArea calls this through the virtual method.
int32_t MpGuiGfxBase::getClipArea(GmpiDrawing_API::MP1_RECT* returnRect)
{
    if (!returnRect)
        return gmpi::MP_FAIL;
    *returnRect = rect_;
    return gmpi::MP_OK;
}

void MpGuiGfxBase::invalidateRect()
{
    if (graphicsHost_)
        graphicsHost_->invalidateRect(nullptr);
}

void MpGuiGfxBase::setCapture()
{
    if (graphicsHost_)
        graphicsHost_->setCapture();
}

bool MpGuiGfxBase::getCapture() const
{
    // Both a missing host and a failed query count as not captured.
    int32_t captured = 0;
    if (graphicsHost_ && graphicsHost_->getCapture(&captured) == gmpi::MP_OK)
        return captured != 0;
    return false;
}

void MpGuiGfxBase::releaseCapture()
{
    if (graphicsHost_)
        graphicsHost_->releaseCapture();
}

} // namespace gmpi_gui

FontCache& FontCache::instance()
{
    // Created on first use, so a client constructed during static initialisation still finds it
    // ready.
    static FontCache cache;
    return cache;
}

gmpi_gui::TextStyle FontCache::builtInStyle()
{
    gmpi_gui::TextStyle s{};
    // The struct starts zeroed and the copy leaves out the last byte, so the name stays
    // terminated.
    std::strncpy(s.fontFamilyUtf8, "DejaVu Sans", sizeof(s.fontFamilyUtf8) - 1);
    s.fontWeight = GmpiDrawing_API::MP1_FONT_WEIGHT_NORMAL;
    s.fontStyle = GmpiDrawing_API::MP1_FONT_STYLE_NORMAL;
    s.fontSize = 12.0f;
    return s;
}

GmpiDrawing::TextFormat_readonly FontCache::get(gmpi::IMpUnknown* host,
                                                const GmpiDrawing::Factory& factory,
                                                const std::string& styleUtf8)
{
    if (factory.isNull())
        return {};
    // The same style name under two factories makes two entries, because a format is made by one
    // particular factory.
    const auto key = std::make_pair(static_cast<const void*>(factory.get()), styleUtf8);
    const auto it = formats_.find(key);
    if (it != formats_.end())
        return it->second.format;

    gmpi_gui::TextStyle style = builtInStyle();
    void* p = nullptr;
    if (host && host->queryInterface(gmpi_gui::MP_IID_SKIN_FONTS, &p) == gmpi::MP_OK && p)
    {
        auto* skin = static_cast<gmpi_gui::IMpSkinFonts*>(p);
        // The skin fills a separate struct, so a failed call cannot leave the built-in style half
        // overwritten.
        gmpi_gui::TextStyle fromSkin{};
        if (skin->getTextStyle(styleUtf8.c_str(), &fromSkin) == gmpi::MP_OK)
        {
            style = fromSkin;
            // Ends the family name inside its array even if the skin filled every byte.
            style.fontFamilyUtf8[sizeof(style.fontFamilyUtf8) - 1] = '\0';
        }
        skin->release();
    }
    GmpiDrawing::Factory f = factory;
    GmpiDrawing::TextFormat_readonly format =
        f.CreateTextFormat(style.fontFamilyUtf8, style.fontWeight, style.fontStyle, style.fontSize);
    // A null format is not kept, so the next request tries again. With no client registered
    // nothing is kept either, since no departing client would clear it.
    if (!format.isNull() && clients_ > 0)
        formats_[key] = Entry{factory, format};
    return format;
}

void FontCache::removeClient()
{
    // Clearing with the last client also lets go of the factories held in the entries, rather than
    // keeping them until the static cache is destroyed.
    if (--clients_ <= 0)
    {
        clients_ = 0;
        formats_.clear();
    }
}
