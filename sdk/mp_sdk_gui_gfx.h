// The SDK base of GUI modules that draw, gmpi_gui::MpGuiGfxBase, and the font cache of the
// modules that draw text.
//
// The host's editor asks the module for gmpi_gui::IMpGraphics and calls it: measure, arrange,
// render, pointer events, hit tests, tooltips and context menus. MpGuiGfxBase answers each call,
// catches whatever a module throws (MP_FAIL), and hands the call to the overridable handler of
// the same role (OnRender, onPointerDown, hitTest, getToolTip, ...). The module reaches the host
// through the graphics host it was given in setHost: redraw requests and pointer capture.
//
// Everything here runs on the editor thread.
#pragma once

#include "Drawing.h"
#include "mp_gui_graphics_api.h"
#include "mp_sdk_gui2.h"

#include <map>
#include <string>
#include <utility>

namespace gmpi_gui
{

class MpGuiGfxBase : public MpGuiBase2, public IMpGraphics
{
public:
    MpGuiGfxBase() = default;
    ~MpGuiGfxBase() override;

    // Plug-in entry points (shared by both interfaces).
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return MpGuiBase2::addRef(); }
    int32_t release() override { return MpGuiBase2::release(); }
    // Takes the editor host as MpGuiBase2 does and the graphics host beside it.
    gmpi::ReturnCode setHost(gmpi::IMpUnknown* host) override;

    // IMpGraphics, as the host calls it; none lets an exception out.
    gmpi::ReturnCode measure(GmpiDrawing_API::MP1_SIZE availableSize,
                             GmpiDrawing_API::MP1_SIZE* returnDesiredSize) override;
    gmpi::ReturnCode arrange(GmpiDrawing_API::MP1_RECT finalRect) override;
    gmpi::ReturnCode render(gmpi::IMpUnknown* drawingContext) override;
    gmpi::ReturnCode pointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point) override;
    gmpi::ReturnCode pointerMove(int32_t flags, GmpiDrawing_API::MP1_POINT point) override;
    gmpi::ReturnCode pointerUp(int32_t flags, GmpiDrawing_API::MP1_POINT point) override;
    gmpi::ReturnCode mouseWheel(int32_t flags, int32_t delta,
                                GmpiDrawing_API::MP1_POINT point) override;
    gmpi::ReturnCode hover(bool isMouseOverMe) override;
    gmpi::ReturnCode hitTestPoint(GmpiDrawing_API::MP1_POINT point) override;
    gmpi::ReturnCode toolTip(GmpiDrawing_API::MP1_POINT point,
                             gmpi::IMpUnknown* returnString) override;
    gmpi::ReturnCode contextMenuPopulate(float x, float y,
                                         gmpi::IMpUnknown* contextMenuItemsSink) override;
    gmpi::ReturnCode contextMenuChoose(int32_t selection) override;
    gmpi::ReturnCode clipArea(GmpiDrawing_API::MP1_RECT* returnRect) override;

    // What modules override. The defaults: nothing drawn, every point a hit, no drag, no wheel,
    // no hover, no tooltip, no menu items.
    virtual int32_t OnRender(gmpi::IMpUnknown* /*drawingContext*/) { return gmpi::MP_OK; }
    virtual int32_t onPointerDown(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT /*point*/)
    {
        return gmpi::MP_FAIL;
    }
    virtual int32_t onPointerMove(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT /*point*/)
    {
        return gmpi::MP_FAIL;
    }
    virtual int32_t onPointerUp(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT /*point*/)
    {
        return gmpi::MP_FAIL;
    }
    virtual int32_t onMouseWheel(int32_t /*flags*/, int32_t /*delta*/,
                                 GmpiDrawing_API::MP1_POINT /*point*/)
    {
        return gmpi::MP_FAIL;
    }
    virtual int32_t setHover(bool /*isMouseOverMe*/) { return gmpi::MP_FAIL; }
    virtual int32_t hitTest(GmpiDrawing_API::MP1_POINT /*point*/) { return gmpi::MP_OK; }
    virtual int32_t getToolTip(GmpiDrawing_API::MP1_POINT /*point*/,
                               gmpi::IString* /*returnString*/)
    {
        return gmpi::MP_NOSUPPORT;
    }
    virtual int32_t populateContextMenu(float /*x*/, float /*y*/,
                                        gmpi::IMpUnknown* /*contextMenuItemsSink*/)
    {
        return gmpi::MP_OK;
    }
    virtual int32_t onContextMenu(int32_t /*selection*/) { return gmpi::MP_OK; }
    // The arranged rectangle.
    virtual int32_t getClipArea(GmpiDrawing_API::MP1_RECT* returnRect);

protected:
    // The rectangle last given to arrange, in panel coordinates.
    GmpiDrawing::Rect getRect() const { return rect_; }
    // Asks the host to call OnRender for the whole module.
    void invalidateRect();
    void setCapture();
    bool getCapture() const;
    void releaseCapture();
    IMpGraphicsHost* getGraphicsHost() const { return graphicsHost_; }

private:
    IMpGraphicsHost* graphicsHost_ = nullptr; // counted
    GmpiDrawing::Rect rect_;
};

} // namespace gmpi_gui

// Text formats by text-style name, shared by every module of the bundle that draws text. A
// style comes from the host's skin (gmpi_gui::IMpSkinFonts) when the host offers one, else from
// the built-in "normal" style; a name the skin does not know is drawn in "normal". Formats are
// kept per drawing factory while any FontCacheClient exists.
class FontCache
{
public:
    static FontCache& instance();
    GmpiDrawing::TextFormat_readonly
    get(gmpi::IMpUnknown* host, const GmpiDrawing::Factory& factory, const std::string& styleUtf8);
    // The built-in style every back end can draw.
    static gmpi_gui::TextStyle builtInStyle();

private:
    friend class FontCacheClient;
    void addClient() { ++clients_; }
    void removeClient();

    struct Entry
    {
        GmpiDrawing::Factory factory; // held so that its address names it while cached
        GmpiDrawing::TextFormat_readonly format;
    };
    std::map<std::pair<const void*, std::string>, Entry> formats_;
    int clients_ = 0;
};

// A module that draws text derives from this beside MpGuiGfxBase.
class FontCacheClient
{
public:
    FontCacheClient() { FontCache::instance().addClient(); }
    FontCacheClient(const FontCacheClient&) = delete;
    FontCacheClient& operator=(const FontCacheClient&) = delete;
    virtual ~FontCacheClient() { FontCache::instance().removeClient(); }

    // The text format of a skin's text style; a null format when the back end makes none.
    GmpiDrawing::TextFormat_readonly GetTextFormat(gmpi::IMpUnknown* host,
                                                   const GmpiDrawing::Factory& factory,
                                                   const std::string& styleUtf8)
    {
        return FontCache::instance().get(host, factory, styleUtf8);
    }
};
