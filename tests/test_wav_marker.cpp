// QV_WavMarker through the bundle: placement over a display's view, the cached marker bitmap
// with its label, hit testing, dragging; and the drawing base's defaults that the marker keeps.
#include "DisplayDriver.h"

#include "Drawing.h"

namespace
{

using qvh::DrawCall;
using qvh::DrawRecorder;
using qvtest::DisplayDriver;
using qvtest::expectRect;
using qvtest::onTarget;

// The values double as the module's pin indices, which the driver takes as they are, so the order
// here must stay that of the module's pins.
enum
{
    kOffset,
    kVisible,
    kTotal,
    kPosition,
    kLabel,
    kStyle,
    kEnd,
    kDragging,
    kBoxColor,
    kTextColor,
};

// A marker over a 200 x 50 display.
struct Marker
{
    // Sizes the display and sets label, end flag and view, in that order, then clears the log of
    // values the marker sent meanwhile. A test that reads sentOn() therefore sees only answers to
    // its own actions.
    Marker(int offset, int size, int total, int position, bool end = false,
           const std::wstring& label = L"")
        : d("QV_WavMarker")
    {
        d.arrange(0.0f, 0.0f, 200.0f, 50.0f);
        d.setText(kLabel, label);
        d.setBool(kEnd, end);
        view(offset, size, total, position);
        d.sent.clear();
    }
    // Hands over the four view pins in a single setAll(), so they arrive as one change rather than
    // as four partly updated views.
    void view(int offset, int size, int total, int position)
    {
        d.setAll({{kOffset, qvh::bytesOf(offset)},
                  {kVisible, qvh::bytesOf(size)},
                  {kTotal, qvh::bytesOf(total)},
                  {kPosition, qvh::bytesOf(position)}});
    }
    DisplayDriver d;
};

class WavMarker : public qvtest::PackTest<>
{
};

// A start marker's line is the left column of its bitmap, at (position - offset) x 2: sample 10
// gives 20. An end marker's line is the right column, one sample further on: (10 + 1) x 2 + 1 =
// 23. With the 20 wide "End" bitmap, left is therefore 23 - 19 = 4. At sample 999 of a view from
// 900 the line would fall on 201, so it is held at 199, the last pixel, and left becomes 198.
TEST_F(WavMarker, PlacementOverTheView)
{
    struct Case
    {
        const char* what;
        bool end;
        const wchar_t* label;
        int offset, size, total, position;
        bool drawn;
        float left; // of the bitmap on the display
        // Bitmap width: 6 per character plus 2, so "Start" gives 5 x 6 + 2 = 32 and an empty label
        // leaves 2.
        float labelWidth;
    };
    // 2 pixels per sample over a view of 100; the built-in style measures 6 x 14 per character.
    const Case cases[] = {
        {"start at 10: line at 20", false, L"", 0, 100, 1000, 10, true, 20, 2},
        {"end at 10: line at 23", true, L"", 0, 100, 1000, 10, true, 22, 2},
        {"start with a label", false, L"Start", 0, 100, 1000, 10, true, 20, 32},
        {"end with its box to the left", true, L"End", 0, 100, 1000, 10, true, 4, 20},
        {"-1 is the last sample", false, L"", 900, 100, 1000, -1, true, 198, 2},
        {"end marker at the end pulled back in", true, L"", 900, 100, 1000, 999, true, 198, 2},
        {"beyond the end: the last sample", false, L"", 900, 100, 1000, 5000, true, 198, 2},
        {"far negative: sample 0", false, L"", 0, 100, 1000, -5000, true, 0, 2},
        {"left of the view", false, L"", 10, 100, 1000, 5, false, 0, 2},
        {"view of one sample", false, L"", 0, 1, 1000, 0, false, 0, 2},
        {"view past the end", false, L"", 950, 100, 1000, 960, false, 0, 2},
        {"empty sample", false, L"", 0, 100, 0, 0, false, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Marker m(c.offset, c.size, c.total, c.position, c.end, c.label);
        const DrawRecorder& r = m.d.render();
        const auto panel = onTarget(r, 0);
        const auto bitmaps = r.callsOf("drawBitmap");
        ASSERT_EQ(bitmaps.size(), c.drawn ? 1u : 0u);
        if (!c.drawn)
            continue;
        // The first rectangle is the destination on the display, the second the source within the
        // bitmap. Both end on the last pixel, hence width - 1 and 49 for a height of 50.
        expectRect(bitmaps[0].rects[0], c.left, 0, c.left + c.labelWidth - 1, 49);
        expectRect(bitmaps[0].rects[1], 0, 0, c.labelWidth - 1, 49);
        EXPECT_EQ(bitmaps[0].mode, 1);
        EXPECT_EQ(bitmaps[0].opacity, 1.0f);
        // Drawn under the arranged rectangle as a clip.
        std::vector<std::string> ops;
        // A new marker builds its bitmap during this first render, which also records a
        // createTarget on the panel. It is left out of the order checked here.
        for (const auto& call : panel)
            if (call.op != "createTarget")
                ops.push_back(call.op);
        EXPECT_EQ(ops, (std::vector<std::string>{"pushClip", "drawBitmap", "popClip"}));
        // Index 1, because createTarget is the panel's first call and pushClip follows it.
        expectRect(panel[1].rects[0], 0, 0, 200, 50);
    }
}

TEST_F(WavMarker, TheMarkerBitmapHoldsTheBoxTheLabelAndTheLine)
{
    // The end flag moves only the line; box and text keep the same rectangles in both passes.
    for (bool end : {false, true})
    {
        SCOPED_TRACE(end);
        Marker m(0, 100, 1000, 10, end, L"Start");
        m.d.setText(kBoxColor, L"FF0000FF");
        const DrawRecorder& r = m.d.render();
        const auto targets = r.callsOf("createTarget");
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(targets[0].size.width, 32.0f);
        EXPECT_EQ(targets[0].size.height, 50.0f);
        const auto calls = onTarget(r, targets[0].created);
        std::vector<std::string> ops;
        for (const auto& c : calls)
            ops.push_back(c.op);
        ASSERT_EQ(ops, (std::vector<std::string>{"beginDraw", "clear", "fillRect", "text", "line",
                                                 "endDraw"}));
        // The box covers the label area alone, 32 x 16 (text height 14 + 2), while the bitmap is
        // as tall as the display.
        expectRect(calls[2].rects[0], 0, 0, 31, 15);
        EXPECT_EQ(calls[3].text, "Start");
        expectRect(calls[3].rects[0], 1, 1, 31, 14);
        EXPECT_EQ(calls[3].mode, 0);
        const auto* format = r.textFormat(calls[3].textFormat);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->family, "DejaVu Sans");
        // The line stands on the bitmap's outer column: 0 for a start marker, 32 - 1 = 31 for an
        // end marker.
        const float lx = end ? 31.0f : 0.0f;
        EXPECT_EQ(calls[4].points[0].x, lx);
        EXPECT_EQ(calls[4].points[0].y, 0.0f);
        EXPECT_EQ(calls[4].points[1].x, lx);
        EXPECT_EQ(calls[4].points[1].y, 49.0f);
        EXPECT_EQ(calls[4].strokeWidth, 2.0f);
        // Line and box share the box colour, read as alpha, red, green, blue; the text stays black
        // as its own colour pin is not set here.
        const auto blue = GmpiDrawing::Color::FromBytes(0, 0, 255);
        EXPECT_EQ(GmpiDrawing::Color(r.brush(calls[2].brush)->color), blue);
        EXPECT_EQ(GmpiDrawing::Color(r.brush(calls[4].brush)->color), blue);
        EXPECT_EQ(GmpiDrawing::Color(r.brush(calls[3].brush)->color),
                  GmpiDrawing::Color::FromBytes(0, 0, 0));
    }
}

TEST_F(WavMarker, AnEmptyLabelLeavesOnlyTheLine)
{
    Marker m(0, 100, 1000, 10);
    const DrawRecorder& r = m.d.render();
    const auto targets = r.callsOf("createTarget");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].size.width, 2.0f);
    std::vector<std::string> ops;
    for (const auto& c : onTarget(r, targets[0].created))
        ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"beginDraw", "clear", "line", "endDraw"}));
    // The label area is 2 wide and the text height + 2 tall.
    EXPECT_EQ(m.d.hit(21.0f, 15.9f), 0);
    // The area is half open: it starts at x 20 and is 2 wide, so 22 is already outside, as is y
    // 16.
    EXPECT_EQ(m.d.hit(21.0f, 16.0f), -1);
    EXPECT_EQ(m.d.hit(22.0f, 5.0f), -1);
}

TEST_F(WavMarker, TheBitmapIsReusedWhileOnlyThePositionOrTheViewChanges)
{
    Marker m(0, 100, 1000, 10, false, L"A");
    EXPECT_EQ(m.d.render().callsOf("createTarget").size(), 1u);
    m.d.setInt(kPosition, 30);
    m.d.setInt(kOffset, 5);
    EXPECT_GT(m.d.invalidations, 0);
    const DrawRecorder& r = m.d.render();
    EXPECT_TRUE(r.callsOf("createTarget").empty());
    // (30 - 5) x 2 = 50: the cached bitmap is only drawn at a new place.
    EXPECT_EQ(r.callsOf("drawBitmap").at(0).rects[0].left, 50.0f);
    for (int pin : {kLabel, kStyle, kEnd, kBoxColor})
    {
        SCOPED_TRACE(pin);
        // Sends the pin the value it already has. The bitmap is rebuilt all the same, so it is the
        // arrival of the pin that drops it, not a difference in value.
        m.d.set(pin, m.d.current[pin]);
        EXPECT_EQ(m.d.render().callsOf("createTarget").size(), 1u);
    }
    // The arranged size matters too: a narrower display of equal height also costs a new bitmap.
    m.d.arrange(0.0f, 0.0f, 100.0f, 50.0f);
    EXPECT_EQ(m.d.render().callsOf("createTarget").size(), 1u);
}

TEST_F(WavMarker, TheLabelIsMeasuredAndDrawnInTheSkinsTextStyle)
{
    Marker m(0, 100, 1000, 10, false, L"Abc");
    m.d.skinFonts = true;
    m.d.skinStyleName = "big";
    m.d.skinStyle = gmpi_gui::TextStyle{"Serif Thing", 700, 2, 20.0f};
    // The skin's style must be in place before this set, since the name is looked up in the skin
    // to measure and draw the label.
    m.d.setText(kStyle, L"big");
    const DrawRecorder& r = m.d.render();
    const auto text = r.callsOf("text");
    ASSERT_EQ(text.size(), 1u);
    const auto* f = r.textFormat(text[0].textFormat);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->family, "Serif Thing");
    EXPECT_EQ(f->weight, 700);
    EXPECT_EQ(f->style, 2);
    EXPECT_EQ(f->size, 20.0f);
    expectRect(text[0].rects[0], 1, 1, 31, 22);  // 3 x 10 + 2 wide, 22 + 2 tall
    m.d.setText(kStyle, L"unknown to the skin"); // drawn in the built-in style
    const auto again = m.d.render().callsOf("text");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(m.d.recorder.textFormat(again[0].textFormat)->family, "DejaVu Sans");
}

TEST_F(WavMarker, AnEmptyStyleIsAnsweredWithNormal)
{
    Marker m(0, 100, 1000, 10);
    m.d.setText(kStyle, L"");
    // Exactly one answer is expected, so the marker's own "normal" must not set off another.
    EXPECT_EQ(m.d.sentOn(kStyle), (std::vector<qvh::Bytes>{qvh::bytesOfText(L"normal")}));
}

TEST_F(WavMarker, NothingIsPlacedUntilEveryPinHasArrived)
{
    DisplayDriver d("QV_WavMarker", false);
    d.arrange(0.0f, 0.0f, 200.0f, 50.0f);
    d.setAll({{kOffset, qvh::bytesOf(0)},
              {kVisible, qvh::bytesOf(100)},
              {kTotal, qvh::bytesOf(1000)},
              {kPosition, qvh::bytesOf(10)}});
    // Gets the redraw requested by arrange() out of the way, so that the counts below start from
    // 0.
    d.render();
    for (int pin : {kLabel, kStyle, kEnd})
    {
        // Empty data still counts as an arrival. Neither the text colour nor the dragging pin is
        // sent in this test, and placement does not wait for them.
        d.set(pin, {});
        EXPECT_EQ(d.invalidations, 0);
        EXPECT_TRUE(d.render().callsOf("drawBitmap").empty());
    }
    d.set(kBoxColor, {}); // the last one: placed at once
    EXPECT_GT(d.invalidations, 0);
    EXPECT_EQ(d.render().callsOf("drawBitmap").size(), 1u);
}

TEST_F(WavMarker, DraggingByTheLabel)
{
    Marker m(500, 100, 1000, 510, false, L"Start"); // at x 20, label 32 x 16
    m.d.render();
    EXPECT_EQ(m.d.hit(30.0f, 5.0f), 0);
    EXPECT_EQ(m.d.hit(30.0f, 20.0f), -1); // below the label: passes through
    EXPECT_EQ(m.d.hit(19.0f, 5.0f), -1);
    EXPECT_EQ(m.d.hit(51.0f, 5.0f), 0);
    EXPECT_EQ(m.d.hit(52.0f, 5.0f), -1);
    // With 0 as its last argument a press is refused even on the label, and no drag begins.
    EXPECT_EQ(m.d.down(30.0f, 5.0f, 0), -1);
    EXPECT_EQ(m.d.down(30.0f, 20.0f), 0);
    EXPECT_FALSE(m.d.captured);
    // The press below the label captured nothing, so this move must not change the position.
    EXPECT_EQ(m.d.move(40.0f, 5.0f), 0);
    EXPECT_TRUE(m.d.sentOn(kPosition).empty());

    EXPECT_EQ(m.d.down(30.0f, 5.0f), 1); // grabbed 10 pixels right of the line
    EXPECT_TRUE(m.d.captured);
    EXPECT_EQ(m.d.now<bool>(kDragging), true);
    struct Step
    {
        float x;
        int position;
    };
    // Each position is 500 + (x - 10) / 2, the 10 being the grab distance, held within the
    // sample's 0 to 999. At -500 that gives 245: a drag may leave the view. At -5000 it gives
    // -2005, held at 0, and at 5000 it gives 2995, held at 999. Going back to x 30 restores 510,
    // so held moves leave no drift.
    const Step steps[] = {
        {50.0f, 520}, {-500.0f, 245}, {-5000.0f, 0}, {30.0f, 510}, {5000.0f, 999},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.x);
        EXPECT_EQ(m.d.move(s.x, 5.0f), 1);
        EXPECT_EQ(m.d.now<int32_t>(kPosition), s.position);
    }
    // Releasing ends both the capture and the dragging flag, wherever the pointer is by then.
    EXPECT_EQ(m.d.up(5000.0f, 5.0f), 0);
    EXPECT_FALSE(m.d.captured);
    EXPECT_EQ(m.d.now<bool>(kDragging), false);
}

// The drawing base's defaults, as a module that keeps them shows them.
TEST_F(WavMarker, KeepsTheDrawingBaseDefaults)
{
    DisplayDriver d("QV_WavMarker");
    gmpi_gui::IMpGraphics* g = d.graphics();
    GmpiDrawing_API::MP1_SIZE desired{0, 0};
    // The default takes all the space offered but asks for at least 1 x 1, so 0 and 0.5 both
    // become 1.
    EXPECT_EQ(g->measure({0.0f, 0.5f}, &desired), 0);
    EXPECT_EQ(desired.width, 1.0f);
    EXPECT_EQ(desired.height, 1.0f);
    EXPECT_EQ(g->measure({300.0f, 40.0f}, &desired), 0);
    EXPECT_EQ(desired.width, 300.0f);
    EXPECT_EQ(desired.height, 40.0f);

    // Reset first, so that the count covers just the two arrange() calls.
    d.invalidations = 0;
    d.arrange(5.0f, 6.0f, 105.0f, 56.0f);
    d.arrange(5.0f, 6.0f, 105.0f, 56.0f);
    EXPECT_EQ(d.invalidations, 1); // a redraw only when the rectangle changed
    GmpiDrawing_API::MP1_RECT clip{0, 0, 0, 0};
    EXPECT_EQ(g->clipArea(&clip), 0);
    expectRect(clip, 5, 6, 105, 56);

    // Wheel and hover are answered with -1, the same value hit() gives for a point outside the
    // label.
    EXPECT_EQ(g->mouseWheel(0, 120, {1.0f, 1.0f}), -1);
    EXPECT_EQ(g->hover(true), -1);
    EXPECT_EQ(d.toolTip(), "");
    EXPECT_EQ(d.lastToolTipResult, gmpi::MP_NOSUPPORT);
    EXPECT_TRUE(d.menu().empty());
    EXPECT_EQ(d.choose(3), 0);
    // A context that is no drawing context draws nothing and fails nothing.
    EXPECT_EQ(g->render(nullptr), 0);
}

} // namespace
