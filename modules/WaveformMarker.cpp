// QV_WavMarker (also registered as QV_WavMarkerC): marks one sample position over a sample
// display, told the display's view on its pins: a vertical line at the sample with a labelled
// box at its top, to the right of the line for a start marker (at the sample's left edge), to
// the left for an end marker (at its right edge). The user drags the marker by its box; the new
// position goes out on pin 3. Elsewhere the pointer passes through to what lies below.
//
// The box, text and line are drawn once into a cached bitmap; moving the marker or the view
// draws that bitmap under a clip. Nothing is placed until every pin has been received once.
// Editor thread only.
#include "ColorText.h"
#include "InputsSeen.h"
#include "SampleDisplay.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui_gfx.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{
enum Received
{
    kGotOffset,
    kGotVisible,
    kGotTotal,
    kGotPosition,
    kGotLabel,
    kGotStyle,
    kGotEndMarker,
    kGotColors,
    kReceivedCount,
};
// 8-bit sRGB red, green, blue and alpha of the label box and line, and of the label text, while
// their pins are empty.
constexpr uint8_t kDefaultColors[2][4] = {{255, 255, 255, 255}, {0, 0, 0, 255}};
} // namespace

class QV_WavMarker : public gmpi_gui::MpGuiGfxBase, public FontCacheClient
{
    MpGuiPin<int> pinOffset;   // view offset of the display below
    MpGuiPin<int> pinVisible;  // view size of the display below
    MpGuiPin<int> pinTotal;    // sample length
    MpGuiPin<int> pinPosition; // a negative value counts back from the end
    StringGuiPin pinLabel;
    StringGuiPin pinStyle; // text-style name
    MpGuiPin<bool> pinEndMarker;
    MpGuiPin<bool> pinDragging;
    qv::ColorSlots<2> colors{kDefaultColors}; // label box and line; label text

    qv::InputsSeen<kReceivedCount> received;
    float width = 0.0f, height = 0.0f; // layout size
    float grabOffset = 0.0f;           // pointer x minus marker x when the drag began
    float labelWidth = 0.0f;           // of the marker bitmap
    float labelHeight = 0.0f;
    float markerX = 0.0f;
    int32_t total = 0;
    int32_t viewOffset = 0;
    int32_t viewSize = 0;
    int32_t position = 0;
    GmpiDrawing::Bitmap markerBitmap;

public:
    QV_WavMarker()
    {
        initializePin(pinOffset, &QV_WavMarker::onSetOffset);
        initializePin(pinVisible, &QV_WavMarker::onSetVisible);
        initializePin(pinTotal, &QV_WavMarker::onSetTotal);
        initializePin(pinPosition, &QV_WavMarker::onSetPos);
        initializePin(pinLabel, &QV_WavMarker::onSetLabel);
        initializePin(pinStyle, &QV_WavMarker::onSetStyle);
        initializePin(pinEndMarker, &QV_WavMarker::onSetEndMarker);
        initializePin(pinDragging);
        for (auto& pin : colors.pins)
            initializePin(pin, &QV_WavMarker::onSetColors);
    }

    void onSetOffset() { take(kGotOffset); }
    void onSetVisible() { take(kGotVisible); }
    void onSetTotal() { take(kGotTotal); }
    void onSetPos() { take(kGotPosition); }

    void onSetLabel()
    {
        markerBitmap.setNull();
        take(kGotLabel);
    }

    void onSetStyle()
    {
        if (pinStyle.getValue().empty())
            pinStyle = std::wstring(L"normal");
        markerBitmap.setNull();
        take(kGotStyle);
    }

    void onSetEndMarker()
    {
        markerBitmap.setNull();
        take(kGotEndMarker);
    }

    void onSetColors()
    {
        colors.update();
        markerBitmap.setNull();
        take(kGotColors);
    }

    int32_t OnRender(gmpi::IMpUnknown* drawingContext) override
    {
        GmpiDrawing::Graphics g(drawingContext);
        const GmpiDrawing::Rect arranged = getRect();
        const float w = arranged.getWidth(), h = arranged.getHeight();
        if (w != width || h != height)
        {
            width = w;
            height = h;
            markerBitmap.setNull();
        }
        const bool end = pinEndMarker.getValue();
        if (markerBitmap.isNull())
            buildMarkerBitmap(g, end);
        if (!viewShown())
            return gmpi::MP_OK;

        const int32_t p = std::min(position, total - 1);
        float x = static_cast<float>(static_cast<int64_t>(p) - viewOffset + (end ? 1 : 0)) * width /
                  static_cast<float>(viewSize);
        if (viewOffset >= static_cast<int64_t>(total) - viewSize)
            x = std::min(x, width - 2.0f); // the view reaches the end: keep the last marker in
        markerX = x;
        const bool visible =
            end ? (-2.0f < x && x < labelWidth + width - 2.0f) : (-labelWidth < x && x < width);
        if (!visible)
            return gmpi::MP_OK;
        g.PushAxisAlignedClip(arranged);
        const float bx = end ? x + 2.0f - labelWidth : x;
        g.DrawBitmap(markerBitmap,
                     GmpiDrawing::Rect(bx, 0.0f, bx + labelWidth - 1.0f, height - 1.0f),
                     GmpiDrawing::Rect(0.0f, 0.0f, labelWidth - 1.0f, height - 1.0f), 1.0f,
                     GmpiDrawing::BitmapInterpolationMode::Linear);
        g.PopAxisAlignedClip();
        return gmpi::MP_OK;
    }

    int32_t hitTest(GmpiDrawing_API::MP1_POINT point) override
    {
        return isLabelHit(point.x, point.y) ? gmpi::MP_OK : gmpi::MP_FAIL;
    }

    int32_t onPointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point) override
    {
        if (!(flags & gmpi_gui::GG_POINTER_FLAG_FIRSTBUTTON))
            return gmpi::MP_FAIL;
        if (!isLabelHit(point.x, point.y))
            return gmpi::MP_OK;
        pinDragging = true;
        grabOffset = point.x - markerX;
        setCapture();
        return 1;
    }

    int32_t onPointerMove(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT point) override
    {
        if (!getCapture())
            return gmpi::MP_OK;
        int32_t i = qv::indexInView(point.x - grabOffset, width, viewSize, viewOffset);
        if (i < 0)
            i = 0;
        else if (i >= total)
            i = total - 1;
        // The host need not deliver pin 3 back, so the marker asks to be redrawn where it is now.
        if (i != position)
            invalidateRect();
        position = i;
        pinPosition = i;
        return 1;
    }

    int32_t onPointerUp(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT /*point*/) override
    {
        if (getCapture())
            releaseCapture();
        pinDragging = false;
        return gmpi::MP_OK;
    }

private:
    // Marks a pin as received; once all have been, every change places and redraws the marker.
    void take(Received what)
    {
        if (!received.see(what))
            return;
        setOVTP();
        invalidateRect();
    }

    void setOVTP()
    {
        total = std::max(0, pinTotal.getValue());
        viewOffset = std::max(0, pinOffset.getValue());
        viewSize = std::max(0, pinVisible.getValue());
        const int32_t pos = pinPosition.getValue();
        position = pos >= 0 ? pos : std::max(0, total + pos);
    }

    // A view of at least 2 samples inside a non-empty sample: the only one a marker is shown on.
    bool viewShown() const
    {
        return total != 0 && viewSize >= 2 &&
               static_cast<int64_t>(viewOffset) + viewSize <= static_cast<int64_t>(total);
    }

    bool isLabelHit(float x, float y) const
    {
        if (!viewShown() || !(y < labelHeight))
            return false;
        if (pinEndMarker.getValue())
            return markerX + 2.0f - labelWidth <= x && x <= markerX + 1.0f;
        return markerX <= x && x <= markerX + labelWidth - 1.0f;
    }

    void buildMarkerBitmap(GmpiDrawing::Graphics& g, bool end)
    {
        const std::wstring& label = pinLabel.getValue();
        auto box = g.CreateSolidColorBrush(colors[0]);
        auto text = g.CreateSolidColorBrush(colors[1]);
        const GmpiDrawing::TextFormat_readonly format =
            GetTextFormat(getGraphicsHost(), g.GetFactory(), pinStyle.getValueUtf8());
        const GmpiDrawing::Size extent = format.GetTextExtentU(pinLabel.getValueUtf8());
        labelHeight = extent.height + 2.0f;
        labelWidth = label.empty() ? 2.0f : extent.width + 2.0f;
        GmpiDrawing::BitmapRenderTarget t =
            g.CreateCompatibleRenderTarget(GmpiDrawing::Size(labelWidth, height));
        t.BeginDraw();
        t.Clear(GmpiDrawing::Color(0.0f, 0.0f, 0.0f, 0.0f));
        if (!label.empty())
        {
            t.FillRectangle(GmpiDrawing::Rect(0.0f, 0.0f, labelWidth - 1.0f, labelHeight - 1.0f),
                            box);
            t.DrawTextW(label, format,
                        GmpiDrawing::Rect(1.0f, 1.0f, labelWidth - 1.0f, labelHeight - 2.0f), text,
                        0);
        }
        const float lx = end ? labelWidth - 1.0f : 0.0f;
        t.DrawLine(GmpiDrawing::Point(lx, 0.0f), GmpiDrawing::Point(lx, height - 1.0f), box, 2.0f);
        t.EndDraw();
        markerBitmap = t.GetBitmap();
    }
};

namespace
{
auto r1 = gmpi::Register<QV_WavMarker>::withId(L"QV_WavMarker");
auto r2 = gmpi::Register<QV_WavMarker>::withId(L"QV_WavMarkerC");
} // namespace
