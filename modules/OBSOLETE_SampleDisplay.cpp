// QV_SampleDisplay (also registered as QV_SampleDisplayC and QV_SampleDisplayCC): the earlier,
// view-only sample display. It draws a sample blob over a gradient background with a zero line,
// selects and zooms with the pointer and through command pins, and reports the index and value
// under the pointer; no editing, grid, menu or tooltip. It draws as QV_SampleDisplayEdit does
// (the shared view of SampleDisplay.h), inset by one pixel at the right and bottom edges.
//
// The sample is read in place from the pin's blob (never copied); unlike the sample pins, a
// 4-byte blob is a sample of one value. Editor thread only.
#include "ColorText.h"
#include "SampleDisplay.h"
#include "SamplePins.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui_gfx.h"

#include <algorithm>

namespace
{
constexpr int kColorSlots = 7;
enum ColorSlot
{
    kBackCentre,
    kBackEdge,
    kOutline,
    kFillTop,
    kFillBottom,
    kZeroLine,
    kSelection,
};
// 8-bit sRGB red, green, blue and alpha of each slot while its pin is empty.
constexpr uint8_t kDefaultColors[kColorSlots][4] = {
    {0, 0, 0, 255}, {80, 80, 80, 255},    {0, 208, 255, 255}, {0, 208, 255, 255},
    {0, 0, 0, 0},   {128, 128, 128, 255}, {128, 255, 0, 128},
};
} // namespace

class QV_SampleDisplay : public qv::SampleDisplayBase<QV_SampleDisplay>
{
    friend class qv::SampleDisplayBase<QV_SampleDisplay>; // reads the view

    MpGuiPin<MpBlob> pinSample; // 32-bit floats
    MpGuiPin<float> pinYRange;  // y range = this * 0.1
    MpGuiPin<bool> pinSelectEnable;
    MpGuiPin<bool> pinAutoZoom;
    MpGuiPin<bool> pinShowWhole; // a new sample shows all of it
    MpGuiPin<bool> pinMouseDown;
    qv::ColorSlots<kColorSlots> colors{kDefaultColors};
    // Pins 13 .. 23, the view's: declared by qv::SampleDisplayBase.

    qv::SampleDisplayView view{{pinSelectEnable, pinAutoZoom, pinShowWhole, pinMouseDown, pinZoom,
                                pinZoomOut, pinHome, pinSelectAll, pinOffset, pinVisible, pinLength,
                                pinSelStart, pinSelEnd, pinIndex, pinValue}};

public:
    QV_SampleDisplay()
    {
        initializePin(pinSample, &QV_SampleDisplay::onSetData);
        initializePin(pinYRange, &QV_SampleDisplay::onSetYRng);
        initializePin(pinSelectEnable);
        initializePin(pinAutoZoom, &QV_SampleDisplay::onSetAutoZoom);
        initializePin(pinShowWhole);
        initializePin(pinMouseDown);
        for (auto& pin : colors.pins)
            initializePin(pin, &QV_SampleDisplay::onSetColors);
        initializeViewPins();
    }

    void onSetColors()
    {
        colors.update();
        view.dropLayers();
        invalidateRect();
    }

    void onSetData()
    {
        view.takeSample(sampleCount(), true);
        invalidateRect();
    }

    void onSetYRng()
    {
        view.yRange = std::max(0.00001f, pinYRange.getValue() * 0.1f);
        view.waveformLayer.setNull();
        invalidateRect();
    }

    void onSetOffset()
    {
        view.viewOffset = std::max(0, pinOffset.getValue());
        view.waveformLayer.setNull();
        invalidateRect();
    }

    void onSetVisible()
    {
        view.viewSize = std::max(0, pinVisible.getValue());
        view.waveformLayer.setNull();
        invalidateRect();
    }

    int32_t OnRender(gmpi::IMpUnknown* drawingContext) override
    {
        GmpiDrawing::Graphics g(drawingContext);
        const GmpiDrawing::Rect arranged = getRect();
        view.layout(arranged);
        const float width = view.width, height = view.height, mid = height * 0.5f;

        if (colors[kBackCentre].a > 0.0f || colors[kBackEdge].a > 0.0f)
        {
            if (view.backgroundLayer.isNull())
            {
                GmpiDrawing::BitmapRenderTarget t = view.beginLayer(g);
                view.fillBackground(t, colors[kBackCentre], colors[kBackEdge], width - 1.0f,
                                    mid - 1.0f, mid, height - 1.0f);
                view.backgroundLayer = view.endLayer(t);
            }
            view.drawLayer(g, view.backgroundLayer, arranged);
        }
        if (colors[kZeroLine].a > 0.0f)
            g.DrawLine(GmpiDrawing::Point(0.0f, mid), GmpiDrawing::Point(width - 1.0f, mid),
                       g.CreateSolidColorBrush(colors[kZeroLine]), 1.0f);
        view.drawSample(g, arranged, sampleData(), sampleCount(), colors[kOutline],
                        colors[kFillTop], colors[kFillBottom], colors[kSelection], height - 1.0f);
        return gmpi::MP_OK;
    }

    int32_t hitTest(GmpiDrawing_API::MP1_POINT point) override
    {
        view.hitTest(point.x, sampleData(), sampleCount());
        return gmpi::MP_OK;
    }

    int32_t onPointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point) override
    {
        if (!(flags & gmpi_gui::GG_POINTER_FLAG_FIRSTBUTTON))
            return gmpi::MP_FAIL;
        pinMouseDown = true;
        view.moved = false;
        if (!pinSelectEnable.getValue() || view.length == 0)
            return gmpi::MP_FAIL;
        view.beginSelectionDrag(point.x);
        setCapture();
        return 1;
    }

    int32_t onPointerMove(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT point) override
    {
        if (!getCapture())
            return gmpi::MP_OK;
        if (view.moveSelectionDrag(point.x))
            invalidateRect();
        return 1;
    }

    int32_t onPointerUp(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT /*point*/) override
    {
        pinMouseDown = false;
        // A capture is never left behind, even when selecting was switched off mid-drag.
        if (getCapture())
            releaseCapture();
        if (!pinSelectEnable.getValue())
            return gmpi::MP_OK;
        if (view.endSelectionDrag())
            invalidateRect();
        return gmpi::MP_OK;
    }

private:
    // The blob as a sample: empty without data or when its length is not a multiple of 4.
    // Read from the pin each time, so it always matches the blob the pin holds now.
    const float* sampleData() const
    {
        return reinterpret_cast<const float*>(pinSample.getValue().getData());
    }
    int32_t sampleCount() const
    {
        return qv::plainBlobFrames(pinSample.getValue().getSize(), sampleData());
    }
};

namespace
{
auto r1 = gmpi::Register<QV_SampleDisplay>::withId(L"QV_SampleDisplay");
auto r2 = gmpi::Register<QV_SampleDisplay>::withId(L"QV_SampleDisplayC");
auto r3 = gmpi::Register<QV_SampleDisplay>::withId(L"QV_SampleDisplayCC");
} // namespace
