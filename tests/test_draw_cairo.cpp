// The Cairo drawing back end, driven the way a module drives it (through the GmpiDrawing handles
// of sdk/Drawing.h) and checked pixel by pixel.
#include "DrawCairo.h"
#include "DrawRecorder.h"

#include "Drawing.h"
#include "mp_sdk_gui_gfx.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using namespace GmpiDrawing;

// Draws small shapes, bitmaps and text on a fresh panel, then compares packed 32-bit pixels or the
// bounding box of what was inked. Canvas carries the flow: it makes the back end, asks it for a
// panel and wraps the panel's context in the Graphics handle the tests draw with, while at() and
// inked() read the result back. Shapes are placed so that the probed pixels are covered wholly or
// not at all, which allows exact comparison; where partial cover is the point, alpha is only
// bounded. Tests share nothing but the colour constants, so each can run alone. The last ones also
// write files under the temporary folder and inspect the built bundle with command line tools.
constexpr uint32_t kClear = 0;

// Packs a fully opaque pixel as 0xAARRGGBB, the layout Canvas::at() returns: opaque(220, 30, 40)
// is 0xFFDC1E28. Without the casts to 32 bits the shifts would be done in int.
uint32_t opaque(uint8_t r, uint8_t g, uint8_t b)
{
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Each colour and its packed pixel below must be changed together. Red and blue differ in all
// three channels (220/20, 30/60, 40/200), which the gradient test needs to find a value strictly
// between them.
const Color kRed = Color::FromBytes(220, 30, 40);
const Color kBlue = Color::FromBytes(20, 60, 200);
const uint32_t kRedPixel = opaque(220, 30, 40);
const uint32_t kBluePixel = opaque(20, 60, 200);

// A back end, one panel of it and the module's view of the panel.
struct Canvas
{
    // A constructor cannot use ASSERT_, which returns from the function, so a refused panel is
    // reported with EXPECT_ and g stays a null handle.
    explicit Canvas(float width = 64, float height = 64, double scale = 1.0)
    {
        std::string error;
        panel = drawing.makePanel(width, height, scale, error);
        EXPECT_TRUE(panel) << error;
        if (panel)
            g = Graphics(panel->context());
    }
    // Coordinates are device pixels, not points: on a panel of scale 2, point row 4 starts at
    // pixel row 8.
    uint32_t at(int x, int y) const { return panel->pixel(x, y); }
    // The pixels of the panel that are not transparent, as a bounding box (empty when none).
    Rect inked() const
    {
        // Starts inside out, so the first inked pixel sets all four sides. If no pixel is inked it
        // stays inside out, and the last line turns it into Rect(), which tests compare with to
        // say "nothing drawn".
        Rect r(1e9f, 1e9f, -1e9f, -1e9f);
        for (int y = 0; y < panel->pixelHeight(); ++y)
            for (int x = 0; x < panel->pixelWidth(); ++x)
                if (at(x, y) >> 24)
                {
                    r.left = std::min(r.left, float(x));
                    r.top = std::min(r.top, float(y));
                    // Right and bottom are exclusive: a lone pixel at (3, 4) gives (3, 4, 4, 5),
                    // so the box equals the rectangle that was filled.
                    r.right = std::max(r.right, float(x + 1));
                    r.bottom = std::max(r.bottom, float(y + 1));
                }
        return r.right > r.left ? r : Rect();
    }

    // Members are destroyed in reverse order, so the drawing handle goes first, then the panel,
    // then the back end that made it. Keep this order.
    qvh::CairoDrawing drawing;
    std::unique_ptr<qvh::CairoPanel> panel;
    Graphics g;
};

// Comparing these strings instead of numbers makes a failed check print alpha and channels
// readably, as in FFDC1E28.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

TEST(DrawCairo, SrgbBytesComeBackAsThemselves)
{
    // Every byte value in every channel: column b is (b, 255 - b, b * 7 mod 256).
    Canvas c(256, 1);
    for (int b = 0; b < 256; ++b)
    {
        // The cast keeps the low byte: column 37 has 37 * 7 = 259, which becomes 3. The three
        // channels thus run differently, and a swapped pair would show.
        const auto r = uint8_t(b), gr = uint8_t(255 - b), bl = uint8_t(b * 7);
        c.g.FillRectangle(Rect(float(b), 0, float(b + 1), 1),
                          c.g.CreateSolidColorBrush(Color::FromBytes(r, gr, bl)));
    }
    // Read back only after all columns are painted, so a column that spills into its neighbour is
    // caught as well.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(hex(c.at(b, 0)), hex(opaque(uint8_t(b), uint8_t(255 - b), uint8_t(b * 7))))
            << "column " << b;
}

TEST(DrawCairo, SolidBrushDrawsInItsLatestColour)
{
    Canvas c;
    SolidColorBrush brush = c.g.CreateSolidColorBrush(kRed);
    c.g.FillRectangle(Rect(0, 0, 8, 8), brush);
    // The brush changes between two fills. The first square must stay red, the second must be
    // blue: a fill takes the colour the brush has at the time of the call.
    brush.SetColor(kBlue);
    EXPECT_EQ(brush.GetColor(), kBlue);
    c.g.FillRectangle(Rect(8, 0, 16, 8), brush);
    EXPECT_EQ(hex(c.at(4, 4)), hex(kRedPixel));
    EXPECT_EQ(hex(c.at(12, 4)), hex(kBluePixel));
}

TEST(DrawCairo, LinearGradientHoldsItsStopColoursAtAndBeyondItsEnds)
{
    struct Case
    {
        const char* name;
        Point from, to;
        // Pixels that must show stop 0, stop 1, and one between (in each channel).
        int x0, y0, x1, y1, xm, ym;
    };
    // The outer probes lie past the ends of the gradient: for "vertical", rows 3 and 60 against
    // ends at 10 and 50. The middle probe, row 30, has its centre at 30.5, about 51% of the way.
    // "upwards" swaps the ends, so the colours must swap too.
    const Case cases[] = {
        {"vertical", {0, 10}, {0, 50}, 5, 3, 5, 60, 5, 30},
        {"horizontal", {8, 0}, {40, 0}, 2, 30, 50, 30, 24, 30},
        {"upwards", {0, 50}, {0, 10}, 5, 60, 5, 3, 5, 30},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Canvas c;
        c.g.FillRectangle(Rect(0, 0, 64, 64),
                          c.g.CreateLinearGradientBrush(kRed, kBlue, k.from, k.to));
        EXPECT_EQ(hex(c.at(k.x0, k.y0)), hex(kRedPixel));
        EXPECT_EQ(hex(c.at(k.x1, k.y1)), hex(kBluePixel));
        const uint32_t m = c.at(k.xm, k.ym);
        // The shifts pick red, green and blue in turn. Red falls from 220 to 20 while green rises
        // from 30 to 60, hence min and max. Only "strictly between" is required, so the exact
        // interpolation is left open.
        for (int shift : {16, 8, 0})
        {
            const int v = int((m >> shift) & 0xFF);
            const int a = int((kRedPixel >> shift) & 0xFF), b = int((kBluePixel >> shift) & 0xFF);
            EXPECT_GT(v, std::min(a, b)) << hex(m);
            EXPECT_LT(v, std::max(a, b)) << hex(m);
        }
    }
}

TEST(DrawCairo, LinesCoverWholePixelsOfTheirStrokeWidth)
{
    struct Case
    {
        bool vertical;
        float at, width; // the line's y (x when vertical), its stroke width
        float offset;    // of the instance's placement on the panel, across the line
        int first, last; // panel rows (columns) fully in the brush's colour
    };
    // From 4 to 40 along the line. Axis-aligned lines of whole pixels land on whole pixels,
    // centred on the pixel their position falls in.
    const Case cases[] = {
        {false, 10.5f, 1.0f, 0, 10, 10},    {false, 10.0f, 1.0f, 0, 10, 10},
        {false, 10.9f, 1.0f, 0, 10, 10},    {false, 20.5f, 3.0f, 0, 19, 21},
        {false, 20.0f, 3.0f, 0, 19, 21},    {false, 31.0f, 2.0f, 0, 30, 31},
        {false, 31.4f, 2.0f, 0, 30, 31},    {false, 10.0f, 1.0f, 0.5f, 10, 10},
        {false, 10.0f, 1.0f, 3.0f, 13, 13}, {true, 12.0f, 1.0f, 0, 12, 12},
        {true, 12.5f, 2.0f, 0, 12, 13},     {true, 7.2f, 1.0f, 2.5f, 9, 9},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << (k.vertical ? "x " : "y ") << k.at << " width "
                                        << k.width << " placed at " << k.offset);
        Canvas c;
        const Point from = k.vertical ? Point(k.at, 4) : Point(4, k.at);
        const Point to = k.vertical ? Point(k.at, 40) : Point(40, k.at);
        {
            const float ox = k.vertical ? k.offset : 0.0f, oy = k.vertical ? 0.0f : k.offset;
            // The offset counts before the line is aligned: x = 7.2 placed at 2.5 is 9.7 on the
            // panel, so column 9. Aligning in the module's own coordinates first would give 7 +
            // 2.5 and a blurred line. The block ends the placement before pixels are read.
            qvh::CairoPanel::Placement at(*c.panel, {ox, oy, ox + 64, oy + 64});
            c.g.DrawLine(from, to, c.g.CreateSolidColorBrush(kRed), k.width);
        }
        // Swaps the coordinates for vertical lines, so one set of checks serves both directions.
        auto px = [&](int along, int across)
        { return k.vertical ? c.at(across, along) : c.at(along, across); };
        // The line runs from 4 to 40, so 4 and 39 are its first and last pixels, and 3 and 40
        // below are the first ones outside.
        for (int across = k.first; across <= k.last; ++across)
            for (int along : {4, 20, 39})
                EXPECT_EQ(hex(px(along, across)), hex(kRedPixel)) << along << ", " << across;
        // Nothing beside it or beyond its butt ends.
        EXPECT_EQ(px(20, k.first - 1), kClear);
        EXPECT_EQ(px(20, k.last + 1), kClear);
        EXPECT_EQ(px(3, k.first), kClear);
        EXPECT_EQ(px(40, k.first), kClear);
    }
}

TEST(DrawCairo, SlantedLinesAndFractionalWidthsAreNotMoved)
{
    Canvas c;
    const SolidColorBrush red = c.g.CreateSolidColorBrush(kRed);
    // Row 10 is covered whole and row 9 by a quarter, so its alpha must be partial. Aligning this
    // line to whole pixels would make row 9 either full or empty.
    c.g.DrawLine(Point(4, 10.5f), Point(40, 10.5f), red, 1.5f); // 9.75 .. 11.25
    EXPECT_EQ(c.at(20, 10) >> 24, 0xFFu);
    EXPECT_GT(c.at(20, 9) >> 24, 0u);
    EXPECT_LT(c.at(20, 9) >> 24, 0xFFu);
    // At x = 4 the line is centred just below y = 30 and reaches up to about 29.5, so row 29 is
    // half covered. Had it been aligned like a level line, row 29 would be empty.
    c.g.DrawLine(Point(4, 30), Point(40, 31), red, 1.0f); // across rows 30 and 31
    EXPECT_GT(c.at(4, 29) >> 24, 0u);
    EXPECT_LT(c.at(4, 29) >> 24, 0xFFu);
}

TEST(DrawCairo, PathFiguresFillWhenFilledAndCloseWhenClosed)
{
    struct Case
    {
        const char* name;
        FigureBegin begin;
        FigureEnd end;
        // The three flags below are the expected results at pixels (25, 25), (40, 25) and (10,
        // 25): the middle, the right edge that is always part of the path, and the left edge that
        // exists only when the figure is closed.
        bool fill; // FillGeometry, else DrawGeometry with stroke width 1
        bool inside, onOpenSide, onClosingEdge; // inked there
    };
    // The figure: (10.5, 10.5) -> (40.5, 10.5) -> (40.5, 40.5) -> (10.5, 40.5); closing it adds
    // the edge back up the left side at x = 10.5.
    const Case cases[] = {
        {"filled closed, filled", FigureBegin::Filled, FigureEnd::Closed, true, true, true, true},
        {"filled open, filled as if closed", FigureBegin::Filled, FigureEnd::Open, true, true, true,
         true},
        {"hollow, not filled", FigureBegin::Hollow, FigureEnd::Closed, true, false, false, false},
        {"hollow open, stroked", FigureBegin::Hollow, FigureEnd::Open, false, false, true, false},
        {"hollow closed, stroked", FigureBegin::Hollow, FigureEnd::Closed, false, false, true,
         true},
        {"filled closed, stroked", FigureBegin::Filled, FigureEnd::Closed, false, false, true,
         true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Canvas c;
        PathGeometry path = c.g.GetFactory().CreatePathGeometry();
        GeometrySink sink = path.Open();
        // Corners sit on pixel centres, so a stroke of width 1 along x = 40.5 spans 40 to 41,
        // exactly one column.
        sink.BeginFigure(Point(10.5f, 10.5f), k.begin);
        sink.AddLine(Point(40.5f, 10.5f));
        // The last two corners go in through the array call, so single lines and a batch must
        // continue the same figure.
        const GmpiDrawing_API::MP1_POINT rest[] = {{40.5f, 40.5f}, {10.5f, 40.5f}};
        sink.AddLines(rest, 2);
        sink.EndFigure(k.end);
        sink.Close();
        const SolidColorBrush brush = c.g.CreateSolidColorBrush(kRed);
        if (k.fill)
            c.g.FillGeometry(path, brush);
        else
            c.g.DrawGeometry(path, brush, 1.0f);
        // Tests for any ink, not for full colour: a fill ends at x = 10.5 and 40.5 and covers its
        // edge pixels only by half.
        auto inked = [&](int x, int y) { return (c.at(x, y) >> 24) != 0; };
        EXPECT_EQ(inked(25, 25), k.inside);
        EXPECT_EQ(inked(40, 25), k.onOpenSide);
        EXPECT_EQ(inked(10, 25), k.onClosingEdge);
        EXPECT_FALSE(inked(50, 50));
        // A stroke of width 1 on pixel centres covers its pixels whole, in the brush's colour.
        if (!k.fill)
        {
            EXPECT_EQ(hex(c.at(40, 25)), hex(kRedPixel));
        }
        else if (k.inside)
        {
            // For fills only the middle pixel is surely covered whole, so the exact colour is
            // checked there and not at the edges.
            EXPECT_EQ(hex(c.at(25, 25)), hex(kRedPixel));
        }
    }
}

TEST(DrawCairo, OnlyFilledFiguresOfAMixedGeometryFill)
{
    Canvas c;
    PathGeometry path = c.g.GetFactory().CreatePathGeometry();
    GeometrySink sink = path.Open();
    sink.BeginFigure(Point(0, 0), FigureBegin::Filled);
    sink.AddLine(Point(20, 0));
    sink.AddLine(Point(20, 20));
    sink.AddLine(Point(0, 20));
    sink.EndFigure(FigureEnd::Closed);
    // A hollow triangle beside the filled square. The probe (55, 35) lies inside it, so it is
    // clear only if the fill mode is kept per figure and not for the whole geometry.
    sink.BeginFigure(Point(30, 30), FigureBegin::Hollow);
    sink.AddLine(Point(60, 30));
    sink.AddLine(Point(60, 60));
    sink.EndFigure(FigureEnd::Closed);
    sink.Close();
    // A geometry opens once; a closed sink takes nothing more.
    EXPECT_TRUE(path.Open().isNull());
    // This late triangle would cover the probe (60, 5). That pixel staying clear shows that the
    // closed sink dropped it, and the blue square shows that the refused calls left the path
    // usable.
    sink.BeginFigure(Point(40, 0), FigureBegin::Filled);
    sink.AddLine(Point(64, 0));
    sink.AddLine(Point(64, 20));
    sink.EndFigure(FigureEnd::Closed);
    c.g.FillGeometry(path, c.g.CreateSolidColorBrush(kBlue));
    EXPECT_EQ(hex(c.at(10, 10)), hex(kBluePixel));
    EXPECT_EQ(c.at(55, 35), kClear);
    EXPECT_EQ(c.at(60, 5), kClear);
}

// A 40 x 40 render target, transparent but for a red square (20, 20) - (30, 30) and a blue
// pixel row at y = 0; its bitmap, with the target handle already released.
Bitmap squareBitmap(Graphics& g)
{
    // The target's size is in points of the panel it is made for, so on a panel of scale 1 it is
    // 40 x 40 pixels.
    BitmapRenderTarget t = g.CreateCompatibleRenderTarget(Size(40, 40));
    EXPECT_FALSE(t.isNull());
    t.BeginDraw();
    t.Clear(Color(0, 0, 0, 0));
    t.FillRectangle(Rect(20, 20, 30, 30), t.CreateSolidColorBrush(kRed));
    t.FillRectangle(Rect(0, 0, 40, 1), t.CreateSolidColorBrush(kBlue));
    t.EndDraw();
    // The target handle goes out of scope on return, so callers hold only the bitmap, and its
    // pixels must not depend on the target.
    return t.GetBitmap();
}

TEST(DrawCairo, BitmapSourceRectangleLandsOnTheDestination)
{
    struct Case
    {
        const char* name;
        Rect dest, source;
        // Panel pixels and the exact colour each must have after the draw.
        std::vector<std::pair<Point, uint32_t>> probes;
    };
    // The doubled square is probed one pixel inside its edges, where scaling cannot mix in the
    // transparent surroundings. In the last case the mapping is one to one from source 25: panel
    // pixel 4 reads source 29, the last red one, and pixel 5 reads source 30, which is
    // transparent.
    const Case cases[] = {
        {"the square, one to one, elsewhere",
         {5, 5, 15, 15},
         {20, 20, 30, 30},
         {{{5, 5}, kRedPixel}, {{14, 14}, kRedPixel}, {{4, 10}, kClear}, {{15, 10}, kClear}}},
        {"the square, twice as large",
         {40, 0, 60, 20},
         {20, 20, 30, 30},
         {{{41, 1}, kRedPixel}, {{58, 18}, kRedPixel}, {{39, 10}, kClear}, {{61, 10}, kClear}}},
        {"the whole bitmap",
         {0, 0, 40, 40},
         {0, 0, 40, 40},
         {{{25, 25}, kRedPixel}, {{10, 0}, kBluePixel}, {{10, 10}, kClear}}},
        // What lies past the bitmap draws nothing: only source pixels 25 .. 40 exist, landing
        // on 0 .. 15, without their edge blurring into the transparent outside.
        {"a source running past the bitmap",
         {0, 0, 30, 30},
         {25, 25, 55, 55},
         {{{0, 0}, kRedPixel},
          {{4, 4}, kRedPixel},
          {{5, 5}, kClear},
          {{14, 14}, kClear},
          {{16, 16}, kClear}}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Canvas c;
        const Bitmap b = squareBitmap(c.g);
        EXPECT_EQ(b.GetSize().width, 40.0f);
        EXPECT_EQ(b.GetSize().height, 40.0f);
        c.g.DrawBitmap(b, k.dest, k.source);
        for (const auto& p : k.probes)
            EXPECT_EQ(hex(c.at(int(p.first.x), int(p.first.y))), hex(p.second))
                << p.first.x << ", " << p.first.y;
    }
}

TEST(DrawCairo, BitmapsOutliveTheirTargetPanelAndBackEnd)
{
    // A module keeps its cached layer from one picture to the next, and past the back end.
    Bitmap kept;
    {
        // Leaving this block destroys the panel and its back end, with the bitmap as the only
        // thing left of them.
        Canvas first;
        kept = squareBitmap(first.g);
    }
    EXPECT_EQ(kept.GetSize().width, 40.0f);
    Canvas next;
    // The bitmap comes from a different CairoDrawing than the panel it is drawn on and must still
    // be accepted. A check that tells foreign objects apart has to go by kind of back end, not by
    // instance.
    next.g.DrawBitmap(kept, Rect(0, 0, 40, 40), Rect(0, 0, 40, 40));
    EXPECT_EQ(hex(next.at(25, 25)), hex(kRedPixel));
}

TEST(DrawCairo, ScaledPanelDrawsAndCachesAtItsPixelDensity)
{
    // Sizes are given in points and the scale multiplies them: 32 x 16 points at 2.0 are 64 x 32
    // pixels.
    Canvas c(32, 16, 2.0);
    ASSERT_EQ(c.panel->pixelWidth(), 64);
    ASSERT_EQ(c.panel->pixelHeight(), 32);
    // A 1-point line in a cached layer is two pixels thick on the panel, not a blurred one.
    BitmapRenderTarget t = c.g.CreateCompatibleRenderTarget(Size(32, 16));
    t.BeginDraw();
    // Centred at 4.5 points, which is pixel 9, and 2 pixels thick, so it fills rows 8 and 9. A
    // layer kept at one pixel per point would be stretched when drawn and smear into rows 7 and
    // 10.
    t.DrawLine(Point(0, 4.5f), Point(32, 4.5f), t.CreateSolidColorBrush(kRed), 1.0f);
    t.EndDraw();
    const Bitmap b = t.GetBitmap();
    // The bitmap reports points, not its 64 pixels, so a module can use the size directly as a
    // source rectangle.
    EXPECT_EQ(b.GetSize().width, 32.0f);
    c.g.DrawBitmap(b, Rect(0, 0, 32, 16), Rect(0, 0, 32, 16));
    for (int y = 7; y <= 10; ++y)
        EXPECT_EQ(hex(c.at(20, y)), hex(y == 8 || y == 9 ? kRedPixel : kClear)) << y;
    // Straight on the panel, a line at y = 12.8 points (25.6 pixels) is the rows 25 and 26.
    c.g.DrawLine(Point(0, 12.8f), Point(32, 12.8f), c.g.CreateSolidColorBrush(kBlue), 1.0f);
    for (int y = 24; y <= 27; ++y)
        EXPECT_EQ(hex(c.at(20, y)), hex(y == 25 || y == 26 ? kBluePixel : kClear)) << y;
}

TEST(DrawCairo, ClipsLimitDrawingUntilPopped)
{
    Canvas c;
    const SolidColorBrush red = c.g.CreateSolidColorBrush(kRed);
    c.g.PushAxisAlignedClip(Rect(10, 10, 30, 30));
    c.g.PushAxisAlignedClip(Rect(20, 0, 64, 64)); // nested: the intersection (20, 10, 30, 30)
    c.g.FillRectangle(Rect(0, 0, 64, 64), red);
    // The fill covers the whole panel, so the box shows exactly what the two clips leave in
    // common.
    EXPECT_EQ(c.inked(), Rect(20, 10, 30, 30));
    c.g.PopAxisAlignedClip();
    // Only the outer clip is left, so this fill adds x from 10 to 15. The box grows to the left
    // but stops at 10; with both clips gone it would start at 0.
    c.g.FillRectangle(Rect(0, 0, 15, 64), red);
    EXPECT_EQ(c.inked(), Rect(10, 10, 30, 30));
    c.g.PopAxisAlignedClip();
    c.g.PopAxisAlignedClip(); // one pop too many is ignored
    // Lies outside both earlier clips, so it shows only if the surplus pop left drawing unclipped
    // and working.
    c.g.FillRectangle(Rect(60, 60, 64, 64), red);
    EXPECT_EQ(c.inked(), Rect(10, 10, 64, 64));
}

TEST(DrawCairo, PlacementMovesTheOriginClipsAndUndoesTheModulesClips)
{
    Canvas c;
    const SolidColorBrush red = c.g.CreateSolidColorBrush(kRed);
    {
        // The rectangle is in panel coordinates: its corner becomes the module's origin, so the
        // fill from 0 to 2 lands on 20 to 22 across and 30 to 32 down.
        qvh::CairoPanel::Placement at(*c.panel, {20, 30, 40, 40});
        c.g.FillRectangle(Rect(0, 0, 2, 2), red);
        EXPECT_EQ(c.inked(), Rect(20, 30, 22, 32));
        // Reaches past the placement on all sides, so the box must be the placement itself.
        c.g.FillRectangle(Rect(-10, -10, 100, 100), red);
        EXPECT_EQ(c.inked(), Rect(20, 30, 40, 40));
        c.g.PushAxisAlignedClip(Rect(0, 0, 1, 1)); // left pushed
    }
    // The clip left pushed covers one pixel at (20, 30). If it, the placement's clip or its origin
    // survived the block, the corner of the panel would stay empty.
    c.g.FillRectangle(Rect(0, 0, 4, 4), c.g.CreateSolidColorBrush(kBlue));
    EXPECT_EQ(hex(c.at(0, 0)), hex(kBluePixel));
    EXPECT_EQ(hex(c.at(3, 3)), hex(kBluePixel));
}

TEST(DrawCairo, ClearReplacesPixelsOfTheTargetWithinTheClip)
{
    Canvas c;
    c.g.FillRectangle(Rect(0, 0, 64, 64), c.g.CreateSolidColorBrush(kRed));
    // Clear has to replace pixels, not blend over them: a transparent colour blended over red
    // would leave the red as it was.
    c.g.Clear(Color(0, 0, 0, 0));
    EXPECT_EQ(c.inked(), Rect());
    {
        // The placement's clip bounds Clear too, so one module cannot wipe what others drew on the
        // same panel.
        qvh::CairoPanel::Placement at(*c.panel, {8, 8, 16, 16});
        c.g.Clear(kBlue);
    }
    EXPECT_EQ(c.inked(), Rect(8, 8, 16, 16));
    EXPECT_EQ(hex(c.at(10, 10)), hex(kBluePixel));
}

// A module's way to its text: the font cache over the host's skin.
struct TextUser : FontCacheClient
{
};

TEST(DrawCairo, TextDrawsInsideItsRectangleAndMeasuresByLength)
{
    Canvas c(200, 40);
    TextUser user;
    const TextFormat_readonly normal =
        user.GetTextFormat(c.drawing.skinFonts(), c.g.GetFactory(), "normal");
    ASSERT_FALSE(normal.isNull());

    // Each string extends the one before it, so its width must be strictly greater. The heights
    // are given as a range because the exact value depends on the font.
    float last = 0.0f;
    for (const char* s : {"i", "iM", "iMW", "iMW 0123"})
    {
        const Size e = normal.GetTextExtentU(s);
        EXPECT_GT(e.width, last) << s;
        EXPECT_GT(e.height, 10.0f) << s;
        EXPECT_LT(e.height, 20.0f) << s;
        last = e.width;
    }
    EXPECT_EQ(normal.GetTextExtentU("").width, 0.0f);

    const Rect box(10, 5, 150, 30);
    c.g.DrawTextW(L"Marker 12", normal, box, c.g.CreateSolidColorBrush(kRed));
    const Rect ink = c.inked();
    ASSERT_GT(ink.getWidth(), 0.0f);
    EXPECT_GE(ink.left, box.left);
    EXPECT_GE(ink.top, box.top);
    // Tighter than the box, which runs to 150: ink must end where the measured text ends. The
    // extra 1 allows for inked() counting a partly covered last pixel as whole.
    EXPECT_LE(ink.right, box.left + normal.GetTextExtentU("Marker 12").width + 1.0f);
    EXPECT_LE(ink.bottom, box.bottom);
}

TEST(DrawCairo, TextIsClippedToItsRectangle)
{
    Canvas c(200, 40);
    TextUser user;
    const TextFormat_readonly normal =
        user.GetTextFormat(c.drawing.skinFonts(), c.g.GetFactory(), "normal");
    // The box is too narrow for the text and, at 8 high, lower than a line of it, so both sides
    // must cut. The width check below makes sure the text was clipped and not left out.
    c.g.DrawTextU("a long line of text", normal, Rect(0, 0, 30, 8),
                  c.g.CreateSolidColorBrush(kRed));
    const Rect ink = c.inked();
    EXPECT_GT(ink.getWidth(), 0.0f);
    EXPECT_LE(ink.right, 30.0f);
    EXPECT_LE(ink.bottom, 8.0f);
}

TEST(DrawCairo, SkinStylesChooseTheFont)
{
    Canvas c;
    gmpi_gui::TextStyle big = FontCache::builtInStyle();
    // Only the size differs from the built-in style, so any difference in the measured extents
    // comes from it. The style has to be set before the format is fetched by its name.
    big.fontSize = 30.0f;
    c.drawing.setTextStyle("big", big);
    TextUser user;
    const Size normal =
        user.GetTextFormat(c.drawing.skinFonts(), c.g.GetFactory(), "normal").GetTextExtentU("Ab");
    const Size large =
        user.GetTextFormat(c.drawing.skinFonts(), c.g.GetFactory(), "big").GetTextExtentU("Ab");
    EXPECT_GT(large.height, normal.height * 2.0f);
    EXPECT_GT(large.width, normal.width * 2.0f);
}

TEST(DrawCairo, BadTextStillDrawsAndMeasures)
{
    Canvas c(100, 30);
    TextUser user;
    // No skin is passed here, and the font cache must still give a usable format.
    const TextFormat_readonly f = user.GetTextFormat(nullptr, c.g.GetFactory(), "normal");
    // The literal is split because "\xfec" would be read as one longer hex escape. The length 7 is
    // passed explicitly and counts a, b, two invalid bytes, c and the two bytes of a cut-off
    // sequence.
    const std::string bad("ab\xff\xfe"
                          "c\xe2\x82",
                          7); // invalid and truncated UTF-8
    // Wider than "abc" means that the bad bytes take up room and are not silently dropped.
    EXPECT_GT(f.GetTextExtentU(bad).width, f.GetTextExtentU("abc").width);
    c.g.DrawTextU(bad, f, Rect(0, 0, 100, 30), c.g.CreateSolidColorBrush(kRed));
    EXPECT_GT(c.inked().getWidth(), 0.0f);
    // The byte count is all there is: no terminator is read, a NUL inside is no end.
    const std::vector<char> unterminated{'a', 'b', '\0', 'c', '\xff'};
    GmpiDrawing_API::MP1_SIZE e{0, 0};
    // Called on the raw interface, since that takes a pointer and a byte count. The buffer ends
    // without a NUL, and the result being wider than "ab" shows that measuring went on past the
    // NUL in the middle.
    ASSERT_EQ(f.get()->GetTextExtentU(unterminated.data(), int32_t(unterminated.size()), &e),
              gmpi::MP_OK);
    EXPECT_GT(e.width, f.GetTextExtentU("ab").width);
    const GmpiDrawing_API::MP1_RECT box{0, 0, 100, 30};
    const SolidColorBrush red = c.g.CreateSolidColorBrush(kRed);
    c.g.get()->DrawTextU(unterminated.data(), int32_t(unterminated.size()), f.get(), &box,
                         red.get(), 0);
    // Unknown families fall back to the host's font.
    const TextFormat_readonly other =
        c.g.GetFactory().CreateTextFormat("No Such Family", 400, 0, 12);
    EXPECT_GT(other.GetTextExtentU("abc").width, 0.0f);
    // An unknown family is replaced, but a size of zero or NAN yields no format at all, so callers
    // must check for null.
    EXPECT_TRUE(c.g.GetFactory().CreateTextFormat("DejaVu Sans", 400, 0, 0.0f).isNull());
    EXPECT_TRUE(c.g.GetFactory().CreateTextFormat("DejaVu Sans", 400, 0, NAN).isNull());
}

TEST(DrawCairo, ObjectsOfAnotherBackEndDrawNothing)
{
    Canvas c;
    // A second implementation of the same drawing interfaces. Its objects look valid to a module,
    // so the Cairo back end itself must recognise that they are not its own.
    qvh::DrawRecorder recorder;
    Graphics foreign(recorder.context());
    const SolidColorBrush foreignBrush = foreign.CreateSolidColorBrush(kRed);
    PathGeometry foreignPath = foreign.GetFactory().CreatePathGeometry();
    {
        GeometrySink s = foreignPath.Open();
        s.BeginFigure(Point(0, 0), FigureBegin::Filled);
        s.AddLine(Point(64, 0));
        s.AddLine(Point(64, 64));
        s.EndFigure(FigureEnd::Closed);
        s.Close();
    }
    BitmapRenderTarget foreignTarget = foreign.CreateCompatibleRenderTarget(Size(8, 8));
    const Bitmap foreignBitmap = foreignTarget.GetBitmap();
    const TextFormat_readonly foreignFormat =
        foreign.GetFactory().CreateTextFormat("DejaVu Sans", 400, 0, 12);
    const SolidColorBrush ours = c.g.CreateSolidColorBrush(kRed);

    // Each call mixes in one foreign object and is otherwise valid, with our own brush wherever
    // the brush is not the foreign part. The empty box at the end therefore shows that each was
    // ignored for that object alone.
    c.g.FillRectangle(Rect(0, 0, 64, 64), foreignBrush);
    c.g.DrawLine(Point(0, 5.5f), Point(64, 5.5f), foreignBrush, 1.0f);
    c.g.FillGeometry(foreignPath, ours);
    c.g.DrawGeometry(foreignPath, ours, 2.0f);
    c.g.DrawBitmap(foreignBitmap, Rect(0, 0, 8, 8), Rect(0, 0, 8, 8));
    c.g.DrawTextU("text", foreignFormat, Rect(0, 0, 64, 64), ours);
    EXPECT_EQ(c.inked(), Rect());
}

TEST(DrawCairo, InvalidNumbersDrawNothingAndLeaveTheContextWorking)
{
    Canvas c;
    const SolidColorBrush red = c.g.CreateSolidColorBrush(kRed);
    // Has visible content, so a bitmap call that was wrongly let through would leave ink.
    const Bitmap b = squareBitmap(c.g);
    c.g.DrawLine(Point(NAN, 0), Point(10, 10), red, 1.0f);
    c.g.DrawLine(Point(0, 0), Point(10, 10), red, 0.0f);
    c.g.DrawLine(Point(0, 0), Point(10, 10), red, INFINITY);
    c.g.FillRectangle(Rect(0, 0, INFINITY, 10), red);
    c.g.DrawBitmap(b, Rect(0, 0, 0, 40), Rect(0, 0, 40, 40));       // zero-wide destination
    c.g.DrawBitmap(b, Rect(0, 0, 40, 40), Rect(10, 10, 10, 30));    // zero-wide source
    c.g.DrawBitmap(b, Rect(0, 0, 40, 40), Rect(0, 0, 40, 40), NAN); // opacity
    EXPECT_TRUE(c.g.CreateCompatibleRenderTarget(Size(-1, 10)).isNull());
    EXPECT_TRUE(c.g.CreateCompatibleRenderTarget(Size(NAN, 10)).isNull());
    EXPECT_TRUE(c.g.CreateCompatibleRenderTarget(Size(1e9f, 10)).isNull());
    // An empty target is allowed, unlike an empty panel, so a module with a layer of no size still
    // gets a handle.
    EXPECT_FALSE(c.g.CreateCompatibleRenderTarget(Size(0, 0)).isNull());
    PathGeometry path = c.g.GetFactory().CreatePathGeometry();
    {
        GeometrySink s = path.Open();
        s.BeginFigure(Point(NAN, 0), FigureBegin::Filled); // not begun: its lines are dropped
        s.AddLine(Point(64, 64));
        s.EndFigure(FigureEnd::Closed);
        s.Close();
    }
    c.g.FillGeometry(path, red);
    c.g.PushAxisAlignedClip(Rect(NAN, 0, 10, 10)); // clips everything, still pops
    c.g.FillRectangle(Rect(0, 0, 64, 64), red);
    // One check stands for all the calls above, and the fill just before it would ink the whole
    // panel if the NAN clip were ignored.
    EXPECT_EQ(c.inked(), Rect());
    c.g.PopAxisAlignedClip();

    // A Cairo context that has entered an error state ignores all later drawing. This fill shows
    // that none of the bad numbers reached it and that the pop balanced the bad clip.
    c.g.FillRectangle(Rect(1, 1, 3, 3), red);
    EXPECT_EQ(c.inked(), Rect(1, 1, 3, 3));
}

TEST(DrawCairo, InterfacesAnswerTheirIds)
{
    Canvas c;
    void* p = nullptr;
    gmpi::IMpUnknown* panel = c.panel->context();
    EXPECT_EQ(panel->queryInterface(GmpiDrawing_API::SE_IID_BITMAP_RENDERTARGET_MPGUI, &p),
              gmpi::MP_NOSUPPORT);
    BitmapRenderTarget t = c.g.CreateCompatibleRenderTarget(Size(4, 4));
    ASSERT_EQ(t.get()->queryInterface(GmpiDrawing_API::SE_IID_BITMAP_RENDERTARGET_MPGUI, &p),
              gmpi::MP_OK);
    // A successful queryInterface hands out a reference that the caller owns, so each one is
    // released here.
    static_cast<gmpi::IMpUnknown*>(p)->release();
    GmpiDrawing_API::IMpFactory* f = c.g.GetFactory().get();
    ASSERT_EQ(f->queryInterface(GmpiDrawing_API::SE_IID_FACTORY_MPGUI, &p), gmpi::MP_OK);
    static_cast<gmpi::IMpUnknown*>(p)->release();
    ASSERT_EQ(c.drawing.skinFonts()->queryInterface(gmpi_gui::MP_IID_SKIN_FONTS, &p), gmpi::MP_OK);
    auto* skin = static_cast<gmpi_gui::IMpSkinFonts*>(p);
    gmpi_gui::TextStyle s{};
    EXPECT_EQ(skin->getTextStyle("normal", &s), gmpi::MP_OK);
    EXPECT_STREQ(s.fontFamilyUtf8, "DejaVu Sans");
    EXPECT_EQ(skin->getTextStyle("no such style", &s), gmpi::MP_FAIL);
    skin->release();
    // The panel cannot hand out a bitmap of itself.
    GmpiDrawing_API::IMpBitmap* b = nullptr;
    // The cast goes round queryInterface, which refused this interface above. It holds only while
    // the class of the panel's context derives from IMpBitmapRenderTarget.
    EXPECT_NE(static_cast<GmpiDrawing_API::IMpBitmapRenderTarget*>(c.g.get())->GetBitmap(&b),
              gmpi::MP_OK);
    EXPECT_EQ(b, nullptr);
}

TEST(DrawCairo, PanelsRefuseSizesWithoutPixels)
{
    struct Case
    {
        float w, h;
        double scale;
    };
    // The limit applies to pixels after scaling: 10000 points at scale 2 are refused just as 20000
    // at scale 1 are.
    const Case cases[] = {{0, 10, 1},    {10, -1, 1},    {NAN, 10, 1},  {10, 10, 0},
                          {10, 10, NAN}, {20000, 10, 1}, {10000, 10, 2}};
    qvh::CairoDrawing drawing;
    for (const Case& k : cases)
    {
        std::string error;
        EXPECT_FALSE(drawing.makePanel(k.w, k.h, k.scale, error))
            << k.w << " x " << k.h << " at " << k.scale;
        EXPECT_NE(error.find("pixels a side"), std::string::npos) << error;
    }
    std::string error;
    const auto p = drawing.makePanel(10.5f, 3, 1.0, error);
    ASSERT_TRUE(p) << error;
    // 10.5 points round up to 11 pixels, so the last half point is not cut off.
    EXPECT_EQ(p->pixelWidth(), 11);
}

// A temporary path of this process: builds and worktrees run their suites side by side.
std::filesystem::path tempPath(const char* name)
{
    // Only builds the name and creates nothing. The same name gives the same path within one
    // process, so a test has to remove its file before reusing it.
    return std::filesystem::temp_directory_path() /
           ("qv_draw_cairo_" + std::to_string(getpid()) + "_" + name);
}

TEST(DrawCairo, PngHoldsThePanelsPixels)
{
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        Canvas c(48, 24, scale);
        c.g.FillRectangle(Rect(0, 0, 48, 12),
                          c.g.CreateLinearGradientBrush(kRed, kBlue, Point(0, 0), Point(48, 0)));
        c.g.DrawLine(Point(0, 18), Point(48, 18), c.g.CreateSolidColorBrush(kRed), 1.0f);
        TextUser user;
        // Half-transparent text gives pixels of many alpha values, the case where storing and
        // reading colours can lose precision.
        c.g.DrawTextU("Ag", user.GetTextFormat(nullptr, c.g.GetFactory(), "normal"),
                      Rect(0, 12, 48, 24),
                      c.g.CreateSolidColorBrush(Color::FromBytes(0, 0, 0, 128)));
        const auto path = tempPath("scale.png");
        std::string error;
        ASSERT_TRUE(c.panel->writePng(path.string(), error)) << error;

        cairo_surface_t* back = cairo_image_surface_create_from_png(path.string().c_str());
        ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
        const int w = cairo_image_surface_get_width(back), h = cairo_image_surface_get_height(back);
        EXPECT_EQ(w, int(48 * scale));
        EXPECT_EQ(h, int(24 * scale));
        cairo_surface_t* mine = c.panel->surface();
        // Cairo may hold back drawing, and a flush is required before the surface's memory is read
        // directly.
        cairo_surface_flush(mine);
        // PNG keeps colours unpremultiplied, so translucent pixels come back as the nearest
        // premultiplied value: compare as the panel reports them.
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                uint32_t v = 0;
                // Rows are found by the stride, which may be larger than 4 bytes times the width.
                // memcpy reads the native 32-bit pixel without an aliasing cast.
                std::memcpy(&v,
                            cairo_image_surface_get_data(back) +
                                size_t(y) * size_t(cairo_image_surface_get_stride(back)) +
                                size_t(x) * 4,
                            4);
                const uint32_t a = v >> 24;
                // Divides the alpha back out, rounding to nearest: a stored 64 at alpha 128 gives
                // (64 * 255 + 64) / 128 = 128. Alpha 0 carries no colour and would divide by zero,
                // so it counts as 0.
                auto un = [a](uint32_t ch) { return a ? (ch * 255 + a / 2) / a : 0; };
                const uint32_t read = a ? (a << 24) | (un((v >> 16) & 0xFF) << 16) |
                                              (un((v >> 8) & 0xFF) << 8) | un(v & 0xFF)
                                        : 0;
                // Counts the differences so that a broken image gives one failure and not
                // thousands: at scale 2 there are 96 x 48 = 4608 pixels.
                differing += read != c.at(x, y);
            }
        EXPECT_EQ(differing, 0);
        cairo_surface_destroy(back);
        std::filesystem::remove(path);
    }
}

TEST(DrawCairo, PngToAnUnwritablePlaceFailsWithTheReason)
{
    Canvas c(4, 4);
    const auto dir = tempPath("dir");
    std::filesystem::create_directories(dir);
    struct Case
    {
        std::string path, reason;
    };
    // The folder exists but "missing" in it does not, so the first path fails on opening. The
    // other two exist and are refused for what they are; /dev/full would accept the open and fail
    // only on writing.
    const Case cases[] = {
        {(dir / "missing" / "x.png").string(), "No such file or directory"},
        {dir.string(), "not a regular file"},
        {"/dev/full", "not a regular file"},
    };
    for (const Case& k : cases)
    {
        std::string error;
        EXPECT_FALSE(c.panel->writePng(k.path, error)) << k.path;
        EXPECT_EQ(error.rfind("cannot write: ", 0), 0u) << error;
        EXPECT_NE(error.find(k.reason), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

TEST(DrawCairo, TheBundleLinksNoDrawingLibrary)
{
    // Cairo, Pango and their fonts are the host's: a host loading the bundle must not need them.
    if (!std::filesystem::exists(QV_BUNDLE_PATH))
        GTEST_SKIP() << QV_BUNDLE_PATH << " not built";
    // readelf lists the libraries the bundle asks the loader for, nm the symbols it expects from
    // elsewhere, which catches use of a library that was not linked. "&&" makes the exit status
    // cover both tools.
    const std::string cmd = std::string("readelf -d --wide '") + QV_BUNDLE_PATH +
                            "' && nm -D --undefined-only '" + QV_BUNDLE_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    ASSERT_EQ(pclose(p), 0) << cmd;
    // Guards the checks below, which look for absent names and would all pass on empty output. It
    // has to come before the text is lowercased.
    ASSERT_NE(out.find("NEEDED"), std::string::npos) << out;
    for (char& ch : out)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // Parts of names are enough: "cairo" also matches libpangocairo, and symbols such as
    // cairo_create in the nm list.
    for (const char* lib :
         {"cairo", "pango", "fontconfig", "freetype", "harfbuzz", "libglib", "libgobject"})
        EXPECT_EQ(out.find(lib), std::string::npos) << lib;
}

} // namespace
