// The binary drawing interfaces between a host's drawing back end and the drawing modules.
//
// Like mp_api.h: plain structs, fixed-width integers, raw pointers and pure virtual interfaces
// that start with the three IMpUnknown slots; no standard-library types and no exceptions across.
// Coordinates are float device-independent pixels with (0, 0) at the top-left of the surface
// being drawn. Colours are linear-light floats (see GmpiDrawing::Color for the sRGB conversion).
//
// Ownership: every Create* / Get* that hands out an interface hands out one counted reference,
// which the caller releases. Objects passed into a call (brushes, geometries, bitmaps, text
// formats) must have been created by the same back end; a back end recognises its own objects
// through a private interface id of its choosing and ignores (MP_FAIL) anything else.
//
// Every call here is [editor]: made on the editor thread, inside OnRender for the context handed
// to it and its compatible targets; resources (brushes, geometries, bitmaps) may be kept across
// frames and are released on the editor thread.
#pragma once

#include "mp_api.h"

#include <cstdint>

namespace GmpiDrawing_API
{

struct MP1_POINT
{
    float x;
    float y;
};

struct MP1_SIZE
{
    float width;
    float height;
};

struct MP1_RECT
{
    float left;
    float top;
    float right;
    float bottom;
};

// Linear light, 0 .. 1; alpha 0 transparent, 1 opaque (not premultiplied).
struct MP1_COLOR
{
    float r;
    float g;
    float b;
    float a;
};

enum MP1_FIGURE_BEGIN : int32_t
{
    MP1_FIGURE_BEGIN_FILLED = 0,
    MP1_FIGURE_BEGIN_HOLLOW = 1,
};

enum MP1_FIGURE_END : int32_t
{
    MP1_FIGURE_END_OPEN = 0,
    MP1_FIGURE_END_CLOSED = 1,
};

enum MP1_BITMAP_INTERPOLATION_MODE : int32_t
{
    MP1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR = 0,
    MP1_BITMAP_INTERPOLATION_MODE_LINEAR = 1,
};

// A colour at a position 0 .. 1 along a gradient.
struct MP1_GRADIENT_STOP
{
    float position;
    MP1_COLOR color;
};

// The gradient runs from startPoint (position 0) to endPoint (position 1), in the coordinates of
// the surface it fills; beyond the ends it holds the end colours.
struct MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES
{
    MP1_POINT startPoint;
    MP1_POINT endPoint;
};

class IMpFactory;

// Anything a back end creates; GetFactory gives the factory that made it.
class IMpResource : public gmpi::IMpUnknown
{
public:
    virtual gmpi::ReturnCode GetFactory(IMpFactory** returnFactory) = 0;
};

class IMpBrush : public IMpResource
{
};

class IMpSolidColorBrush : public IMpBrush
{
public:
    virtual void SetColor(const MP1_COLOR* color) = 0;
    virtual MP1_COLOR GetColor() = 0;
};

class IMpLinearGradientBrush : public IMpBrush
{
};

// Receives the figures of a path geometry. A figure is begun, gets lines, and is ended; Close
// finishes the geometry, after which the sink takes nothing more.
class IMpGeometrySink : public gmpi::IMpUnknown
{
public:
    virtual void BeginFigure(MP1_POINT startPoint, int32_t figureBegin) = 0; // MP1_FIGURE_BEGIN
    virtual void AddLine(MP1_POINT point) = 0;
    virtual void AddLines(const MP1_POINT* points, uint32_t pointsCount) = 0;
    virtual void EndFigure(int32_t figureEnd) = 0; // MP1_FIGURE_END
    virtual gmpi::ReturnCode Close() = 0;
};

class IMpPathGeometry : public IMpResource
{
public:
    // A sink that fills this geometry; one Open per geometry.
    virtual gmpi::ReturnCode Open(IMpGeometrySink** returnGeometrySink) = 0;
};

class IMpTextFormat : public IMpResource
{
public:
    // Width and height of one line of UTF-8 text (`size` bytes) in this format.
    virtual gmpi::ReturnCode GetTextExtentU(const char* utf8String, int32_t size,
                                            MP1_SIZE* returnSize) = 0;
};

class IMpBitmap : public IMpResource
{
public:
    virtual gmpi::ReturnCode GetSizeF(MP1_SIZE* returnSize) = 0;
};

enum MP1_FONT_WEIGHT : int32_t
{
    MP1_FONT_WEIGHT_NORMAL = 400,
    MP1_FONT_WEIGHT_BOLD = 700,
};

enum MP1_FONT_STYLE : int32_t
{
    MP1_FONT_STYLE_NORMAL = 0,
    MP1_FONT_STYLE_ITALIC = 2,
};

class IMpFactory : public gmpi::IMpUnknown
{
public:
    virtual gmpi::ReturnCode CreatePathGeometry(IMpPathGeometry** returnPathGeometry) = 0;
    // A font by family name (UTF-8), weight (MP1_FONT_WEIGHT), style (MP1_FONT_STYLE) and size in
    // pixels. A back end that lacks the family substitutes one of its own.
    virtual gmpi::ReturnCode CreateTextFormat(const char* fontFamilyNameUtf8, int32_t fontWeight,
                                              int32_t fontStyle, float fontSize,
                                              IMpTextFormat** returnTextFormat) = 0;
};

class IMpBitmapRenderTarget;

// A surface being drawn: the panel area handed to OnRender, or a compatible render target.
// Drawing calls on a compatible render target are made between its BeginDraw and EndDraw.
class IMpDeviceContext : public IMpResource
{
public:
    virtual gmpi::ReturnCode CreateSolidColorBrush(const MP1_COLOR* color,
                                                   IMpSolidColorBrush** returnBrush) = 0;
    // `stops` holds `stopsCount` stops in increasing position; opacity multiplies every alpha.
    virtual gmpi::ReturnCode
    CreateLinearGradientBrush(const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES* properties,
                              const MP1_GRADIENT_STOP* stops, uint32_t stopsCount, float opacity,
                              IMpLinearGradientBrush** returnBrush) = 0;

    virtual void DrawLine(MP1_POINT point0, MP1_POINT point1, IMpBrush* brush,
                          float strokeWidth) = 0;
    virtual void DrawRectangle(const MP1_RECT* rect, IMpBrush* brush, float strokeWidth) = 0;
    virtual void FillRectangle(const MP1_RECT* rect, IMpBrush* brush) = 0;
    virtual void DrawGeometry(IMpPathGeometry* geometry, IMpBrush* brush, float strokeWidth) = 0;
    virtual void FillGeometry(IMpPathGeometry* geometry, IMpBrush* brush) = 0;
    // Draws the part `sourceRectangle` of the bitmap (in its own pixels; clipped to it) scaled
    // into `destinationRectangle`. interpolationMode is MP1_BITMAP_INTERPOLATION_MODE.
    virtual void DrawBitmap(IMpBitmap* bitmap, const MP1_RECT* destinationRectangle, float opacity,
                            int32_t interpolationMode, const MP1_RECT* sourceRectangle) = 0;
    // One line of UTF-8 text (`size` bytes) at the top-left of `layoutRect`, clipped to it.
    // options: 0 (no others are defined).
    virtual void DrawTextU(const char* utf8String, int32_t size, IMpTextFormat* textFormat,
                           const MP1_RECT* layoutRect, IMpBrush* brush, int32_t options) = 0;

    // Sets every pixel of the surface to `color` (replacing, not blending).
    virtual void Clear(const MP1_COLOR* color) = 0;
    virtual void BeginDraw() = 0;
    virtual gmpi::ReturnCode EndDraw() = 0;

    // Clips drawing to a rectangle of the current coordinates until the matching pop; pushes nest.
    virtual void PushAxisAlignedClip(const MP1_RECT* clipRect) = 0;
    virtual void PopAxisAlignedClip() = 0;

    // An off-screen surface of `desiredSize` pixels, transparent, drawing like this one.
    virtual gmpi::ReturnCode
    CreateCompatibleRenderTarget(const MP1_SIZE* desiredSize,
                                 IMpBitmapRenderTarget** returnBitmapRenderTarget) = 0;
};

class IMpBitmapRenderTarget : public IMpDeviceContext
{
public:
    // The pixels drawn so far, as a bitmap that stays valid after the target is released.
    virtual gmpi::ReturnCode GetBitmap(IMpBitmap** returnBitmap) = 0;
};

// Interface ids, asked of the object handed to OnRender and of the resources.
// {3F6A2B71-C0D4-4E19-9B2A-71E5D08C4F63}
constexpr gmpi::MpGuid SE_IID_DEVICECONTEXT_MPGUI = {
    0x3F6A2B71, 0xC0D4, 0x4E19, {0x9B, 0x2A, 0x71, 0xE5, 0xD0, 0x8C, 0x4F, 0x63}};
// {A5C1D7E2-49B8-4F03-8E6C-2D94B1F07A35}
constexpr gmpi::MpGuid SE_IID_BITMAP_RENDERTARGET_MPGUI = {
    0xA5C1D7E2, 0x49B8, 0x4F03, {0x8E, 0x6C, 0x2D, 0x94, 0xB1, 0xF0, 0x7A, 0x35}};
// {6D20E8B4-1A7F-4C5D-B391-E08F3A6C5D12}
constexpr gmpi::MpGuid SE_IID_FACTORY_MPGUI = {
    0x6D20E8B4, 0x1A7F, 0x4C5D, {0xB3, 0x91, 0xE0, 0x8F, 0x3A, 0x6C, 0x5D, 0x12}};

} // namespace GmpiDrawing_API
