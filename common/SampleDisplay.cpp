#include "SampleDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv
{

namespace
{
using GmpiDrawing::Color;
using GmpiDrawing::Point;
using GmpiDrawing::Rect;

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// Sums of 32-bit values are formed in 64 bits and brought back here, so an overflow ends at the
// limit instead of wrapping.
int32_t saturate(int64_t v)
{
    return static_cast<int32_t>(std::min(kIntMax, std::max(kIntMin, v)));
}

// Truncation toward zero without the undefined conversion of a float out of range: far values
// saturate, NaN counts as far to the left.
int64_t truncToInt64(float v)
{
    // Written as a negation so that NaN takes this branch too. The limits stay well inside the
    // 64-bit range, so a caller can still add a 32-bit offset without overflow.
    if (!(v > -4.0e18f))
        return -4000000000000000000LL;
    if (v > 4.0e18f)
        return 4000000000000000000LL;
    return static_cast<int64_t>(v);
}

// How many lines of opacity `alpha` drawn across one pixel row leave less than half an 8-bit
// step of what was under them: a line whose centre lies in the row covers at least half of it,
// so each lets through at most 1 - alpha / 2. Lines beyond that count leave the row's 8-bit
// colour as it is. (Alpha 1 / 255, the faintest drawn, needs about 3200.)
int64_t linesThatCoverARow(float alpha)
{
    if (!(alpha > 0.0f))
        return 1;
    const double through = 1.0 - std::min(1.0, static_cast<double>(alpha)) * 0.5;
    return static_cast<int64_t>(std::ceil(std::log(0.5 / 255.0) / std::log(through))) + 1;
}

// The smallest and largest y = (1 - v * inv) * mid over [p, e), folded into top and bottom by
// the rule of std::min(top, y) and std::max(bottom, y) in order: a NaN y is never taken, a NaN
// top or bottom stays. minps and maxps keep exactly that rule lane by lane, and for numbers the
// order does not change a minimum or a maximum, except between -0 and +0: a y of -0 needs a mid
// that is 0, negative or so small that the product underflows, and there the loop stays scalar.
void columnMinMax(const float* p, const float* const e, float inv, float mid, float& top,
                  float& bottom)
{
#if defined(__SSE2__)
    if (mid > 1.0e-30f && e - p >= 16)
    {
        const __m128 vinv = _mm_set1_ps(inv), vmid = _mm_set1_ps(mid), one = _mm_set1_ps(1.0f);
        __m128 t0 = _mm_set1_ps(top), t1 = t0, b0 = _mm_set1_ps(bottom), b1 = b0;
        for (; e - p >= 8; p += 8)
        {
            const __m128 y0 = _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(_mm_loadu_ps(p), vinv)), vmid);
            const __m128 y1 =
                _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(_mm_loadu_ps(p + 4), vinv)), vmid);
            t0 = _mm_min_ps(y0, t0); // y < top ? y : top
            t1 = _mm_min_ps(y1, t1);
            b0 = _mm_max_ps(y0, b0); // y > bottom ? y : bottom
            b1 = _mm_max_ps(y1, b1);
        }
        // Every lane began at top (bottom), so a NaN there is in every lane and stays.
        alignas(16) float lanes[8];
        _mm_store_ps(lanes, _mm_min_ps(t1, t0));
        _mm_store_ps(lanes + 4, _mm_max_ps(b1, b0));
        for (int j = 0; j < 4; ++j)
        {
            top = std::min(top, lanes[j]);
            bottom = std::max(bottom, lanes[4 + j]);
        }
    }
#endif
    for (; p != e; ++p)
    {
        const float y = (1.0f - *p * inv) * mid;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
}

// Columns are counted in a float; past 2^24 adding 1 no longer moves it, so no display is wider.
constexpr float kMaxColumns = 16777216.0f;
} // namespace

void reduceColumns(const float* values, int32_t count, int32_t offset, int32_t size, float width,
                   float mid, float yRange, GmpiDrawing::GeometrySink& fill,
                   GmpiDrawing::GeometrySink& outline)
{
    const float inv = 1.0f / yRange;
    fill.BeginFigure(Point(0.0f, mid), GmpiDrawing::FigureBegin::Filled);
    bool outlineBegun = false;
    if (width >= 1.0f && values && count > 0)
    {
        const float fsize = static_cast<float>(size);
        const float invWidth = 1.0f / width;
        int64_t r = std::max<int64_t>(0, offset); // the next unread index
        for (float k = 1.0f; k <= width && k < kMaxColumns; k += 1.0f)
        {
            int64_t end = offset + truncToInt64(k * fsize * invWidth);
            if (end > count)
                end = count;
            // A column without samples of its own repeats the next one; past the last value
            // there is none to repeat, and the column shows the centre line.
            const float y0 = r < count ? (1.0f - values[r] * inv) * mid : mid;
            float top = y0, bottom = y0;
            if (r < end)
            {
                columnMinMax(values + r, values + end, inv, mid, top, bottom);
                r = end;
            }
            const float px = k - 1.0f;
            if (!outlineBegun)
            {
                outline.BeginFigure(Point(px, top), GmpiDrawing::FigureBegin::Hollow);
                outlineBegun = true;
            }
            else
                outline.AddLine(Point(px, top));
            fill.AddLine(Point(px, top));
            if (top != bottom)
            {
                outline.AddLine(Point(px, bottom));
                fill.AddLine(Point(px, bottom));
            }
        }
    }
    if (outlineBegun)
        outline.EndFigure(GmpiDrawing::FigureEnd::Open);
    outline.Close();
    fill.AddLine(Point(width - 1.0f, mid));
    fill.EndFigure(GmpiDrawing::FigureEnd::Closed);
    fill.Close();
}

// Maps a pixel to a sample index: size 1000, width 500 and offset 100 put x = 250 at index 600.
// The result is not limited to the sample, so callers check or clamp it. A width of 0 gives an
// infinity or NaN, which truncToInt64 absorbs.
int32_t indexInView(float x, float width, int32_t size, int32_t offset)
{
    return saturate(truncToInt64(static_cast<float>(size) * x / width) + offset);
}

int32_t SampleDisplayView::indexAt(float x) const
{
    return indexInView(x, width, viewSize, viewOffset);
}

bool SampleDisplayView::viewInside() const
{
    return length != 0 && viewOffset >= 0 &&
           static_cast<int64_t>(viewOffset) + viewSize <= static_cast<int64_t>(length);
}

// Adopts a sample of n values. The selection pins go to -1 first and get the kept selection back
// once the view is settled; with no sample they stay at -1 and the members follow.
void SampleDisplayView::takeSample(int32_t n, bool pulseOffset)
{
    pins_.selEnd = -1;
    pins_.selStart = -1;
    if (n > 0)
    {
        length = n;
        pins_.length = n;
        // A view size of 0 is what the empty case below leaves behind, so the first sample after
        // it is shown whole.
        if (pins_.showWhole.getValue() || viewSize == 0)
        {
            viewSize = n;
            pins_.size = n;
            viewOffset = 0;
            // The pin passes through -1 even when it already held 0.
            if (pulseOffset)
                pins_.offset = -1;
            pins_.offset = 0;
        }
        else
        {
            // The size is capped before the offset, which keeps n - viewSize from going negative.
            // With n = 1000, a view of 400 at 800 moves to 600.
            if (viewSize > n)
            {
                viewSize = n;
                pins_.size = n;
            }
            if (static_cast<int64_t>(viewOffset) + viewSize > n)
            {
                viewOffset = n - viewSize;
                pins_.offset = viewOffset;
            }
        }
        pins_.selStart = selStart;
        pins_.selEnd = selEnd;
    }
    else
    {
        length = 0;
        viewOffset = 0;
        viewSize = 0;
        pins_.offset = 0;
        pins_.length = 0;
        pins_.size = 0;
        selStart = selEnd = -1;
    }
    // Even at the same length the values may be others, so the drawn layer is dropped in both
    // cases.
    waveformLayer.setNull();
}

void SampleDisplayView::clearSelection()
{
    selEnd = -1;
    pins_.selEnd = -1;
    selStart = -1;
    pins_.selStart = -1;
}

SampleDisplayView::Range SampleDisplayView::selectionInSample() const
{
    const int32_t last = std::max(0, length - 1);
    const int32_t a = std::min(std::max(0, selStart), last);
    return {a, std::min(std::max(a, selEnd), last)};
}

void SampleDisplayView::doZoom()
{
    // The selection may be left from a longer sample (it survives a new one): zooming into it
    // limited to the sample keeps the view inside, at least one sample wide.
    const Range s = selectionInSample();
    pins_.size = s.last - s.first + 1;
    viewSize = pins_.size.getValue();
    pins_.offset = s.first;
    viewOffset = pins_.offset.getValue();
}

bool SampleDisplayView::zoomToSelection()
{
    // The ends are inclusive, so a difference of 9 is ten samples, the smallest range that zooms.
    if (length == 0 || selStart < 0 || selEnd < 0 || selEnd - selStart < 9)
        return false;
    doZoom();
    waveformLayer.setNull();
    return true;
}

// Doubles the view around its centre, or shows the whole sample when twice the view would not fit.
bool SampleDisplayView::zoomOut()
{
    if (viewSize >= length)
        return false;
    const int64_t v = viewSize;
    if (2 * v > length)
    {
        viewSize = length;
        viewOffset = 0;
    }
    else
    {
        // Half the old size goes to each side: a view of 200 at 300 becomes 400 at 200, still
        // centred on 400. The limits then push it inside the sample; with length 1000, a view of
        // 200 at 790 becomes 400 at 600 instead of 690.
        const int64_t half = static_cast<int64_t>(std::floor(static_cast<double>(v) / 2.0));
        int64_t offset = static_cast<int64_t>(viewOffset) - half;
        offset = std::min(offset, static_cast<int64_t>(length) - 2 * v);
        offset = std::max<int64_t>(offset, 0);
        viewSize = saturate(2 * v);
        viewOffset = saturate(offset);
    }
    pins_.size = viewSize;
    pins_.offset = viewOffset;
    waveformLayer.setNull();
    return true;
}

void SampleDisplayView::home()
{
    viewSize = length;
    pins_.length = length;
    pins_.size = length;
    viewOffset = 0;
    pins_.offset = 0;
    waveformLayer.setNull();
}

bool SampleDisplayView::selectAll()
{
    if (length == 0)
        return false;
    selStart = 0;
    pins_.selStart = 0;
    selEnd = length - 1;
    pins_.selEnd = selEnd;
    return true;
}

// Takes a selection set from outside. One negative end clears both; otherwise the ends are put in
// order in the members while the pins keep what they hold, so 50 and 20 select 20 to 50.
void SampleDisplayView::selectionPinsChanged()
{
    const int32_t a = pins_.selStart.getValue();
    const int32_t b = pins_.selEnd.getValue();
    if (a < 0 || b < 0)
        clearSelection();
    else
    {
        selStart = std::min(a, b);
        selEnd = std::max(a, b);
    }
}

bool SampleDisplayView::onAutoZoomPin()
{
    if (!pins_.autoZoom.getValue())
        return false;
    clearSelection();
    return true;
}

// The short circuit leaves the view alone while the pin is off; false also comes back when the
// selection is too short to zoom.
bool SampleDisplayView::onZoomPin()
{
    return pins_.zoom.getValue() && zoomToSelection();
}

bool SampleDisplayView::onZoomOutPin()
{
    return pins_.zoomOut.getValue() && zoomOut();
}

bool SampleDisplayView::onHomePin()
{
    if (!pins_.home.getValue())
        return false;
    home();
    return true;
}

bool SampleDisplayView::onSelectAllPin()
{
    return pins_.selectAll.getValue() && selectAll();
}

void SampleDisplayView::hitTest(float x, const float* values, int32_t count)
{
    int32_t index = -1;
    float value = 0.0f;
    if (length != 0)
    {
        index = indexAt(x);
        // The array may be shorter than the length the view knows, so both limits are tested
        // before the read.
        if (index < 0 || index >= length || index >= count || !values)
            index = -1;
        else
            value = values[index];
    }
    pins_.index = index;
    pins_.value = value;
}

void SampleDisplayView::beginSelectionDrag(float x)
{
    lastDragX = x;
    // The anchor is a sample the drag selects: a press outside the samples anchors at the
    // nearest one, and a selection left from a longer sample offers the edges of its part
    // inside this one.
    const int32_t last = std::max(0, length - 1);
    dragAnchor = std::min(std::max(0, indexAt(x)), last);
    if (selStart > 0 && selEnd > 0)
    {
        const Range s = selectionInSample();
        const float p = width / static_cast<float>(viewSize);
        const float startEdge = static_cast<float>(static_cast<int64_t>(s.first) - viewOffset) * p;
        const float endEdge = static_cast<float>(static_cast<int64_t>(s.last) - viewOffset + 1) * p;
        if (std::fabs(x - startEdge) < 5.0f)
            dragAnchor = s.last; // the start edge is grabbed and moves
        else if (std::fabs(x - endEdge) < 5.0f)
            dragAnchor = s.first;
    }
}

bool SampleDisplayView::moveSelectionDrag(float x)
{
    moved = true;
    if (length == 0)
        return false; // the sample was emptied during the drag: nothing to select
    // Outside the display only outward movement scrolls: movement back is pinned to the edge.
    float ex = x;
    if (x >= width && x - lastDragX < 0.0f)
        ex = width - 1.0f;
    else if (x < 0.0f && x - lastDragX > 0.0f)
        ex = 0.0f;
    int32_t i = indexAt(ex);
    i = std::min(i, length - 1);
    i = std::max(i, 0);
    const int32_t lo = std::min(i, dragAnchor);
    const int32_t hi = std::max(i, dragAnchor);
    if (lo == selStart && hi == selEnd)
    {
        lastDragX = x;
        return false;
    }
    selStart = lo;
    pins_.selStart = lo;
    selEnd = hi;
    pins_.selEnd = hi;
    int32_t offset = viewOffset;
    if (i < viewOffset)
        offset = i;
    else if (static_cast<int64_t>(i) >= static_cast<int64_t>(viewOffset) + viewSize)
        offset = saturate(static_cast<int64_t>(i) - viewSize + 1);
    if (offset != viewOffset)
    {
        viewOffset = offset;
        pins_.offset = offset;
        waveformLayer.setNull();
    }
    lastDragX = x;
    return true;
}

// Ends a drag or a plain click, told apart by `moved`. A drag keeps its selection unless auto zoom
// is on; a click removes an existing one. True means that the selection was cleared, possibly
// after a zoom.
bool SampleDisplayView::endSelectionDrag()
{
    if (moved)
    {
        if (!pins_.autoZoom.getValue())
            return false;
        if (static_cast<int64_t>(selEnd) - selStart >= 9)
        {
            doZoom();
            waveformLayer.setNull();
        }
        // Comes after doZoom, which reads the selection. A range too short to zoom is cleared as
        // well.
        clearSelection();
        return true;
    }
    if (selStart >= 0 && selEnd >= 0)
    {
        clearSelection();
        return true;
    }
    return false;
}

bool SampleDisplayView::layout(const Rect& arranged)
{
    const float w = arranged.right - arranged.left;
    const float h = arranged.bottom - arranged.top;
    // A move without a change of size keeps the layers, which are drawn from the origin and placed
    // at draw time.
    if (w == width && h == height)
        return false;
    width = w;
    height = h;
    dropLayers();
    return true;
}

void SampleDisplayView::drawLayer(GmpiDrawing::Graphics& g, const GmpiDrawing::Bitmap& layer,
                                  const Rect& arranged) const
{
    g.DrawBitmap(layer, Rect(0.0f, 0.0f, width, height), arranged, 1.0f,
                 GmpiDrawing::BitmapInterpolationMode::Linear);
}

GmpiDrawing::BitmapRenderTarget SampleDisplayView::beginLayer(GmpiDrawing::Graphics& g) const
{
    GmpiDrawing::BitmapRenderTarget t =
        g.CreateCompatibleRenderTarget(GmpiDrawing::Size(width, height));
    t.BeginDraw();
    // Starts transparent, so that what lies beneath shows wherever the layer is not painted.
    t.Clear(Color(0.0f, 0.0f, 0.0f, 0.0f));
    return t;
}

GmpiDrawing::Bitmap SampleDisplayView::endLayer(GmpiDrawing::BitmapRenderTarget& target)
{
    target.EndDraw();
    return target.GetBitmap();
}

void SampleDisplayView::fillBackground(GmpiDrawing::Graphics& target, const Color& centre,
                                       const Color& edge, float right, float topBottom,
                                       float bottomTop, float bottom)
{
    auto upper =
        target.CreateLinearGradientBrush(edge, centre, Point(0.0f, 0.0f), Point(0.0f, topBottom));
    target.FillRectangle(Rect(0.0f, 0.0f, right, topBottom), upper);
    auto lower =
        target.CreateLinearGradientBrush(centre, edge, Point(0.0f, bottomTop), Point(0.0f, bottom));
    target.FillRectangle(Rect(0.0f, bottomTop, right, bottom), lower);
}

void SampleDisplayView::drawGrid(GmpiDrawing::Graphics& target, const Color& color,
                                 float step) const
{
    auto brush = target.CreateSolidColorBrush(color);
    const float mid = height * 0.5f;
    const int64_t coverRow = linesThatCoverARow(color.a);
    int64_t row = std::numeric_limits<int64_t>::min(), inRow = 0;
    // The step is subtracted from the running value each time, not multiplied. The loop runs
    // over every line the rule gives, ending early only where subtracting the step no longer
    // lowers the value (a y range so large that the step is below half its float spacing). The
    // lines go down the display; those beyond what already covers their pixel row are not drawn,
    // as they cannot change the picture, so a grid of millions of lines draws in bounded time.
    for (float v = std::floor(yRange / step) * step; v >= -yRange;)
    {
        const float y = mid - v * (mid / yRange);
        const int64_t r = truncToInt64(std::floor(y));
        inRow = r == row ? inRow + 1 : 1;
        row = r;
        if (inRow <= coverRow)
            target.DrawLine(Point(0.0f, y), Point(width, y), brush, 1.0f);
        const float next = v - step;
        if (!(next < v))
            break;
        v = next;
    }
}

void SampleDisplayView::buildWaveformLayer(GmpiDrawing::Graphics& g, const float* values,
                                           int32_t count, const Color& outline,
                                           const Color& fillTop, const Color& fillBottom)
{
    GmpiDrawing::BitmapRenderTarget t = beginLayer(g);
    GmpiDrawing::Factory factory = g.GetFactory();
    GmpiDrawing::PathGeometry fillPath = factory.CreatePathGeometry();
    GmpiDrawing::PathGeometry outlinePath = factory.CreatePathGeometry();
    GmpiDrawing::GeometrySink fillSink = fillPath.Open();
    GmpiDrawing::GeometrySink outlineSink = outlinePath.Open();
    reduceColumns(values, std::min(count, length), viewOffset, viewSize, width, height * 0.5f,
                  yRange, fillSink, outlineSink);
    // The outline goes down first and the fill is painted over it.
    t.DrawGeometry(outlinePath, t.CreateSolidColorBrush(outline), 1.0f);
    t.FillGeometry(fillPath, t.CreateLinearGradientBrush(fillTop, fillBottom, Point(0.0f, 0.0f),
                                                         Point(0.0f, height)));
    waveformLayer = endLayer(t);
}

void SampleDisplayView::drawSample(GmpiDrawing::Graphics& g, const Rect& arranged,
                                   const float* values, int32_t count, const Color& outline,
                                   const Color& fillTop, const Color& fillBottom,
                                   const Color& selection, float selectionBottom)
{
    if (length == 0)
        return;
    // A view that reaches outside the sample shows no waveform, though its selection is still
    // drawn.
    if (viewInside())
    {
        // Values and colours are baked into the layer: new ones passed here do not show until it
        // has been nulled.
        if (waveformLayer.isNull())
            buildWaveformLayer(g, values, count, outline, fillTop, fillBottom);
        drawLayer(g, waveformLayer, arranged);
    }
    // Drawn directly each time, so a selection can change without a rebuild of the waveform.
    drawSelection(g, selection, selectionBottom);
}

void SampleDisplayView::drawSelection(GmpiDrawing::Graphics& g, const Color& color,
                                      float bottom) const
{
    // The negated test also turns away an alpha that is NaN.
    if (!(color.a > 0.0f) || selStart < 0 || selEnd < 0)
        return;
    const float p = width / static_cast<float>(viewSize);
    const float x0 = static_cast<float>(static_cast<int64_t>(selStart) - viewOffset) * p;
    const float x1 = static_cast<float>(static_cast<int64_t>(selEnd) - viewOffset + 1) * p;
    if (x0 < width && x1 >= 0.0f)
    {
        // A selection that runs past the right side is cut at the last pixel column; the left side
        // is cut at 0 below.
        const float r = x1 < width ? x1 : width - 1.0f;
        g.FillRectangle(Rect(std::max(0.0f, x0), 0.0f, r, bottom), g.CreateSolidColorBrush(color));
    }
}

} // namespace qv
