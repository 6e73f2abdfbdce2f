// QV_SampleDisplayEdit (also registered as QV_SampleDisplayEditC): shows a sample as a waveform
// over a gradient background with a grid and a zero line, lets the user select, zoom and scroll
// with the pointer and through command pins, and draw new values with the pointer (pencil mode),
// sending the edited sample back on pin 0 when the button is released.
//
// The background (gradient and grid) and the waveform are cached layers rebuilt only when what
// they show changed; the zero line and the selection are drawn directly. Editor thread only.
#include "ColorText.h"
#include "SampleDisplay.h"
#include "SamplePins.h"
#include "it_enum_list.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui_gfx.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr int kColorSlots = 8;
enum ColorSlot
{
    kBackCentre,
    kBackEdge,
    kOutline,
    kFillTop,
    kFillBottom,
    kZeroLine,
    kSelection,
    kGrid,
};
// 8-bit sRGB red, green, blue and alpha of each slot while its pin is empty.
constexpr uint8_t kDefaultColors[kColorSlots][4] = {
    {0, 0, 0, 255},      {0, 64, 80, 255},     {0, 144, 160, 255}, {255, 255, 255, 80},
    {255, 255, 255, 80}, {128, 128, 128, 255}, {128, 255, 0, 128}, {255, 255, 255, 64},
};

// The C library's multibyte text of a menu entry; empty when it cannot be converted.
std::string toMultibyte(const std::wstring& text)
{
    const size_t n = std::wcstombs(nullptr, text.c_str(), 0);
    if (n == static_cast<size_t>(-1))
        return {};
    std::string out(n, '\0');
    std::wcstombs(out.data(), text.c_str(), n);
    return out;
}
} // namespace

class QV_SampleDisplayEdit : public qv::SampleDisplayBase<QV_SampleDisplayEdit>
{
    friend class qv::SampleDisplayBase<QV_SampleDisplayEdit>; // reads the view

    qv::SampleGuiPin pinSample; // shown, edited and sent back
    MpGuiPin<float> pinYRange;  // y range = this * 0.1
    MpGuiPin<bool> pinSelectEnable;
    MpGuiPin<bool> pinPencilEnable;
    MpGuiPin<bool> pinPencilWithoutControl;
    MpGuiPin<bool> pinAutoZoom;
    MpGuiPin<bool> pinShowWhole; // a new sample shows all of it
    MpGuiPin<bool> pinMouseDown;
    StringGuiPin pinMenuItems; // choice list text
    MpGuiPin<int> pinMenuSelection;
    StringGuiPin pinToolTip;
    qv::ColorSlots<kColorSlots> colors{kDefaultColors};
    MpGuiPin<float> pinGridStep; // grid step = this * 0.1
    MpGuiPin<bool> pinHitPulse;
    // Pins 21 .. 31, the view's: declared by qv::SampleDisplayBase.

    qv::SampleDisplayView view{{pinSelectEnable, pinAutoZoom, pinShowWhole, pinMouseDown, pinZoom,
                                pinZoomOut, pinHome, pinSelectAll, pinOffset, pinVisible, pinLength,
                                pinSelStart, pinSelEnd, pinIndex, pinValue}};

    // Pencil
    int32_t pencilIndex = 0; // index last written
    float pencilValue = 0.0f;
    bool pencilMode = false;
    bool transmitting = false; // while the edited sample goes out (the host may echo it)

    float gridStep = 0.1f;

public:
    QV_SampleDisplayEdit()
    {
        initializePin(pinSample, &QV_SampleDisplayEdit::onSetData);
        initializePin(pinYRange, &QV_SampleDisplayEdit::onSetYRng);
        initializePin(pinSelectEnable);
        initializePin(pinPencilEnable);
        initializePin(pinPencilWithoutControl);
        initializePin(pinAutoZoom, &QV_SampleDisplayEdit::onSetAutoZoom);
        initializePin(pinShowWhole);
        initializePin(pinMouseDown);
        initializePin(pinMenuItems);
        initializePin(pinMenuSelection);
        initializePin(pinToolTip);
        for (auto& pin : colors.pins)
            initializePin(pin, &QV_SampleDisplayEdit::onSetColors);
        initializePin(pinGridStep, &QV_SampleDisplayEdit::onSetGridStep);
        initializePin(pinHitPulse);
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
        if (transmitting)
            return; // the host echoes the module's own edit
        view.takeSample(static_cast<int32_t>(pinSample.value.size()), false);
        invalidateRect();
    }

    void onSetYRng()
    {
        const float y = std::max(0.00001f, pinYRange.getValue() * 0.1f);
        if (y == view.yRange)
            return;
        view.yRange = y;
        view.waveformLayer.setNull();
        if (colors[kGrid].a > 0.0f)
            view.backgroundLayer.setNull();
        invalidateRect();
    }

    void onSetGridStep()
    {
        const float step = std::min(1.0f, std::max(0.01f, pinGridStep.getValue() * 0.1f));
        if (step == gridStep)
            return;
        gridStep = step;
        view.backgroundLayer.setNull();
        invalidateRect();
    }

    void onSetOffset()
    {
        const int32_t v = std::max(0, pinOffset.getValue());
        if (v == view.viewOffset)
            return;
        view.viewOffset = v;
        view.waveformLayer.setNull();
        invalidateRect();
    }

    void onSetVisible()
    {
        const int32_t v = std::max(0, pinVisible.getValue());
        if (v == view.viewSize)
            return;
        view.viewSize = v;
        view.waveformLayer.setNull();
        invalidateRect();
    }

    int32_t OnRender(gmpi::IMpUnknown* drawingContext) override
    {
        GmpiDrawing::Graphics g(drawingContext);
        const GmpiDrawing::Rect arranged = getRect();
        view.layout(arranged);
        const float width = view.width, height = view.height, mid = height * 0.5f;

        const bool gradient = colors[kBackCentre].a > 0.0f || colors[kBackEdge].a > 0.0f;
        const bool grid = colors[kGrid].a > 0.0f;
        if (gradient || grid)
        {
            if (view.backgroundLayer.isNull())
            {
                GmpiDrawing::BitmapRenderTarget t = view.beginLayer(g);
                if (gradient)
                    view.fillBackground(t, colors[kBackCentre], colors[kBackEdge], width, mid, mid,
                                        height);
                if (grid)
                    view.drawGrid(t, colors[kGrid], gridStep);
                view.backgroundLayer = view.endLayer(t);
            }
            view.drawLayer(g, view.backgroundLayer, arranged);
        }
        if (colors[kZeroLine].a > 0.0f)
            g.DrawLine(GmpiDrawing::Point(0.0f, mid), GmpiDrawing::Point(width, mid),
                       g.CreateSolidColorBrush(colors[kZeroLine]), 1.0f);
        if (view.length == 0)
            return gmpi::MP_OK;
        if (view.viewInside())
        {
            if (view.waveformLayer.isNull())
                view.buildWaveformLayer(g, pinSample.value.data(), sampleCount(), colors[kOutline],
                                        colors[kFillTop], colors[kFillBottom]);
            view.drawLayer(g, view.waveformLayer, arranged);
        }
        view.drawSelection(g, colors[kSelection], height);
        return gmpi::MP_OK;
    }

    int32_t hitTest(GmpiDrawing_API::MP1_POINT point) override
    {
        pinHitPulse = true;
        pinHitPulse = false;
        view.hitTest(point.x, pinSample.value.data(), sampleCount());
        return gmpi::MP_OK;
    }

    int32_t onPointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point) override
    {
        pencilMode = false;
        if (!(flags & gmpi_gui::GG_POINTER_FLAG_FIRSTBUTTON))
            return gmpi::MP_FAIL;
        pinMouseDown = true;
        view.moved = false;
        if (view.length == 0)
            return gmpi::MP_FAIL;
        if (pinPencilEnable.getValue() &&
            ((flags & gmpi_gui::GG_POINTER_KEY_CONTROL) || pinPencilWithoutControl.getValue()))
        {
            pencilMode = true;
            pencilIndex = std::max(0, std::min(view.indexAt(point.x), view.length - 1));
            pencilValue = view.valueAt(point.y);
            setCapture();
            return 1;
        }
        if (pinSelectEnable.getValue())
        {
            view.beginSelectionDrag(point.x);
            setCapture();
            return 1;
        }
        return gmpi::MP_FAIL;
    }

    int32_t onPointerMove(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT point) override
    {
        if (!getCapture())
            return gmpi::MP_OK;
        if (pencilMode)
        {
            drawPencil(point);
            return 1;
        }
        if (view.moveSelectionDrag(point.x))
            invalidateRect();
        return 1;
    }

    int32_t onPointerUp(int32_t /*flags*/, GmpiDrawing_API::MP1_POINT /*point*/) override
    {
        pinMouseDown = false;
        if (getCapture())
            releaseCapture();
        if (pencilMode)
        {
            pencilMode = false;
            transmitting = true;
            const int32_t n = sampleCount();
            pinTransmit(0, n * 4, pinSample.value.data(), 0);
            transmitting = false;
            return gmpi::MP_OK;
        }
        if (pinSelectEnable.getValue() && view.endSelectionDrag())
            invalidateRect();
        return gmpi::MP_OK;
    }

    int32_t populateContextMenu(float /*x*/, float /*y*/,
                                gmpi::IMpUnknown* contextMenuItemsSink) override
    {
        void* p = nullptr;
        if (!contextMenuItemsSink ||
            contextMenuItemsSink->queryInterface(gmpi::MP_IID_CONTEXT_ITEMS_SINK, &p) !=
                gmpi::MP_OK ||
            !p)
            return gmpi::MP_OK;
        auto* sink = static_cast<gmpi::IMpContextItemSink*>(p);
        it_enum_list items(pinMenuItems.getValue());
        for (items.First(); !items.IsDone(); items.Next())
        {
            const enum_entry* e = items.CurrentItem();
            sink->AddItem(toMultibyte(e->text).c_str(), e->value, 0);
        }
        sink->release();
        return gmpi::MP_OK;
    }

    int32_t onContextMenu(int32_t selection) override
    {
        pinMenuSelection = selection;
        pinMenuSelection = -1;
        return gmpi::MP_OK;
    }

    int32_t getToolTip(GmpiDrawing_API::MP1_POINT /*point*/, gmpi::IString* returnString) override
    {
        const std::string text = pinToolTip.getValueUtf8();
        returnString->setData(text.data(), static_cast<int32_t>(text.size()));
        return gmpi::MP_OK;
    }

private:
    // The values that may be read and written: the sample as it is now, never beyond it.
    int32_t sampleCount() const
    {
        return std::min(view.length, static_cast<int32_t>(pinSample.value.size()));
    }

    // Writes a straight line of values from the last pencil point to the pointer.
    void drawPencil(GmpiDrawing_API::MP1_POINT point)
    {
        const int32_t n = sampleCount();
        if (n == 0)
            return; // the sample was emptied during the drag
        float* s = pinSample.value.data();
        int32_t h = view.indexAt(point.x);
        h = h < 0 ? 0 : std::min(h, n - 1);
        const float v = std::min(view.yRange, std::max(-view.yRange, view.valueAt(point.y)));
        pencilIndex = std::min(pencilIndex, n - 1); // a shorter sample may have arrived
        const int32_t d = h - pencilIndex;
        const int32_t steps = d == 0 ? 1 : (d < 0 ? -d : d);
        const float step = (v - pencilValue) / static_cast<float>(steps);
        const int32_t dir = d > 0 ? 1 : (d < 0 ? -1 : 0);
        for (int32_t i = pencilIndex + dir;; i += dir)
        {
            pencilValue = pencilValue + step;
            s[i] = pencilValue;
            if (i == h)
                break;
        }
        pencilIndex = h;
        pinIndex = h;
        pinValue = pencilValue;
        view.waveformLayer.setNull();
        invalidateRect();
    }
};

namespace
{
auto r1 = gmpi::Register<QV_SampleDisplayEdit>::withId(L"QV_SampleDisplayEdit");
auto r2 = gmpi::Register<QV_SampleDisplayEdit>::withId(L"QV_SampleDisplayEditC");
} // namespace
