// The view, selection and drawing shared by the sample displays (QV_SampleDisplayEdit and the
// older QV_SampleDisplay): which samples are shown, what is selected, how the pointer maps to
// samples, and how the waveform is reduced to pixel columns and drawn from cached layers.
//
// A display holds one SampleDisplayView beside its pins and hands it the pins it writes; the
// view writes them in the order the displays' contracts give. The view never redraws by itself:
// its operations say whether something changed, and the display asks its host to redraw.
//
// Coordinates are the display's own, (0, 0) at its top-left; width and height are the layout
// size last seen by the display's render. Index at x: trunc(view size * x / width) + view offset
// in floats (saturated to 32 bits for pointer positions far outside or not finite).
//
// The waveform layer reads at most `count` values of the sample, whatever the view: a view of
// size 0, an offset at or past the end or a negative size draw a flat line at the centre where
// there is no value to show. Editor thread only.
#pragma once

#include "Drawing.h"
#include "mp_sdk_gui2.h"
#include "mp_sdk_gui_gfx.h"

#include <cstdint>

namespace qv
{

// The column reduction (see SampleDisplayView::buildWaveformLayer): for each whole pixel column
// k = 1 .. width the values of [offset, count) that fall in it, as their largest and smallest
// y = (1 - v * (1 / yRange)) * mid. The outline gets one hollow open figure through the column
// tops and bottoms; the fill gets a closed filled figure from (0, mid) through the same points to
// (width - 1, mid). At most two points per column; each value is read once, plus one per column.
// The sample under x in a view of `size` samples from `offset` over `width` pixels:
// trunc(size * x / width) + offset in floats, saturated to 32 bits when x lies far outside or is
// not finite (NaN counts as far to the left).
int32_t indexInView(float x, float width, int32_t size, int32_t offset);

void reduceColumns(const float* values, int32_t count, int32_t offset, int32_t size, float width,
                   float mid, float yRange, GmpiDrawing::GeometrySink& fill,
                   GmpiDrawing::GeometrySink& outline);

class SampleDisplayView
{
public:
    struct Pins
    {
        MpGuiPin<bool>& selectEnable; // read: selecting with the pointer is on
        MpGuiPin<bool>& autoZoom;     // read: zoom to a dragged selection on release
        MpGuiPin<bool>& showWhole;    // read: a new sample shows all of it
        MpGuiPin<bool>& mouseDown;    // written
        MpGuiPin<bool>& zoom;         // read: command, zoom to the selection
        MpGuiPin<bool>& zoomOut;      // read: command, zoom out by 2
        MpGuiPin<bool>& home;         // read: command, show the whole sample
        MpGuiPin<bool>& selectAll;    // read: command, select the whole sample
        MpGuiPin<int>& offset;        // read and written
        MpGuiPin<int>& size;          // read and written
        MpGuiPin<int>& length;        // written
        MpGuiPin<int>& selStart;      // read and written
        MpGuiPin<int>& selEnd;        // read and written
        MpGuiPin<int>& index;         // written: index under the pointer
        MpGuiPin<float>& value;       // written: value under the pointer
    };

    explicit SampleDisplayView(const Pins& pins) : pins_(pins) {}

    // --- mappings ---
    int32_t indexAt(float x) const;
    float valueAt(float y) const { return (1.0f - 2.0f * y / height) * yRange; }
    // The view lies inside the sample, so the waveform is drawn.
    bool viewInside() const;

    // --- sample, view and selection ---
    // A new sample of n values (0: the empty sample). pulseOffset: when the whole sample is
    // shown, the offset pin goes through -1 to 0 so that the host sees a change.
    void takeSample(int32_t n, bool pulseOffset);
    // Both selection members -1; the end pin, then the start pin, to -1.
    void clearSelection();
    // First and last selected sample, inclusive.
    struct Range
    {
        int32_t first, last;
    };
    // The selection limited to the sample: both ends within 0 .. length - 1, first <= last.
    Range selectionInSample() const;
    // Zooms to the selection limited to the sample.
    void doZoom();
    bool zoomToSelection(); // true when it zoomed (a selection of at least 10 samples)
    bool zoomOut();         // true when it zoomed out (the view was smaller than the sample)
    void home();
    bool selectAll(); // true when the sample is not empty
    void selectionPinsChanged();

    // The pin handlers of the commands: each acts when its pin became true and says whether
    // anything changed (redraw).
    bool onAutoZoomPin(); // clears the selection
    bool onZoomPin();
    bool onZoomOutPin();
    bool onHomePin();
    bool onSelectAllPin();
    // Index and value under x on the pins (-1 and 0 when there is none). `values` holds the
    // sample; at most `count` of them are read.
    void hitTest(float x, const float* values, int32_t count);

    // --- selection drag ---
    void beginSelectionDrag(float x);
    bool moveSelectionDrag(float x); // true when the selection changed (redraw)
    bool endSelectionDrag();         // true when the selection was cleared (redraw)

    // --- drawing ---
    // Takes the arranged rectangle's size; a new size drops both layers (true).
    bool layout(const GmpiDrawing::Rect& arranged);
    void dropLayers()
    {
        backgroundLayer.setNull();
        waveformLayer.setNull();
    }
    // A layer into (0, 0, width, height) from the arranged rectangle, opacity 1, linear.
    void drawLayer(GmpiDrawing::Graphics& g, const GmpiDrawing::Bitmap& layer,
                   const GmpiDrawing::Rect& arranged) const;
    // A transparent width x height render target, begun; finish it with endLayer.
    GmpiDrawing::BitmapRenderTarget beginLayer(GmpiDrawing::Graphics& g) const;
    static GmpiDrawing::Bitmap endLayer(GmpiDrawing::BitmapRenderTarget& target);
    // Two vertical gradients meeting at the centre: `edge` at the top, `centre` at topBottom;
    // `centre` at bottomTop, `edge` at bottom; both from x 0 to right.
    static void fillBackground(GmpiDrawing::Graphics& target, const GmpiDrawing::Color& centre,
                               const GmpiDrawing::Color& edge, float right, float topBottom,
                               float bottomTop, float bottom);
    // Horizontal lines across the width at v = floor(yRange / step) * step, then v - step, ...
    // while v >= -yRange.
    void drawGrid(GmpiDrawing::Graphics& target, const GmpiDrawing::Color& color, float step) const;
    // Builds the waveform layer from `count` values: the outline in `outline`, then the fill
    // towards the centre line in a gradient from `fillTop` at (0, 0) to `fillBottom` at
    // (0, height).
    void buildWaveformLayer(GmpiDrawing::Graphics& g, const float* values, int32_t count,
                            const GmpiDrawing::Color& outline, const GmpiDrawing::Color& fillTop,
                            const GmpiDrawing::Color& fillBottom);
    // Everything over the background and the zero line, for a sample of `count` values: the
    // waveform layer (built when missing) when the view lies inside the sample, then the
    // selection; nothing for the empty sample.
    void drawSample(GmpiDrawing::Graphics& g, const GmpiDrawing::Rect& arranged,
                    const float* values, int32_t count, const GmpiDrawing::Color& outline,
                    const GmpiDrawing::Color& fillTop, const GmpiDrawing::Color& fillBottom,
                    const GmpiDrawing::Color& selection, float selectionBottom);
    // The selection rectangle from the top to `bottom`, when something is selected and visible.
    void drawSelection(GmpiDrawing::Graphics& g, const GmpiDrawing::Color& color,
                       float bottom) const;

    // --- state ---
    float width = 0.0f, height = 0.0f; // layout size
    int32_t length = 0;
    int32_t viewOffset = 0;
    int32_t viewSize = 0;
    int32_t selStart = -1;
    int32_t selEnd = -1; // inclusive
    int32_t dragAnchor = 0;
    float lastDragX = 0.0f;
    bool moved = false; // the pointer moved during the current selection drag
    float yRange = 0.5f;
    GmpiDrawing::Bitmap backgroundLayer;
    GmpiDrawing::Bitmap waveformLayer;

private:
    Pins pins_;
};

// The drawing base of the sample displays: the eleven pins of the view that close both displays'
// pin lists, and the handlers of those both handle alike (the commands zoom, zoom out, home and
// select all, and the selection pins), each handed to the display's view, asking for a redraw
// when the view says something changed; the auto-zoom handler likewise. `Display` is the module
// class: it holds the view as its member `view`, handles the offset and size pins itself
// (onSetOffset, onSetVisible) and declares these pins after its own with initializeViewPins.
template <class Display> class SampleDisplayBase : public gmpi_gui::MpGuiGfxBase
{
protected:
    MpGuiPin<int> pinOffset;
    MpGuiPin<int> pinVisible;
    MpGuiPin<int> pinLength;
    MpGuiPin<bool> pinZoom;
    MpGuiPin<bool> pinZoomOut;
    MpGuiPin<bool> pinHome;
    MpGuiPin<bool> pinSelectAll;
    MpGuiPin<int> pinSelStart;
    MpGuiPin<int> pinSelEnd;
    MpGuiPin<int> pinIndex;
    MpGuiPin<float> pinValue;

    // Declares the pins above in index order, following the pins the display declared so far.
    void initializeViewPins()
    {
        initializePin(pinOffset, &Display::onSetOffset);
        initializePin(pinVisible, &Display::onSetVisible);
        initializePin(pinLength);
        initializePin(pinZoom, &SampleDisplayBase::onSetZoom);
        initializePin(pinZoomOut, &SampleDisplayBase::onSetZoomOut);
        initializePin(pinHome, &SampleDisplayBase::onSetHome);
        initializePin(pinSelectAll, &SampleDisplayBase::onSetSelectAll);
        initializePin(pinSelStart, &SampleDisplayBase::onSetSelection);
        initializePin(pinSelEnd, &SampleDisplayBase::onSetSelection);
        initializePin(pinIndex);
        initializePin(pinValue);
    }

    void onSetAutoZoom() { redrawIf(view().onAutoZoomPin()); }
    void onSetZoom() { redrawIf(view().onZoomPin()); }
    void onSetZoomOut() { redrawIf(view().onZoomOutPin()); }
    void onSetHome() { redrawIf(view().onHomePin()); }
    void onSetSelectAll() { redrawIf(view().onSelectAllPin()); }
    void onSetSelection()
    {
        view().selectionPinsChanged();
        invalidateRect();
    }

    void redrawIf(bool changed)
    {
        if (changed)
            invalidateRect();
    }

private:
    SampleDisplayView& view() { return static_cast<Display*>(this)->view; }
};

} // namespace qv
