// The binary interfaces of drawing GUI modules: what the host's editor calls on a module that
// draws (IMpGraphics, asked of the GUI plug-in by MP_IID_GUI_GRAPHICS) and what such a module
// calls on the host (IMpGraphicsHost, asked of the object given to setHost), plus the small host
// objects a module fills in (a returned string, a context-menu sink) and the optional skin-font
// lookup.
//
// Every call here is [editor]. Points are in the module's own coordinates: (0, 0) is the top-left
// of the rectangle the host arranged it in.
#pragma once

#include "mp_api.h"
#include "mp_drawing_api.h"

#include <cstdint>

namespace gmpi
{

// A text the module hands back to the host (a tooltip). setData copies `size` UTF-8 bytes.
class IString : public IMpUnknown
{
public:
    virtual ReturnCode setData(const char* dataUtf8, int32_t size) = 0;
    virtual int32_t getSize() = 0;
    virtual const char* getData() = 0;
};

// {C8A4F1B2-3D6E-4A90-85F7-1B2C3D4E5F60}
constexpr MpGuid MP_IID_RETURNSTRING = {
    0xC8A4F1B2, 0x3D6E, 0x4A90, {0x85, 0xF7, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

// Collects the items a module offers in its context menu. `text` is the item's text in the C
// library's multibyte encoding (UTF-8 here); the host hands the chosen `id` to onContextMenu.
class IMpContextItemSink : public IMpUnknown
{
public:
    virtual ReturnCode AddItem(const char* text, int32_t id, int32_t flags) = 0;
};

// {E2B7C913-58A4-4F6D-9C01-7A3E5B8D2F94}
constexpr MpGuid MP_IID_CONTEXT_ITEMS_SINK = {
    0xE2B7C913, 0x58A4, 0x4F6D, {0x9C, 0x01, 0x7A, 0x3E, 0x5B, 0x8D, 0x2F, 0x94}};

} // namespace gmpi

namespace gmpi_gui
{

// Pointer flags of onPointerDown/Move/Up.
enum : int32_t
{
    GG_POINTER_FLAG_FIRSTBUTTON = 0x10,
    GG_POINTER_KEY_SHIFT = 0x10000,
    GG_POINTER_KEY_CONTROL = 0x20000,
    GG_POINTER_KEY_ALT = 0x40000,
};

// What the host's editor offers a drawing module, besides IMpGuiHost.
class IMpGraphicsHost : public gmpi::IMpUnknown
{
public:
    // Asks for OnRender soon; a null rectangle means the module's whole rectangle.
    virtual void invalidateRect(const GmpiDrawing_API::MP1_RECT* invalidRect) = 0;
    // While captured, every pointer move and the release go to this module, wherever they are.
    virtual gmpi::ReturnCode setCapture() = 0;
    virtual gmpi::ReturnCode getCapture(int32_t* returnValue) = 0; // non-zero while captured
    virtual gmpi::ReturnCode releaseCapture() = 0;
};

// {5B91E3A7-0F2C-4D68-A4B5-C6D7E8F90A1B}
constexpr gmpi::MpGuid MP_IID_GRAPHICS_HOST = {
    0x5B91E3A7, 0x0F2C, 0x4D68, {0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x0A, 0x1B}};

// A text style of the host's skin, by name ("normal", ...).
struct TextStyle
{
    char fontFamilyUtf8[64]; // terminated
    int32_t fontWeight;      // GmpiDrawing_API::MP1_FONT_WEIGHT
    int32_t fontStyle;       // GmpiDrawing_API::MP1_FONT_STYLE
    float fontSize;          // pixels
};

// Optional, asked of the object given to setHost: the skin's text styles. A host without it
// leaves the modules to the SDK's built-in style (FontCache).
class IMpSkinFonts : public gmpi::IMpUnknown
{
public:
    // MP_OK and the style when the skin defines `styleNameUtf8`, else MP_FAIL.
    virtual gmpi::ReturnCode getTextStyle(const char* styleNameUtf8, TextStyle* returnStyle) = 0;
};

// {0C7D4E21-9B3A-4F85-B6E0-12A3B4C5D6E7}
constexpr gmpi::MpGuid MP_IID_SKIN_FONTS = {
    0x0C7D4E21, 0x9B3A, 0x4F85, {0xB6, 0xE0, 0x12, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7}};

// What the host's editor calls on a drawing module. Results: 0 ok (for hitTest: hit), -1 not
// handled (hitTest: the point passes through to what lies below; pointer calls: no drag).
class IMpGraphics : public gmpi::IMpUnknown
{
public:
    // The size the module wants within `availableSize`.
    virtual gmpi::ReturnCode measure(GmpiDrawing_API::MP1_SIZE availableSize,
                                     GmpiDrawing_API::MP1_SIZE* returnDesiredSize) = 0;
    // The module's rectangle on the panel; the drawing origin is its top-left.
    virtual gmpi::ReturnCode arrange(GmpiDrawing_API::MP1_RECT finalRect) = 0;
    // Draws the module. `drawingContext` answers GmpiDrawing_API::SE_IID_DEVICECONTEXT_MPGUI.
    virtual gmpi::ReturnCode render(gmpi::IMpUnknown* drawingContext) = 0;

    // flags: GG_POINTER_FLAG_* and GG_POINTER_KEY_*. 1 when the module starts a drag.
    virtual gmpi::ReturnCode pointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point) = 0;
    virtual gmpi::ReturnCode pointerMove(int32_t flags, GmpiDrawing_API::MP1_POINT point) = 0;
    virtual gmpi::ReturnCode pointerUp(int32_t flags, GmpiDrawing_API::MP1_POINT point) = 0;
    virtual gmpi::ReturnCode mouseWheel(int32_t flags, int32_t delta,
                                        GmpiDrawing_API::MP1_POINT point) = 0;
    virtual gmpi::ReturnCode hover(bool isMouseOverMe) = 0;
    // 0 when the point belongs to the module, -1 when it passes through.
    virtual gmpi::ReturnCode hitTestPoint(GmpiDrawing_API::MP1_POINT point) = 0;

    // The tooltip at a point, into `returnString` (a gmpi::IString).
    virtual gmpi::ReturnCode toolTip(GmpiDrawing_API::MP1_POINT point,
                                     gmpi::IMpUnknown* returnString) = 0;
    // Adds the module's items to `contextMenuItemsSink` (a gmpi::IMpContextItemSink).
    virtual gmpi::ReturnCode contextMenuPopulate(float x, float y,
                                                 gmpi::IMpUnknown* contextMenuItemsSink) = 0;
    virtual gmpi::ReturnCode contextMenuChoose(int32_t selection) = 0;

    // The area the module draws in, in panel coordinates.
    virtual gmpi::ReturnCode clipArea(GmpiDrawing_API::MP1_RECT* returnRect) = 0;
};

// {9E4F1A6B-2C8D-4B37-A150-D2E3F4A5B6C7}
constexpr gmpi::MpGuid MP_IID_GUI_GRAPHICS = {
    0x9E4F1A6B, 0x2C8D, 0x4B37, {0xA1, 0x50, 0xD2, 0xE3, 0xF4, 0xA5, 0xB6, 0xC7}};

} // namespace gmpi_gui
