// The sample displays through the bundle: QV_SampleDisplayEdit and the older QV_SampleDisplay,
// driven as a host's editor drives them (pins set and notified, arranged, rendered into the
// recording context, pointer events, hit tests, menu and tooltip). Geometry is compared exactly
// where the drawing rules define it exactly.
#include "DisplayDriver.h"
#include "FloatBits.h"

#include "Drawing.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

namespace
{

using qvh::DrawCall;
using qvh::DrawRecorder;
using qvtest::DisplayDriver;
using qvtest::expectRect;
using qvtest::onTarget;

// Pin numbers of the roles both displays share.
struct Kind
{
    // Both tables below fill this aggregate by position, so the order of the fields is part of the
    // data. A pin field inserted or moved here shifts the numbers in kEdit and kOld without a
    // compile error, since the neighbours are ints as well.
    const char* id;
    int sample, yRange, select, autoZoom, showWhole, mouseDown, firstColor, offset, visible, length,
        zoom, zoomOut, home, selectAll, selStart, selEnd, index, value;
    // Picks the expectation wherever the two displays are meant to differ, such as the one-pixel
    // inset of the older one or its own default colours.
    bool edit;
};
// Tests for the editor alone use bare numbers from this table: 0 is the sample, 1 the y range, 16
// the zero line's colour (firstColor + 5), 21 and 22 the view, 28 the selection start, 30 and 31
// the reported index and value.
const Kind kEdit{
    "QV_SampleDisplayEdit", 0, 1, 2, 5, 6, 7, 11, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, true};
// The first three roles share their numbers with the editor, the rest do not. The tests for this
// display alone use 2 for the selecting switch, 13 for the offset, 15 for the length and 21 for
// the selection end.
const Kind kOld{
    "QV_SampleDisplay", 0, 1, 2, 3, 4, 5, 6, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, false};
// Editor-only pins.
enum
{
    // These numbers mean something else on the older display, where 3 is auto-zoom and 20 the
    // selection start, so shared tests may use them only behind a check of Kind::edit.
    kPencil = 3,
    kPencilNoControl = 4,
    kMenuItems = 8,
    kMenuSelection = 9,
    kToolTip = 10,
    kGridColor = 18,
    kGridStep = 19,
    kHitPulse = 20,
};

// Repeats -0.3 to 0.3 in seven steps of 0.1. Neighbouring values differ, so a hit test that reads
// the sample next to the right one gives a different value, and at y range 1.0 nothing leaves the
// display.
std::vector<float> ramp(int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(i % 7) * 0.1f - 0.3f;
    return v;
}

// A display of `kind` arranged at (0, 0, w, h) with y range 1.0 and the given sample.
struct Display
{
    Display(const Kind& k, float w, float h, const std::vector<float>& sample) : kind(k), d(k.id)
    {
        // With the size known and the y range at 1.0, a value v lies at y = (1 - v) * h / 2. For h
        // = 100 the value 0.5 is at 25 and -0.5 at 75, which is where the expected points in the
        // rendering tests come from.
        d.arrange(0.0f, 0.0f, w, h);
        // The pin holds ten times the range that is drawn, so 10 here means 1.0. The grid tests
        // rely on the same factor for the step pin.
        d.setFloat(kind.yRange, 10.0f);
        d.setFloats(kind.sample, sample);
        // Drops what the setup itself made the display send, so a test sees just the pins sent by
        // its own actions.
        d.sent.clear();
    }
    // Only a reference is kept, so the Kind has to outlive the Display. kEdit and kOld live as
    // long as the program and meet that.
    const Kind& kind;
    DisplayDriver d;
    void select(int a, int b)
    {
        // Both ends go over in one call. Set one at a time, a -1 on the start would make the
        // display clear the end too, as SelectionPinsAndSelectAll shows.
        d.setAll({{kind.selStart, qvh::bytesOf(a)}, {kind.selEnd, qvh::bytesOf(b)}});
    }
    void view(int offset, int size)
    {
        // The two pins are set one after the other, so the display passes through a view with the
        // new offset and the old size before it reaches the wanted one.
        d.setInt(kind.offset, offset);
        d.setInt(kind.visible, size);
    }
};

std::vector<std::string> opsOf(const std::vector<DrawCall>& calls)
{
    std::vector<std::string> out;
    for (const auto& c : calls)
        out.push_back(c.op);
    return out;
}

// Which layers a render rebuilt: a target that draws a geometry is the waveform layer.
struct Rebuilt
{
    int background = 0, waveform = 0;
    // Lets a whole result be compared in one expectation, as WhichLayerAnEventRebuilds does for
    // its first render.
    bool operator==(const Rebuilt& o) const
    {
        return background == o.background && waveform == o.waveform;
    }
};
// Counts the offscreen targets created in one render. A layer that was reused creates no target,
// so {0, 0} means that both bitmaps were kept.
Rebuilt rebuilt(const DrawRecorder& r)
{
    Rebuilt out;
    for (const auto& c : r.callsOf("createTarget"))
    {
        // The calls are looked up by the id the recorder gave the new target, which keeps the two
        // layers apart even though their calls sit in one recording.
        const auto ops = opsOf(onTarget(r, c.created));
        // Use this with a sample that yields a waveform, because a target without a geometry is
        // counted as background whatever was drawn into it.
        if (std::find(ops.begin(), ops.end(), "drawGeometry") != ops.end())
            ++out.waveform;
        else
            ++out.background;
    }
    return out;
}

// Takes the last call with this op and gives null when there was none, so a caller has to check
// the pointer before it looks at the figures.
const qvh::RecordedGeometry* geometryOf(const DrawRecorder& r, const char* op)
{
    const auto calls = r.callsOf(op);
    return calls.empty() ? nullptr : r.geometry(calls.back().geometry);
}

using Points = std::vector<std::pair<float, float>>;
// The figure's start point is not part of this list. Tests check it on its own, which is why the
// expected lists for an outline begin with the second point.
Points pointsOf(const qvh::RecordedFigure& f)
{
    Points out;
    for (const auto& p : f.points)
        out.emplace_back(p.x, p.y);
    return out;
}

GmpiDrawing::Color srgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return GmpiDrawing::Color::FromBytes(r, g, b, a);
}
// Components are compared exactly, with no tolerance, so expected colours are best built from
// bytes through srgb rather than typed as rounded decimals.
void expectColor(const GmpiDrawing_API::MP1_COLOR& got, const GmpiDrawing::Color& want)
{
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.a, want.a);
}
// Each test of this class runs once per Kind. The parameter is a pointer, so it must point to an
// object that lives through the whole test run.
class BothDisplays : public qvtest::PackTest<::testing::TestWithParam<const Kind*>>
{
protected:
    const Kind& k() const { return *GetParam(); }
};

// --- rendering ---

TEST_P(BothDisplays, ZoomedInEachSampleIsAFlatStepAcrossItsPixels)
{
    // Four samples over 8 pixels make 2 pixels per sample, with the values at y = 25, 75, 0 and
    // 50.
    Display s(k(), 8.0f, 100.0f, {0.5f, -0.5f, 1.0f, 0.0f});
    DrawRecorder& r = s.d.render();
    const auto* outline = geometryOf(r, "drawGeometry");
    const auto* fill = geometryOf(r, "fillGeometry");
    ASSERT_TRUE(outline && fill);
    ASSERT_EQ(outline->figures.size(), 1u);
    const auto& o = outline->figures[0];
    EXPECT_EQ(o.begin, GmpiDrawing_API::MP1_FIGURE_BEGIN_HOLLOW);
    EXPECT_EQ(o.start.x, 0.0f);
    EXPECT_EQ(o.start.y, 25.0f);
    // Each value appears at both of its pixel columns, such as (2, 75) and (3, 75) for -0.5. The
    // last point is at x = 7, the last column, and not at the width of 8.
    EXPECT_EQ(pointsOf(o), (Points{{1, 25}, {2, 75}, {3, 75}, {4, 0}, {5, 0}, {6, 50}, {7, 50}}));
    EXPECT_EQ(o.end, GmpiDrawing_API::MP1_FIGURE_END_OPEN);
    ASSERT_EQ(fill->figures.size(), 1u);
    const auto& f = fill->figures[0];
    EXPECT_EQ(f.begin, GmpiDrawing_API::MP1_FIGURE_BEGIN_FILLED);
    // The fill starts on the zero line and comes back to it, which gives the area between the
    // curve and y = 50.
    EXPECT_EQ(f.start.y, 50.0f);
    // The two equal points at the end are not a slip: the last sample is 0.0 and lies on the zero
    // line at (7, 50), and the step back to the zero line adds the same point again.
    EXPECT_EQ(
        pointsOf(f),
        (Points{{0, 25}, {1, 25}, {2, 75}, {3, 75}, {4, 0}, {5, 0}, {6, 50}, {7, 50}, {7, 50}}));
    EXPECT_EQ(f.end, GmpiDrawing_API::MP1_FIGURE_END_CLOSED);
    EXPECT_TRUE(outline->closed && fill->closed);
}

TEST_P(BothDisplays, ZoomedOutEachColumnIsAStrokeFromItsLargestToItsSmallestValue)
{
    // Six samples over 2 pixels put three in each column. Column 0 holds 0.5, -0.5 and 0.0 and
    // runs from 25 to 75; column 1 holds 1.0, -1.0 and 0.25 and runs from 0 to 100.
    Display s(k(), 2.0f, 100.0f, {0.5f, -0.5f, 0.0f, 1.0f, -1.0f, 0.25f});
    DrawRecorder& r = s.d.render();
    const auto* outline = geometryOf(r, "drawGeometry");
    const auto* fill = geometryOf(r, "fillGeometry");
    ASSERT_TRUE(outline && fill);
    EXPECT_EQ(outline->figures[0].start.y, 25.0f);
    EXPECT_EQ(pointsOf(outline->figures[0]), (Points{{0, 75}, {1, 0}, {1, 100}}));
    // The outline's first point (0, 25) is in the list here because the fill's own start lies on
    // the zero line. The closing point (1, 50) returns there in the last column.
    EXPECT_EQ(pointsOf(fill->figures[0]), (Points{{0, 25}, {0, 75}, {1, 0}, {1, 100}, {1, 50}}));
}

// Columns long enough for the wide reduction, with NaNs and infinities where its lanes, its
// fold and its tail meet them: every point has the bits of std::min and std::max taken in order
// (a NaN value is skipped, a column whose first value is NaN stays NaN).
TEST_P(BothDisplays, LongColumnsKeepTheInOrderMinMaxRuleBitForBit)
{
    using qvtest::kInf;
    using qvtest::kNaN;
    constexpr int kColumns = 6, kPer = 37; // 37: four steps of eight and a tail of five
    std::vector<float> v(kColumns * kPer);
    // The filler is a scrambled but repeatable sequence from -0.99 to 0.99. Planted values such as
    // 1.5, -2.0 and -3.0 lie outside that range and are therefore sure to be the extremes of their
    // columns.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(static_cast<int>(i * 7919 % 199) - 99) / 100.0f;
    v[0 * kPer] = kNaN;      // first value: the whole column is NaN
    // Offsets 11 and 19 are both 3 modulo 8, so the NaN follows the extreme in the same lane of an
    // eight-wide step. A minimum that let the later NaN win would lose the -25. Offsets 12 and 20
    // do the same for lane 4.
    v[1 * kPer + 11] = 1.5f; // the column's top (y = -25), and a NaN later in its lane
    v[1 * kPer + 19] = kNaN;
    v[1 * kPer + 12] = -2.0f; // its bottom, in the second accumulator, and a NaN after it
    v[1 * kPer + 20] = kNaN;
    v[2 * kPer + 1] = kInf;        // y = -inf
    v[2 * kPer + 35] = -kInf;      // y = +inf, in the tail
    v[3 * kPer + 36] = kNaN;       // the last value
    v[3 * kPer + 34] = -3.0f;      // the bottom, in the tail
    // Only the first value of this column is a number, so top and bottom stay equal and the column
    // gives a single point.
    for (int i = 1; i < kPer; ++i) // every value after the first NaN
        v[static_cast<size_t>(4 * kPer + i)] = kNaN;
    for (int i = 0; i < kPer; ++i) // one value throughout: a single point
        v[static_cast<size_t>(5 * kPer + i)] = 0.25f;

    // Holds x and y as bit patterns. Floating-point comparison would fail on the NaN points even
    // when they are right, and would not tell 0.0 from -0.0.
    std::vector<uint32_t> want;
    for (int c = 0; c < kColumns; ++c)
    {
        const float* p = v.data() + c * kPer;
        float top = (1.0f - p[0] * 1.0f) * 50.0f, bottom = top;
        for (int i = 0; i < kPer; ++i)
        {
            const float y = (1.0f - p[i] * 1.0f) * 50.0f;
            // The argument order matters. std::min(top, y) and std::max(bottom, y) return the
            // first argument when the comparison is false, so a NaN in y is skipped while a NaN
            // already held in top or bottom stays. Swapping the arguments would turn that rule
            // round.
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        want.insert(want.end(), {qvtest::floatBits(static_cast<float>(c)), qvtest::floatBits(top)});
        // A NaN differs from itself, so the column that starts with NaN takes this branch and
        // contributes two points, while a column of one repeated value contributes one.
        if (top != bottom)
            want.insert(want.end(),
                        {qvtest::floatBits(static_cast<float>(c)), qvtest::floatBits(bottom)});
    }
    // The width equals the number of columns, so each run of 37 values falls on exactly one pixel.
    Display s(k(), float(kColumns), 100.0f, v);
    const auto* outline = geometryOf(s.d.render(), "drawGeometry");
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->figures.size(), 1u);
    const auto& o = outline->figures[0];
    // The start point is put in front of the others because the expected list makes no difference
    // between the first point and the rest.
    std::vector<uint32_t> got{qvtest::floatBits(o.start.x), qvtest::floatBits(o.start.y)};
    for (const auto& q : o.points)
        got.insert(got.end(), {qvtest::floatBits(q.x), qvtest::floatBits(q.y)});
    EXPECT_EQ(got, want);
}

TEST_P(BothDisplays, LayersAreDrawnFromTheArrangedRectangleIntoTheDisplay)
{
    Display s(k(), 8.0f, 100.0f, {0.5f, -0.5f, 1.0f, 0.0f});
    // Same size as before but at another place, so a mix-up between layer coordinates and display
    // coordinates shows in the rectangles.
    s.d.arrange(10.0f, 20.0f, 18.0f, 120.0f);
    DrawRecorder& r = s.d.render();
    const auto bitmaps = r.callsOf("drawBitmap");
    ASSERT_EQ(bitmaps.size(), 2u); // background, waveform
    for (const auto& b : bitmaps)
    {
        // The source rectangle starts at 0, 0 in the layer, and the destination is the arranged
        // rectangle. The layers themselves know nothing of the position.
        expectRect(b.rects[0], 0, 0, 8, 100);
        expectRect(b.rects[1], 10, 20, 18, 120);
        EXPECT_EQ(b.opacity, 1.0f);
        EXPECT_EQ(b.mode, 1);
    }
    for (const auto& c : r.callsOf("createTarget"))
    {
        EXPECT_EQ(c.size.width, 8.0f);
        EXPECT_EQ(c.size.height, 100.0f);
        const auto ops = opsOf(onTarget(r, c.created));
        ASSERT_GE(ops.size(), 3u);
        EXPECT_EQ(ops[0], "beginDraw");
        EXPECT_EQ(ops[1], "clear");
        EXPECT_EQ(ops.back(), "endDraw");
        // The clear has to be fully transparent: the waveform bitmap is drawn second and would
        // otherwise hide the background around the curve.
        expectColor(onTarget(r, c.created)[1].color, GmpiDrawing::Color(0, 0, 0, 0));
    }
}

TEST_P(BothDisplays, WaveformOutlineIsDrawnBeforeItsFillWithTheColourSlots)
{
    Display s(k(), 8.0f, 100.0f, {0.5f, -0.5f});
    DrawRecorder& r = s.d.render();
    const auto wf = r.callsOf("drawGeometry");
    ASSERT_EQ(wf.size(), 1u);
    const auto ops = opsOf(onTarget(r, wf[0].target));
    const auto draw = std::find(ops.begin(), ops.end(), "drawGeometry");
    const auto fill = std::find(ops.begin(), ops.end(), "fillGeometry");
    // Both iterators point into the call list of one target, so comparing them compares the
    // drawing order inside the waveform layer.
    EXPECT_LT(draw, fill);
    EXPECT_EQ(wf[0].strokeWidth, 1.0f);
    const auto* outline = r.brush(wf[0].brush);
    const auto* gradient = r.brush(r.callsOf("fillGeometry")[0].brush);
    ASSERT_TRUE(outline && gradient && gradient->gradient);
    ASSERT_EQ(gradient->stops.size(), 2u);
    // The gradient spans the full height of the layer and not just the part the curve covers.
    EXPECT_EQ(gradient->start.y, 0.0f);
    EXPECT_EQ(gradient->end.y, 100.0f);
    if (k().edit)
    {
        expectColor(outline->color, srgb(0, 144, 160, 255));
        expectColor(gradient->stops[0].color, srgb(255, 255, 255, 80));
        expectColor(gradient->stops[1].color, srgb(255, 255, 255, 80));
    }
    else
    {
        // The older display's fill fades to fully transparent at the bottom.
        expectColor(outline->color, srgb(0, 208, 255, 255));
        expectColor(gradient->stops[0].color, srgb(0, 208, 255, 255));
        expectColor(gradient->stops[1].color, srgb(0, 0, 0, 0));
    }
}

TEST_P(BothDisplays, BackgroundGradientsAndZeroLine)
{
    Display s(k(), 200.0f, 100.0f, {0.5f, -0.5f});
    // Colour text gives alpha first, then red, green and blue: FF 00 80 00 is opaque with green
    // 128.
    s.d.setText(k().firstColor, L"FF008000"); // centre colour: opaque green
    DrawRecorder& r = s.d.render();
    const float inset = k().edit ? 0.0f : 1.0f; // the older display stops a pixel short
    const auto fills = r.callsOf("fillRect");
    ASSERT_EQ(fills.size(), 2u);
    // The upper and lower halves meet at y = 50. Each has its own gradient that runs from the edge
    // colour to the centre colour at the zero line, so the stops are mirrored between the two.
    expectRect(fills[0].rects[0], 0, 0, 200 - inset, 50 - inset);
    expectRect(fills[1].rects[0], 0, 50, 200 - inset, 100 - inset);
    const auto* upper = r.brush(fills[0].brush);
    const auto* lower = r.brush(fills[1].brush);
    ASSERT_TRUE(upper && lower && upper->gradient && lower->gradient);
    const GmpiDrawing::Color green = srgb(0, 128, 0, 255);
    const GmpiDrawing::Color edge = k().edit ? srgb(0, 64, 80, 255) : srgb(80, 80, 80, 255);
    expectColor(upper->stops[0].color, edge);
    expectColor(upper->stops[1].color, green);
    EXPECT_EQ(upper->end.y, 50 - inset);
    expectColor(lower->stops[0].color, green);
    expectColor(lower->stops[1].color, edge);
    EXPECT_EQ(lower->start.y, 50.0f);
    EXPECT_EQ(lower->end.y, 100 - inset);

    // Target 0 is the display itself. The zero line is drawn there on each render and is not part
    // of the background layer.
    const auto lines = onTarget(r, 0);
    const auto zero =
        std::find_if(lines.begin(), lines.end(), [](const DrawCall& c) { return c.op == "line"; });
    ASSERT_NE(zero, lines.end());
    EXPECT_EQ(zero->points[0].x, 0.0f);
    EXPECT_EQ(zero->points[0].y, 50.0f);
    EXPECT_EQ(zero->points[1].x, 200 - inset);
    EXPECT_EQ(zero->points[1].y, 50.0f);
    EXPECT_EQ(zero->strokeWidth, 1.0f);
    expectColor(r.brush(zero->brush)->color, srgb(128, 128, 128, 255));
}

TEST_P(BothDisplays, SelectionRectangle)
{
    // With a view of 4 samples each is 2 pixels wide. Selection 1 .. 1 covers 2 to 4; 2 .. 3 would
    // end at 8 but stops at the last column, 7; 0 .. 9 seen from offset 2 is cut at both ends, to
    // 0 and 7.
    struct Case
    {
        int a, b, offset, size;
        bool drawn;
        // The case with sample 0 seen from offset 1 expects a rectangle from 0 to 0: the selection
        // ends exactly where the view begins, and it is still drawn, with no width. Selection 5 ..
        // 6 starts past the view's last sample, 3, and is not drawn at all.
        float left, right;
    };
    // Width 8 over 8 samples unless the view says otherwise: 8 / size pixels per sample.
    const Case cases[] = {
        {1, 1, 0, 4, true, 2, 4},  {2, 3, 0, 4, true, 4, 7}, {0, 9, 2, 4, true, 0, 7},
        {5, 6, 0, 4, false, 0, 0}, {6, 7, 0, 8, true, 6, 7}, {0, 0, 1, 4, true, 0, 0},
        {0, 3, 1, 0, true, 0, 7}, // view size 0: starts before the offset, ends after it
        {1, 3, 1, 0, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.a << ".." << c.b << " view " << c.offset << "+" << c.size);
        Display s(k(), 8.0f, 100.0f, ramp(8));
        s.view(c.offset, c.size);
        s.select(c.a, c.b);
        const auto rects = onTarget(s.d.render(), 0);
        std::vector<DrawCall> fills;
        for (const auto& call : rects)
            if (call.op == "fillRect")
                fills.push_back(call);
        // The first render also fills the background halves, but into a layer. Looking at target 0
        // alone leaves the selection as the only possible fillRect.
        ASSERT_EQ(fills.size(), c.drawn ? 1u : 0u);
        if (c.drawn)
        {
            expectRect(fills[0].rects[0], c.left, 0, c.right, k().edit ? 100.0f : 99.0f);
            expectColor(s.d.recorder.brush(fills[0].brush)->color, srgb(128, 255, 0, 128));
        }
    }
}

TEST_P(BothDisplays, AnOrdinaryRedrawDuringASelectionDragDrawsTwoBitmapsALineAndARectangle)
{
    Display s(k(), 100.0f, 50.0f, ramp(100));
    // Builds both layers, so the second render shows what a redraw costs once they are there.
    s.d.render();
    EXPECT_EQ(s.d.down(10.0f, 5.0f), 1);
    EXPECT_EQ(s.d.move(30.0f, 5.0f), 1);
    EXPECT_GT(s.d.invalidations, 0);
    // The list below has no createTarget in it, which proves that a growing selection leaves both
    // layers alone.
    const DrawRecorder& r = s.d.render();
    EXPECT_EQ(opsOf(r.calls()),
              (std::vector<std::string>{"drawBitmap", "line", "drawBitmap", "fillRect"}));
    // One pixel per sample: the selection 10 .. 30 includes its last sample and so reaches x = 31.
    expectRect(r.calls()[3].rects[0], 10, 0, 31, k().edit ? 50.0f : 49.0f);
}

TEST_P(BothDisplays, AnEmptySampleDrawsOnlyTheBackgroundAndTheZeroLine)
{
    {
        Display s(k(), 100.0f, 50.0f, ramp(10));
        s.d.render();
        // Ten samples over 100 pixels put x = 10 in sample 1. Starting from a real hit shows later
        // that the index is really reset when the sample is gone.
        s.d.hit(10.0f, 5.0f);
        EXPECT_EQ(s.d.now<int32_t>(k().index), 1);
        s.d.setFloats(k().sample, {});
        EXPECT_EQ(s.d.now<int32_t>(k().length), 0);
        EXPECT_EQ(opsOf(onTarget(s.d.render(), 0)),
                  (std::vector<std::string>{"drawBitmap", "line"}));
        // With no samples the press is reported as not handled, yet the mouse-down pin still goes
        // to true.
        EXPECT_EQ(s.d.down(10.0f, 5.0f), -1);
        EXPECT_EQ(s.d.now<bool>(k().mouseDown), true);
        s.d.hit(10.0f, 5.0f);
        EXPECT_EQ(s.d.now<int32_t>(k().index), -1);
    }
}

TEST_P(BothDisplays, WhichLayerAnEventRebuilds)
{
    struct Case
    {
        const char* event;
        std::function<void(Display&)> act;
        Rebuilt expected;
    };
    const Kind& kind = k();
    // A vector and not an array, because the cases that depend on the kind are added below. The
    // lambdas capture `kind` by reference and run before the test ends.
    std::vector<Case> cases = {
        {"nothing", [](Display&) {}, {0, 0}},
        {"new size", [](Display& s) { s.d.arrange(0, 0, 60, 40); }, {1, 1}},
        {"colour", [&](Display& s) { s.d.setText(kind.firstColor + 5, L"FF102030"); }, {1, 1}},
        {"new sample", [&](Display& s) { s.d.setFloats(kind.sample, ramp(30)); }, {0, 1}},
        {"view offset", [&](Display& s) { s.d.setInt(kind.offset, 3); }, {0, 1}},
        {"view size", [&](Display& s) { s.d.setInt(kind.visible, 20); }, {0, 1}},
        {"selection", [&](Display& s) { s.select(2, 4); }, {0, 0}},
        {"zoom",
         [&](Display& s)
         {
             // These 19 samples are enough for the zoom to act; fewer than ten would leave the
             // view as it is.
             s.select(2, 20);
             s.d.pulse(kind.zoom);
         },
         {0, 1}},
        {"home", [&](Display& s) { s.d.pulse(kind.home); }, {0, 1}},
        {"auto-scroll",
         [](Display& s)
         {
             // The view is 50 samples wide at 2 pixels each, so the press is on sample 25 and the
             // move to x = 150 asks for sample 75, outside the view. That scrolls it.
             s.d.down(50, 5);
             s.d.move(150, 5);
         },
         {0, 1}},
    };
    if (kind.edit)
    {
        cases.push_back({"grid step", [](Display& s) { s.d.setFloat(kGridStep, 2.0f); }, {1, 0}});
        // The editor's grid lines depend on the y range and are part of the background, so both
        // layers change. The next case hides the grid and expects the background to be kept.
        cases.push_back({"y range", [&](Display& s) { s.d.setFloat(kind.yRange, 5.0f); }, {1, 1}});
        cases.push_back({"y range, no grid",
                         [&](Display& s)
                         {
                             // Alpha 0 makes the grid invisible. The render after it uses up the
                             // rebuild caused by the colour change, so that the final count shows
                             // the effect of the y range alone.
                             s.d.setText(kGridColor, L"00FFFFFF");
                             s.d.render();
                             s.d.setFloat(kind.yRange, 5.0f);
                         },
                         {0, 1}});
        cases.push_back({"pencil",
                         [](Display& s)
                         {
                             s.d.setBool(kPencil, true);
                             s.d.down(10, 10, DisplayDriver::kFirst | DisplayDriver::kControl);
                             s.d.move(20, 5);
                         },
                         {0, 1}});
    }
    else
        cases.push_back({"y range", [&](Display& s) { s.d.setFloat(kind.yRange, 5.0f); }, {0, 1}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        Display s(kind, 100.0f, 50.0f, ramp(100));
        // Half the sample is shown, which leaves home, zoom and auto-scroll something to change.
        // With the whole sample in view, home would have no effect to measure.
        s.view(0, 50);
        EXPECT_EQ(rebuilt(s.d.render()), (Rebuilt{1, 1}));
        c.act(s);
        const Rebuilt got = rebuilt(s.d.render());
        EXPECT_EQ(got.background, c.expected.background);
        EXPECT_EQ(got.waveform, c.expected.waveform);
    }
}

TEST_P(BothDisplays, ViewsOutsideTheSampleNeverReadPastItsEnd)
{
    // The flag says whether a waveform is expected at all. A view whose offset and size run past
    // the last sample draws none, while a size of 0 counts as a valid view. The huge case also has
    // a sum that does not fit a 32-bit int.
    struct Case
    {
        const char* what;
        std::function<void(Display&)> act;
        bool waveform;
    };
    const Kind& kind = k();
    const Case cases[] = {
        {"runs past the end", [](Display& s) { s.view(6, 4); }, false},
        {"size 0 at the end", [](Display& s) { s.view(8, 0); }, true},
        {"size 0 inside", [](Display& s) { s.view(3, 0); }, true},
        {"huge offset", [](Display& s) { s.view(2147483647, 2147483647); }, false},
        {"negative size from a zoom past a shorter sample",
         [&](Display& s)
         {
             // The selection is made on 300 values and outlives the change to 8. Zooming to it
             // then gives offset 7 and size 1, as the test of the sent pins expects, so there is a
             // waveform to draw.
             s.d.setFloats(kind.sample, ramp(300));
             s.select(150, 200);
             s.d.setFloats(kind.sample, ramp(8));
             s.d.pulse(kind.zoom);
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Display s(kind, 40.0f, 20.0f, ramp(8));
        c.act(s);
        const DrawRecorder& r = s.d.render();
        EXPECT_EQ(r.callsOf("drawGeometry").size(), c.waveform ? 1u : 0u);
        // No result is checked here. The call sends the same view through the hit test, which also
        // turns a position into an index.
        s.d.hit(20.0f, 5.0f);
    }
}

TEST_P(BothDisplays, ANewSampleKeepsTheViewClampedUnlessTheWholeSampleIsShown)
{
    // From a view of 900 + 200, a length of 1000 moves the offset back to 800 and keeps the size;
    // a length of 100 cuts the size to 100 and the offset to 0; a length of 1500 still holds the
    // view and changes nothing.
    struct Case
    {
        bool whole;
        int length, offset, size;
    };
    const Case cases[] = {
        {false, 1000, 800, 200}, {false, 100, 0, 100}, {false, 1500, 900, 200},
        {true, 1000, 0, 1000},   {true, 100, 0, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.whole << " " << c.length);
        Display s(k(), 100.0f, 50.0f, ramp(2000));
        s.d.setBool(k().showWhole, c.whole);
        s.view(900, 200);
        s.select(5, 9);
        // Needed because the lines above send pins of their own, and the expectations below
        // compare the complete list sent on each selection pin.
        s.d.sent.clear();
        s.d.setFloats(k().sample, ramp(c.length));
        EXPECT_EQ(s.d.now<int32_t>(k().length), c.length);
        EXPECT_EQ(s.d.now<int32_t>(k().offset), c.offset);
        EXPECT_EQ(s.d.now<int32_t>(k().visible), c.size);
        // The selection pins pass through -1 and come back; the selection itself survives.
        EXPECT_EQ(s.d.intsSentOn(k().selStart), (std::vector<int32_t>{-1, 5}));
        EXPECT_EQ(s.d.intsSentOn(k().selEnd), (std::vector<int32_t>{-1, 9}));
    }
}

TEST_P(BothDisplays, ZoomCommands)
{
    // Zooming needs at least ten selected samples. Zooming out doubles the size around the centre:
    // 40 + 20 has its centre at 50 and becomes 30 + 40. From 90 + 10 the result would be 85 + 20,
    // which runs past 100 and is moved back to 80.
    struct Case
    {
        const char* what;
        int length, offset, size, a, b, command;
        int wantOffset, wantSize;
    };
    const Kind& kind = k();
    const Case cases[] = {
        {"zoom to 9 samples does nothing", 100, 0, 100, 10, 18, kind.zoom, 0, 100},
        {"zoom to 10 samples", 100, 0, 100, 10, 19, kind.zoom, 10, 10},
        {"zoom past the end", 100, 0, 100, 90, 150, kind.zoom, 90, 10},
        {"zoom out around the centre", 100, 40, 20, -1, -1, kind.zoomOut, 30, 40},
        {"zoom out pushed back inside", 100, 90, 10, -1, -1, kind.zoomOut, 80, 20},
        {"zoom out to the whole", 100, 20, 60, -1, -1, kind.zoomOut, 0, 100},
        {"zoom out of the whole does nothing", 100, 0, 100, -1, -1, kind.zoomOut, 0, 100},
        {"home", 100, 40, 20, -1, -1, kind.home, 0, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Display s(kind, 100.0f, 50.0f, ramp(c.length));
        s.view(c.offset, c.size);
        // The pair -1, -1 stands for no selection; the zoom-out and home commands do not need one.
        s.select(c.a, c.b);
        s.d.pulse(c.command);
        EXPECT_EQ(s.d.now<int32_t>(kind.offset), c.wantOffset);
        EXPECT_EQ(s.d.now<int32_t>(kind.visible), c.wantSize);
    }
}

TEST_P(BothDisplays, SelectionPinsAndSelectAll)
{
    Display s(k(), 100.0f, 50.0f, ramp(100));
    s.select(9, 5); // reversed: shown as 5 .. 9, the pins are not rewritten
    EXPECT_TRUE(s.d.sent.empty());
    // On a first render the background halves are filled as well, so the selection is the last
    // fillRect and not the only one.
    expectRect(s.d.render().callsOf("fillRect").back().rects[0], 5, 0, 10, k().edit ? 50 : 49);
    // Clearing one end clears the other: the display itself answers with -1 on the end pin.
    s.d.setInt(k().selStart, -1);
    EXPECT_EQ(s.d.intsSentOn(k().selEnd), (std::vector<int32_t>{-1}));
    s.d.pulse(k().selectAll);
    EXPECT_EQ(s.d.now<int32_t>(k().selStart), 0);
    EXPECT_EQ(s.d.now<int32_t>(k().selEnd), 99);
    // Switching auto-zoom on drops the existing selection, without any pointer event.
    s.d.setBool(k().autoZoom, true);
    EXPECT_EQ(s.d.now<int32_t>(k().selStart), -1);
    EXPECT_EQ(s.d.now<int32_t>(k().selEnd), -1);
}

TEST_P(BothDisplays, HitTestReportsTheSampleUnderThePointer)
{
    Display s(k(), 200.0f, 50.0f, ramp(100));
    s.d.render();
    const std::vector<float> v = ramp(100);
    // Two pixels per sample: 3.9 gives 1.95 and so index 1, and 200 gives 100, one past the last.
    // At -0.5 the quotient -0.25 still counts as sample 0, while -2.0 is a whole sample to the
    // left and misses.
    struct Case
    {
        float x;
        int index;
    };
    const Case cases[] = {{0.0f, 0},   {3.9f, 1}, {199.9f, 99},   {200.0f, -1}, {-0.5f, 0},
                          {-2.0f, -1}, {NAN, -1}, {INFINITY, -1}, {-1e30f, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(s.d.hit(c.x, 10.0f), 0);
        EXPECT_EQ(s.d.now<int32_t>(k().index), c.index);
        // A miss reports the value 0.0 along with index -1, so the value pin does not keep what an
        // earlier hit left there.
        EXPECT_EQ(s.d.now<float>(k().value), c.index >= 0 ? v[static_cast<size_t>(c.index)] : 0.0f);
    }
    if (k().edit)
    {
        const auto pulses = s.d.sentOn(kHitPulse);
        // The pulse is sent for misses too: one true and one false per hit test.
        ASSERT_EQ(pulses.size(), 2 * std::size(cases));
        EXPECT_EQ(pulses[0], qvh::bytesOfBool(true));
        EXPECT_EQ(pulses[1], qvh::bytesOfBool(false));
    }
}

// --- pointer gestures ---

TEST_P(BothDisplays, SelectionDragWithTheEdgeGrab)
{
    // An edge can be grabbed from less than 5 pixels away. The press at 14.9 is 4.9 from the start
    // edge and 5.1 from the end edge, so it takes the start. At 25.0 the distance is exactly 5, so
    // a new selection begins at sample 12.
    struct Case
    {
        int a, b;
        float press, to;
        int wantA, wantB;
    };
    // Width 200 over 100 samples: the edges of 5 .. 9 lie at x = 10 and x = 20.
    const Case cases[] = {
        {5, 9, 14.9f, 4.0f, 2, 9},    // start edge grabbed
        {5, 9, 5.2f, 30.0f, 9, 15},   // start edge dragged past the end
        {5, 9, 24.9f, 40.0f, 5, 20},  // end edge grabbed
        {5, 9, 25.0f, 40.0f, 12, 20}, // 5 pixels away: a new selection
        {0, 9, 14.9f, 4.0f, 2, 7},    // a selection from 0 offers no edges
        {-1, -1, 50.0f, 60.0f, 25, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a << ".." << c.b << " press " << c.press);
        Display s(k(), 200.0f, 50.0f, ramp(100));
        s.d.render();
        s.select(c.a, c.b);
        // The press alone takes the capture, for an edge grab as well as for a new selection, and
        // the release gives it back.
        EXPECT_EQ(s.d.down(c.press, 5.0f), 1);
        EXPECT_TRUE(s.d.captured);
        EXPECT_EQ(s.d.move(c.to, 5.0f), 1);
        // The pins are in order even when the dragged edge has passed the fixed one: dragging the
        // start of 5 .. 9 to sample 15 gives 9 .. 15.
        EXPECT_EQ(s.d.now<int32_t>(k().selStart), c.wantA);
        EXPECT_EQ(s.d.now<int32_t>(k().selEnd), c.wantB);
        EXPECT_EQ(s.d.up(c.to, 5.0f), 0);
        EXPECT_FALSE(s.d.captured);
        EXPECT_EQ(s.d.now<bool>(k().mouseDown), false);
        EXPECT_EQ(s.d.now<int32_t>(k().selEnd), c.wantB); // no auto-zoom: kept
    }
}

TEST_P(BothDisplays, DraggingBeyondTheRightEdgeScrollsOnlyWhileMovingOutward)
{
    Display s(k(), 100.0f, 50.0f, ramp(100));
    s.view(0, 50);
    s.d.render();
    s.d.sent.clear();
    EXPECT_EQ(s.d.down(50.0f, 5.0f), 1); // index 25
    // The view moves just far enough to have the wanted sample as its last one: 60 - 49 = 11, and
    // after the next move 76 - 49 = 27.
    s.d.move(120.0f, 5.0f);              // index 60: the view scrolls to 11 .. 60
    s.d.move(130.0f, 5.0f);              // index 65 + 11: 27 .. 76
    // Read from offset 27, x = 110 would be sample 82 and would scroll on. Because the pointer is
    // coming back, the selection end stays on the last visible sample, 76.
    s.d.move(110.0f, 5.0f);              // back towards the display: pinned to its edge
    s.d.move(105.0f, 5.0f);
    EXPECT_EQ(s.d.intsSentOn(k().offset), (std::vector<int32_t>{11, 27}));
    EXPECT_EQ(s.d.now<int32_t>(k().selStart), 25);
    EXPECT_EQ(s.d.now<int32_t>(k().selEnd), 76);
    // The drag still has its anchor at sample 25. Once the pointer is left of it, the pins change
    // roles: 12 becomes the start and 25 the end.
    EXPECT_EQ(s.d.move(-30.0f, 5.0f), 1); // outward on the left: index -15 + 27
    EXPECT_EQ(s.d.now<int32_t>(k().offset), 12);
    EXPECT_EQ(s.d.now<int32_t>(k().selStart), 12);
    EXPECT_EQ(s.d.now<int32_t>(k().selEnd), 25);
}

TEST_P(BothDisplays, AutoZoomAndClicks)
{
    // Samples 10 to 20 are 11 samples, enough to zoom; 10 to 14 are 5 and leave the view alone.
    // With auto-zoom on, the selection is cleared at release in both cases.
    struct Case
    {
        const char* what;
        bool autoZoom;
        float from, to; // 2 pixels per sample; from == to is a click
        int wantOffset, wantSize, wantA, wantB;
    };
    const Case cases[] = {
        {"auto-zoom over 11 samples", true, 20.0f, 40.0f, 10, 11, -1, -1},
        {"auto-zoom over 5 samples clears only", true, 20.0f, 28.0f, 0, 100, -1, -1},
        {"no auto-zoom keeps the selection", false, 20.0f, 40.0f, 0, 100, 10, 20},
        {"a click clears the selection", false, 20.0f, 20.0f, 0, 100, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Display s(k(), 200.0f, 50.0f, ramp(100));
        s.d.setBool(k().autoZoom, c.autoZoom);
        // An older selection far from the press, with its edges at x = 100 and beyond, so that no
        // edge is grabbed and a click has something to clear.
        s.select(50, 60);
        s.d.render();
        s.d.down(c.from, 5.0f);
        if (c.to != c.from)
            s.d.move(c.to, 5.0f);
        s.d.up(c.to, 5.0f);
        EXPECT_EQ(s.d.now<int32_t>(k().offset), c.wantOffset);
        EXPECT_EQ(s.d.now<int32_t>(k().visible), c.wantSize);
        EXPECT_EQ(s.d.now<int32_t>(k().selStart), c.wantA);
        EXPECT_EQ(s.d.now<int32_t>(k().selEnd), c.wantB);
    }
}

// A selection survives a new, shorter sample, and a press may come from anywhere: what the view
// and selection pins send stays inside the sample (offset 0 .. n - 1, size 1 .. n - offset,
// selection -1 or 0 .. n - 1).
TEST_P(BothDisplays, ViewAndSelectionPinsSentStayInTheSample)
{
    struct Case
    {
        const char* what;
        // The two lengths are needed because a selection can reach past the end only if it was
        // made on a longer sample than the one now shown.
        int first, length; // a selection is made on `first` values, then `length` arrive
        int a, b;
        bool autoZoom;
        std::function<void(Display&)> act;
        // The ten-sample minimum is met by the selection as it stands, before it is cut to the
        // sample: 4 .. 200 over 8 values zooms to just the 4 that exist. The selection pins may
        // still read 150 .. 200 here, since those came from the test and were not sent by the
        // display.
        int wantOffset, wantSize, wantA, wantB;
    };
    const Kind& kind = k();
    // Width 200 over 8 values: 25 pixels per sample.
    const Case cases[] = {
        {"zoom to a selection past the end of a shorter sample", 300, 8, 150, 200, false,
         [&](Display& s) { s.d.pulse(kind.zoom); }, 7, 1, 150, 200},
        {"zoom to a selection over the end of a shorter sample", 300, 8, 4, 200, false,
         [&](Display& s) { s.d.pulse(kind.zoom); }, 4, 4, 4, 200},
        {"the start edge of a selection over the end, dragged", 300, 8, 5, 79, false,
         [](Display& s)
         {
             s.d.down(125.0f, 5.0f); // the start edge of 5
             // The visible part of 5 .. 79 ends at sample 7. Moving the start edge there leaves 7
             // .. 7, and the old end of 79 is not sent again.
             s.d.move(190.0f, 5.0f); // index 7
             s.d.up(190.0f, 5.0f);
         },
         0, 8, 7, 7},
        {"the end edge of a selection over the end, dragged", 300, 8, 5, 79, false,
         [](Display& s)
         {
             s.d.down(200.0f, 5.0f); // the end edge of 5 .. 7
             s.d.move(30.0f, 5.0f);  // index 1
             s.d.up(30.0f, 5.0f);
         },
         0, 8, 1, 5},
        {"a press far to the left, auto-zoom", 8, 8, -1, -1, true,
         [](Display& s)
         {
             s.d.down(-1.0e9f, 5.0f);
             s.d.move(50.0f, 5.0f); // index 2
             s.d.up(50.0f, 5.0f);
         },
         0, 8, -1, -1},
        {"a press far to the right, released far to the left, auto-zoom", 20, 20, -1, -1, true,
         [](Display& s)
         {
             // Positions this large divided by the pixel width do not fit an int, so they have to
             // be limited before they become an index. The 20 values make a drag across the whole
             // width long enough to zoom.
             s.d.down(3.0e38f, 5.0f);
             s.d.move(-3.0e38f, 5.0f);
             s.d.up(-3.0e38f, 5.0f);
         },
         0, 20, -1, -1},
        {"a press far to the left, released far to the right, auto-zoom", 20, 20, -1, -1, true,
         [](Display& s)
         {
             s.d.down(-3.0e38f, 5.0f);
             s.d.move(3.0e38f, 5.0f);
             s.d.up(3.0e38f, 5.0f);
         },
         0, 20, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Display s(kind, 200.0f, 50.0f, ramp(c.first));
        s.select(c.a, c.b);
        s.d.setFloats(kind.sample, ramp(c.length));
        s.d.setBool(kind.autoZoom, c.autoZoom);
        s.d.render();
        // The pins written by the setup may lie outside the sample; only what the display sends
        // from here on is held to the range.
        s.d.sent.clear();
        c.act(s);
        for (int32_t v : s.d.intsSentOn(kind.offset))
        {
            EXPECT_GE(v, 0);
            EXPECT_LT(v, c.length);
        }
        for (int32_t v : s.d.intsSentOn(kind.visible))
        {
            EXPECT_GE(v, 1);
            EXPECT_LE(v, c.length);
        }
        for (int pin : {kind.selStart, kind.selEnd})
            for (int32_t v : s.d.intsSentOn(pin))
            {
                EXPECT_GE(v, -1);
                EXPECT_LT(v, c.length);
            }
        EXPECT_EQ(s.d.now<int32_t>(kind.offset), c.wantOffset);
        EXPECT_EQ(s.d.now<int32_t>(kind.visible), c.wantSize);
        // Offset and size may each be in range while their sum is not, so the sum has its own
        // check.
        EXPECT_LE(s.d.now<int32_t>(kind.offset) + s.d.now<int32_t>(kind.visible), c.length);
        EXPECT_EQ(s.d.now<int32_t>(kind.selStart), c.wantA);
        EXPECT_EQ(s.d.now<int32_t>(kind.selEnd), c.wantB);
    }
}

TEST_P(BothDisplays, PressesThatStartNoDrag)
{
    Display s(k(), 200.0f, 50.0f, ramp(100));
    // A press without the first button is ignored completely, so not even the mouse-down pin is
    // sent.
    EXPECT_EQ(s.d.down(20.0f, 5.0f, 0), -1); // no first button
    EXPECT_TRUE(s.d.sentOn(k().mouseDown).empty());
    EXPECT_EQ(s.d.move(40.0f, 5.0f), 0); // no capture: hovering does nothing
    // With selecting off, a press is reported on the mouse-down pin but takes no capture, so there
    // is no drag for later moves to continue.
    s.d.setBool(k().select, false);
    EXPECT_EQ(s.d.down(20.0f, 5.0f), -1);
    EXPECT_FALSE(s.d.captured);
    EXPECT_EQ(s.d.now<bool>(k().mouseDown), true);
}

// Passes the addresses of the two tables and names the instances by kind, so a failing test says
// which display it ran on.
INSTANTIATE_TEST_SUITE_P(Displays, BothDisplays, ::testing::Values(&kEdit, &kOld),
                         [](const auto& p) { return p.param->edit ? "Edit" : "Old"; });

// --- the editor only ---

class EditDisplay : public qvtest::PackTest<>
{
};

TEST_F(EditDisplay, GridLinesByRepeatedSubtractionWithinTheClampedStep)
{
    struct Case
    {
        float yPin, stepPin;
        std::vector<float> values; // of the lines, top to bottom
    };
    const Case cases[] = {
        {10.0f, 3.0f, {0.9f, 0.6f, 0.3f, 0.0f, -0.3f, -0.6f, -0.9f}},
        {10.0f, 20.0f, {1.0f, 0.0f, -1.0f}}, // the step clamps to 1.0
        {0.0f, 0.5f, {0.0f}},                // y range 0.00001, step 0.05 -> 0.01
        {10.0f, 0.05f, {}},                  // step 0.01: 201 lines, counted only
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.yPin << " " << c.stepPin);
        Display s(kEdit, 100.0f, 100.0f, ramp(10));
        // Both pins hold ten times the value used, so 10 and 3 mean a range of 1.0 and a step of
        // 0.3. The step is then limited to between 0.01 and 1.0, which turns pin 20 into 1.0 and
        // pin 0.05 into 0.01.
        s.d.setFloat(1, c.yPin);
        s.d.setFloat(kGridStep, c.stepPin);
        const DrawRecorder& r = s.d.render();
        std::vector<DrawCall> grid;
        for (const auto& call : r.callsOf("line"))
            if (call.target != 0)
                grid.push_back(call);
        if (c.values.empty())
        {
            // The values come from repeated subtraction in floats, so rounding decides whether the
            // last line still falls inside the range. Both counts are accepted.
            EXPECT_GE(grid.size(), 200u);
            EXPECT_LE(grid.size(), 201u);
            continue;
        }
        ASSERT_EQ(grid.size(), c.values.size());
        const float yRange = c.yPin == 0.0f ? 0.00001f : c.yPin * 0.1f;
        for (size_t i = 0; i < grid.size(); ++i)
        {
            const float want = 50.0f - c.values[i] * (50.0f / yRange);
            // A small tolerance is needed because the rounding of each subtraction adds up from
            // line to line, while the listed values are exact decimals.
            EXPECT_NEAR(grid[i].points[0].y, want, 1e-4);
            EXPECT_EQ(grid[i].points[0].y, grid[i].points[1].y);
            EXPECT_EQ(grid[i].points[0].x, 0.0f);
            EXPECT_EQ(grid[i].points[1].x, 100.0f);
            EXPECT_EQ(grid[i].strokeWidth, 1.0f);
        }
        expectColor(r.brush(grid[0].brush)->color, srgb(255, 255, 255, 64));
    }
}

// A grid of many lines covers the whole display, top to bottom: y range 1000, step 0.01 gives
// 200,000 lines, 2000 in each pixel row. Of those a row gets as many as cover it (48 at the grid's
// default alpha 64 / 255, which leave under half an 8-bit step of what is beneath); more would
// not change the picture. An opaque grid needs fewer.
TEST_F(EditDisplay, AFineGridOverALargeYRangeCoversTheWholeDisplay)
{
    struct Case
    {
        const wchar_t* color; // empty: the default
        size_t perRow;
    };
    for (const Case& c : {Case{L"", 48}, Case{L"FFFFFFFF", 10}})
    {
        SCOPED_TRACE(c.perRow);
        Display s(kEdit, 100.0f, 100.0f, ramp(10));
        s.d.setText(kGridColor, c.color);
        s.d.setFloat(1, 10000.0f);
        s.d.setFloat(kGridStep, 0.1f);
        const DrawRecorder& r = s.d.render();
        std::vector<float> ys;
        for (const auto& call : r.callsOf("line"))
            if (call.target != 0)
                ys.push_back(call.points[0].y);
        ASSERT_FALSE(ys.empty());
        EXPECT_LT(ys.front(), 0.01f);
        EXPECT_GE(ys.back(), 99.0f); // in the last row
        EXPECT_TRUE(std::is_sorted(ys.begin(), ys.end()));
        // One slot more than there are pixel rows, because a line at exactly y = 100 gives index
        // 100. The check below covers the rows 0 to 99.
        std::vector<size_t> rows(101);
        for (float y : ys)
            ++rows[static_cast<size_t>(std::floor(y))];
        for (size_t row = 0; row < 100; ++row)
            EXPECT_EQ(rows[row], c.perRow) << "row " << row;
    }
}

// Also the largest y range whose finest grid still moves (about 46 million lines): at most the
// lines that cover each pixel row are drawn.
TEST_F(EditDisplay, HugeOrNonFiniteYRangesEndTheGrid)
{
    for (float y : {2.6e6f, 1e30f, INFINITY, NAN, -5.0f})
    {
        SCOPED_TRACE(y);
        Display s(kEdit, 100.0f, 100.0f, ramp(10));
        s.d.setFloat(1, y);
        s.d.setFloat(kGridStep, 0.1f);
        const DrawRecorder& r = s.d.render();
        // At most 48 lines for each of the 101 possible row indexes, plus one for the zero line,
        // since this count includes the display itself. No lower limit is set, as a range that is
        // not finite may give no grid.
        EXPECT_LE(r.callsOf("line").size(), 48u * 101u + 1u);
    }
}

TEST_F(EditDisplay, ColourTextSlots)
{
    struct Case
    {
        const wchar_t* text;
        bool drawn;
        GmpiDrawing::Color color;
    };
    const Case cases[] = {
        {L"FF008000", true, srgb(0, 128, 0, 255)},
        {L"80008000", true, srgb(0, 128, 0, 128)},
        {L"", true, srgb(128, 128, 128, 255)}, // the slot's default
        {L"008000", false, {}},                // six digits: alpha 0 hides the line
        {L"not a colour", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(gmpi::WStringToUtf8(c.text));
        // The empty sample leaves no waveform to draw, and the zero line does not need one.
        Display s(kEdit, 100.0f, 100.0f, {});
        // Another colour is set first. The empty text then has to bring back the default, and
        // unreadable text has to hide the line and not leave the previous colour in place.
        s.d.setText(16, L"FF102030");
        s.d.setText(16, c.text); // zero line
        const auto lines = onTarget(s.d.render(), 0);
        const auto zero = std::find_if(lines.begin(), lines.end(),
                                       [](const DrawCall& call) { return call.op == "line"; });
        ASSERT_EQ(zero != lines.end(), c.drawn);
        if (c.drawn)
            expectColor(s.d.recorder.brush(zero->brush)->color, c.color);
    }
}

TEST_F(EditDisplay, PencilDrawsALineOfValuesAndSendsTheSampleOnceAtRelease)
{
    Display s(kEdit, 100.0f, 100.0f, std::vector<float>(100, 0.0f));
    s.d.setBool(kPencil, true);
    s.d.render();
    // The sample that comes back must not be treated as a new one, which would pulse the selection
    // pins and adjust the view. The empty lists at the end check that.
    s.d.echoPin = 0; // the host hands the edit back, as to any connected input
    s.d.sent.clear();
    // One pixel per sample and y = 50 on the zero line: the stroke begins at index 10 with value
    // 0.0.
    EXPECT_EQ(s.d.down(10.5f, 50.0f, DisplayDriver::kFirst | DisplayDriver::kControl), 1);
    // The samples passed over are filled in on a straight line from 0.0 at index 10 to 0.4 at
    // index 14, so 11, 12 and 13 get 0.1, 0.2 and 0.3.
    EXPECT_EQ(s.d.move(14.5f, 30.0f), 1); // index 14, value 0.4
    EXPECT_TRUE(s.d.sentOn(0).empty());   // not sent while drawing
    EXPECT_EQ(s.d.now<int32_t>(30), 14);
    EXPECT_EQ(s.d.move(14.7f, 40.0f), 1); // the same index, value 0.2
    EXPECT_EQ(s.d.up(14.7f, 40.0f), 0);
    const auto sentSamples = s.d.sentOn(0);
    ASSERT_EQ(sentSamples.size(), 1u);
    const std::vector<float> v = qvtest::floatsOf(sentSamples[0]);
    ASSERT_EQ(v.size(), 100u);
    EXPECT_EQ(v[10], 0.0f);
    EXPECT_NEAR(v[11], 0.1f, 1e-6);
    EXPECT_NEAR(v[12], 0.2f, 1e-6);
    EXPECT_NEAR(v[13], 0.3f, 1e-6);
    EXPECT_EQ(v[15], 0.0f);
    // Written with the float arithmetic of a pointer position at y = 40, height 100 and range 1.0,
    // and not as the literal 0.2.
    const float v14 = (1.0f - 2.0f * 40.0f / 100.0f) * 1.0f;
    EXPECT_NEAR(v[14], v14, 1e-6);
    EXPECT_EQ(s.d.now<float>(31), v[14]);
    // The echo changed neither the view nor the selection.
    EXPECT_TRUE(s.d.sentOn(21).empty());
    EXPECT_TRUE(s.d.sentOn(22).empty());
    EXPECT_TRUE(s.d.sentOn(28).empty());
    EXPECT_FALSE(s.d.captured);
}

TEST_F(EditDisplay, PencilAtTheSameIndexAddsTheWholeStepToThePencilValue)
{
    Display s(kEdit, 100.0f, 100.0f, std::vector<float>(100, 0.0f));
    s.d.setBool(kPencil, true);
    s.d.setBool(kPencilNoControl, true);
    s.d.render();
    s.d.down(20.5f, 30.0f); // pencil value 0.4 (in floats)
    const float pencil = (1.0f - 2.0f * 30.0f / 100.0f) * 1.0f;
    const float v = (1.0f - 2.0f * 73.0f / 100.0f) * 1.0f;
    s.d.move(20.9f, 73.0f);
    s.d.up(20.9f, 73.0f);
    const std::vector<float> got = qvtest::floatsOf(s.d.sentOn(0).at(0));
    // The expected value keeps the form start plus difference, because in floats that can differ
    // in the last bit from v itself, and the comparison is exact.
    EXPECT_EQ(got[20], pencil + (v - pencil) / 1.0f);
}

TEST_F(EditDisplay, PencilNeedsControlUnlessToldOtherwise)
{
    struct Case
    {
        bool pencil, withoutControl;
        int32_t flags;
        bool draws;
    };
    const int32_t first = DisplayDriver::kFirst, control = DisplayDriver::kControl;
    const Case cases[] = {
        {true, false, first, false},
        {true, false, first | control, true},
        {true, true, first, true},
        {false, true, first | control, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pencil << c.withoutControl << c.flags);
        Display s(kEdit, 100.0f, 100.0f, std::vector<float>(100, 0.0f));
        s.d.setBool(kPencil, c.pencil);
        s.d.setBool(kPencilNoControl, c.withoutControl);
        s.d.render();
        // The press is handled in all four cases. Where the pencil is not allowed to draw, it
        // starts an ordinary selection drag instead, so only the sent sample tells the two apart.
        EXPECT_EQ(s.d.down(10.0f, 20.0f, c.flags), 1);
        s.d.up(10.0f, 20.0f); // sent even without a move
        EXPECT_EQ(s.d.sentOn(0).size(), c.draws ? 1u : 0u);
    }
}

TEST_F(EditDisplay, PencilSurvivesTheSampleChangingUnderIt)
{
    for (int length : {0, 10})
    {
        SCOPED_TRACE(length);
        Display s(kEdit, 100.0f, 100.0f, std::vector<float>(100, 0.0f));
        s.d.setBool(kPencil, true);
        s.d.setBool(kPencilNoControl, true);
        s.d.render();
        // The stroke begins at index 90, which does not exist in either replacement sample. The
        // next move has to cope with a previous index past the new end.
        s.d.down(90.5f, 50.0f);
        s.d.setFloats(0, std::vector<float>(static_cast<size_t>(length), 0.0f));
        EXPECT_EQ(s.d.move(5.5f, 10.0f), 1);
        s.d.up(5.5f, 10.0f);
        // The release sends the sample in its new length, and for length 0 that is still one
        // message, with no values in it.
        EXPECT_EQ(qvtest::floatsOf(s.d.sentOn(0).at(0)).size(), static_cast<size_t>(length));
    }
}

TEST_F(EditDisplay, ContextMenuAndToolTip)
{
    Display s(kEdit, 100.0f, 100.0f, ramp(10));
    // Copied into a string because setlocale may reuse the storage behind the pointer on the next
    // call. The locale belongs to the whole process, so other tests depend on its being put back.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    s.d.setText(kMenuItems, L"Copy=3, Paste=7,Cut,R\u00e9p\u00e9ter=20");
    const auto items = s.d.menu(12.0f, 5.0f);
    // Restored before the first ASSERT, which would leave the test on failure and skip a later
    // restore.
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "Copy");
    EXPECT_EQ(items[0].id, 3);
    EXPECT_EQ(items[1].text, "Paste");
    EXPECT_EQ(items[1].id, 7);
    EXPECT_EQ(items[2].text, "Cut");
    // An entry without a number gets the id after the previous one, here 7 + 1.
    EXPECT_EQ(items[2].id, 8);
    EXPECT_EQ(items[3].text, ""); // not convertible in the C locale: added without text
    EXPECT_EQ(items[3].id, 20);
    for (const auto& i : items)
        EXPECT_EQ(i.flags, 0);
    s.d.setText(kMenuItems, L"");
    EXPECT_TRUE(s.d.menu().empty());

    s.d.sent.clear();
    EXPECT_EQ(s.d.choose(3), 0);
    s.d.choose(3);
    // Each choice is followed by -1, so that choosing the same entry twice is visible as two
    // changes on the pin.
    EXPECT_EQ(s.d.intsSentOn(kMenuSelection), (std::vector<int32_t>{3, -1, 3, -1}));

    s.d.setText(kToolTip, L"Drag to select \u2713");
    EXPECT_EQ(s.d.toolTip(), "Drag to select \xE2\x9C\x93");
    EXPECT_EQ(s.d.lastToolTipResult, 0);
}

// --- the older display only ---

TEST(OldDisplay, BlobLengthsAndOneValueSamples)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    struct Case
    {
        size_t bytes;
        int length;
    };
    const Case cases[] = {{8, 2}, {4, 1}, {6, 0}, {0, 0}, {10, 0}, {12, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        Display s(kOld, 4.0f, 100.0f, ramp(20));
        const float half = 0.5f;
        qvh::Bytes blob(c.bytes, 0);
        // Copies only whole floats. For 6 or 10 bytes the remainder stays zero, and the display is
        // expected to treat a blob that is no multiple of four bytes as empty, not to round it
        // down.
        for (size_t i = 0; i + 4 <= c.bytes; i += 4)
            std::memcpy(blob.data() + i, &half, 4);
        s.d.set(0, blob);
        EXPECT_EQ(s.d.now<int32_t>(15), c.length);
        const DrawRecorder& r = s.d.render();
        const auto* outline = geometryOf(r, "drawGeometry");
        ASSERT_EQ(outline != nullptr, c.length > 0);
        if (c.length == 1) // one value stretched across the width
        {
            // The value 0.5 is at y = 25 in all four columns; the first point, at x = 0, is the
            // figure's start and is not in this list.
            EXPECT_EQ(pointsOf(outline->figures[0]), (Points{{1, 25}, {2, 25}, {3, 25}}));
        }
    }
}

TEST(OldDisplay, OffsetPinIsPulsedAndRewritesAlwaysRebuild)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Display s(kOld, 100.0f, 50.0f, ramp(20));
    s.d.setFloats(0, ramp(30)); // the whole sample is shown: offset -1, then 0
    // The offset passes through -1 even though it ends at the 0 it had before, so whatever is
    // connected to the pin sees a change with each new sample.
    EXPECT_EQ(s.d.intsSentOn(13), (std::vector<int32_t>{-1, 0}));
    s.d.render();
    s.d.setInt(13, 0); // the same value again still rebuilds
    EXPECT_GT(s.d.invalidations, 0);
    EXPECT_EQ(rebuilt(s.d.render()), (Rebuilt{0, 1}));
    s.d.setFloat(1, 10.0f); // the same y range again too
    EXPECT_EQ(rebuilt(s.d.render()), (Rebuilt{0, 1}));
}

TEST(OldDisplay, ReleasingAfterSelectingWasSwitchedOffLeavesNoCapture)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Display s(kOld, 100.0f, 50.0f, ramp(100));
    s.d.render();
    EXPECT_EQ(s.d.down(10.0f, 5.0f), 1);
    s.d.move(30.0f, 5.0f);
    // Switches selecting off in the middle of the drag. The release must still give back the
    // capture, or the display would go on receiving the pointer.
    s.d.setBool(2, false);
    EXPECT_EQ(s.d.up(30.0f, 5.0f), 0);
    EXPECT_FALSE(s.d.captured);
    EXPECT_EQ(s.d.now<int32_t>(21), 30); // the selection stays as dragged
}

} // namespace
