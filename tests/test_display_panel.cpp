// The pack's sample display and waveform marker on the editor's panel, driven by patches as a
// user drives them (pointer gestures: selection with the edge grab, auto-zoom, the pencil with and
// without Control, a marker drag over the display), their pictures checked pixel by pixel through
// the Cairo back end, and qvhost plot through the command line.

#include "HostFixture.h"
#include "Patch.h"
#include "WavFile32.h"
#include "panel_fixtures.h"
#include "wav_fixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using paneltest::Picture;
using paneltest::readJsonLines;
using paneltest::Rgb;
using paneltest::writeText;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void expectNear(Rgb got, Rgb want, int tolerance, const std::string& where)
{
    EXPECT_LE(std::abs(got.r - want.r), tolerance) << where;
    EXPECT_LE(std::abs(got.g - want.g), tolerance) << where;
    EXPECT_LE(std::abs(got.b - want.b), tolerance) << where;
}

class DisplayPanel : public qvtest::PackTest<>
{
protected:
    qvh::RunResult run(const std::string& text)
    {
        const auto& b = qvtest::pack();
        writeText(dir.path("patch.json"), text);
        const qvh::Patch p =
            qvh::readPatchFile(dir.path("patch.json"), b.descriptions, dir.path("out"));
        qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
        qvh::loadPatch(p, e);
        qvh::RunResult r = qvh::runPatch(p, e);
        EXPECT_TRUE(e.faults().empty()) << e.faults().front();
        EXPECT_TRUE(r.errors.empty()) << r.errors.front();
        return r;
    }
    // The values a pin took, in order (ints; the log of "pins.jsonl").
    std::vector<int> taken(const std::string& caption, const std::string& instance = "d")
    {
        std::vector<int> out;
        for (const auto& l : readJsonLines(dir.path("out/pins.jsonl")))
            if (l["caption"] == caption && l["instance"] == instance)
                out.push_back(l["value"].get<int>());
        return out;
    }
    int last(const std::string& caption, const std::string& instance = "d")
    {
        const auto v = taken(caption, instance);
        return v.empty() ? -999 : v.back();
    }
    wavfx::TempDir dir;
};

// 100 samples on a display 200 points wide: 2 points per sample, index = x / 2; y range 1, so a
// value v is at y = 50 (1 - v) on a display 100 high.
std::string displayPatch(const std::string& gui, const std::string& timed)
{
    std::string sample;
    for (int i = 0; i < 100; ++i)
        sample += (i ? "," : "") + std::to_string(i % 2 ? 0.25 : -0.25);
    return R"({"sample_rate": 1000, "block_size": 10, "duration": 2,
      "instances": [{"name": "d", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 200, 100],
                     "gui": {"Sample": [)" +
           sample + R"(], "Y Range": 10)" + gui + R"(}}],
      )" + timed +
           R"(,
      "outputs": [{"kind": "log", "file": "pins.jsonl", "pins": ["d.gui.Selection Start",
                     "d.gui.Selection End", "d.gui.View Offset", "d.gui.View Size"]},
                  {"kind": "blob", "pin": "d.gui.Sample", "file": "edited.wav", "blobs": "last"}]})";
}

std::string drag(double t, float x0, float x1, const char* keys = "")
{
    const std::string k = *keys ? std::string(R"(, "keys": [")") + keys + "\"]" : "";
    const auto at = [](double s) { return std::to_string(s); };
    return R"({"time": )" + at(t) + R"(, "instance": "d", "kind": "down", "x": )" +
           std::to_string(x0) + R"(, "y": 50, "buttons": ["first"])" + k + "},\n" + R"({"time": )" +
           at(t + 0.01) + R"(, "instance": "d", "kind": "move", "x": )" + std::to_string(x1) +
           R"(, "y": 30, "buttons": ["first"])" + k + "},\n" + R"({"time": )" + at(t + 0.02) +
           R"(, "instance": "d", "kind": "up", "x": )" + std::to_string(x1) + R"(, "y": 30)" + k +
           "}";
}

TEST_F(DisplayPanel, SelectionDragsEdgeGrabAndClick)
{
    run(displayPatch("", R"("pointer": [)" + drag(0.1, 20, 60) + ",\n" + drag(0.2, 23, 10) + ",\n" +
                             drag(0.3, 150, 150) + "]"));
    // 10 to 30; then the start edge (at x 20) grabbed 3 points off it and dragged to index 5;
    // then a press away from both edges starts a new selection, of one sample as the pointer
    // stays at its index.
    const auto starts = taken("Selection Start"), ends = taken("Selection End");
    ASSERT_FALSE(starts.empty());
    EXPECT_NE(std::find(starts.begin(), starts.end(), 10), starts.end());
    EXPECT_NE(std::find(starts.begin(), starts.end(), 5), starts.end());
    EXPECT_NE(std::find(ends.begin(), ends.end(), 30), ends.end());
    EXPECT_EQ(last("Selection Start"), 75);
    EXPECT_EQ(last("Selection End"), 75);
}

TEST_F(DisplayPanel, AClickWithoutMovementClearsTheSelection)
{
    run(displayPatch("", R"("pointer": [)" + drag(0.1, 20, 60) + R"(,
      {"time": 0.5, "instance": "d", "kind": "down", "x": 150, "y": 50, "buttons": ["first"]},
      {"time": 0.51, "instance": "d", "kind": "up", "x": 150, "y": 50}])"));
    const auto ends = taken("Selection End");
    EXPECT_NE(std::find(ends.begin(), ends.end(), 30), ends.end());
    EXPECT_EQ(last("Selection Start"), -1);
    EXPECT_EQ(last("Selection End"), -1);
}

// The selection from a patch: each end's rule clears the selection while the other end is unset,
// so two sets of one pin each leave nothing selected; one set of both pins is one change, and
// every handler sees both new values.
TEST_F(DisplayPanel, ASetOfBothEndsSelectsWhereTwoSetsClear)
{
    struct Case
    {
        const char* name;
        const char* sets;
        int start, end;
    };
    for (
        const Case& c :
        {Case{"two sets",
              R"({"time": 0.5, "pin": "d.gui.Selection Start", "value": 10},
                  {"time": 0.5, "pin": "d.gui.Selection End", "value": 20})",
              -1, -1},
         Case{
             "one set of both",
             R"({"time": 0.5, "instance": "d", "gui": {"Selection Start": 10, "Selection End": 20}})",
             10, 20},
         Case{"one set of both, reversed by index",
              R"({"time": 0.5, "instance": "d", "gui": {"29": 10, "28": 20}})", 20, 10}})
    {
        SCOPED_TRACE(c.name);
        run(displayPatch("", std::string(R"("sets": [)") + c.sets + "]"));
        EXPECT_EQ(last("Selection Start"), c.start);
        EXPECT_EQ(last("Selection End"), c.end);
    }
}

// Displays narrower or lower than one point are placed on the panel: half a point wide, the
// waveform is an empty outline and a fill that is the one line along the centre; a picture of
// half a point by a quarter is one pixel.
TEST_F(DisplayPanel, DisplaysBelowOnePointDrawWhatTheirRulesSay)
{
    run(R"({"duration": 0.1,
      "instances": [
        {"name": "d", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 0.5, 40], "gui": {"Sample": [0, 0.5, 1, -1]}},
        {"name": "e", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 0.5, 0.25], "gui": {"Sample": [0, 0.5, 1, -1]}}],
      "outputs": [{"kind": "draw", "instance": "d", "file": "d.jsonl"},
                  {"kind": "png", "instance": "e", "file": "e.png"}]})");
    // The figures of each waveform geometry drawn (outline) and filled.
    std::vector<nlohmann::json> outlines, fills;
    for (const auto& l : readJsonLines(dir.path("out/d.jsonl")))
        if (l.contains("figures"))
            (l["op"] == "drawGeometry" ? outlines : fills).push_back(l["figures"]);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0], nlohmann::json::array());
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_EQ(fills[0].size(), 1u);
    EXPECT_EQ(fills[0][0]["start"], nlohmann::json::array({0.0, 20.0}));
    EXPECT_EQ(fills[0][0]["lines"], nlohmann::json::parse("[[-0.5, 20.0]]"));
    const Picture e(dir.path("out/e.png"));
    EXPECT_EQ(e.width(), 1);
    EXPECT_EQ(e.height(), 1);
}

TEST_F(DisplayPanel, AutoZoomZoomsToTheDraggedRange)
{
    run(displayPatch(R"(, "Auto Zoom": true)",
                     R"("pointer": [)" + drag(0.1, 40, 100) + ",\n" + drag(0.5, 10, 12) + "]"));
    // 20 to 50 (31 samples) becomes the view; the second drag over 2 samples zooms no further.
    const auto offsets = taken("View Offset"), sizes = taken("View Size");
    EXPECT_NE(std::find(offsets.begin(), offsets.end(), 20), offsets.end());
    EXPECT_EQ(last("View Offset"), 20);
    EXPECT_EQ(last("View Size"), 31);
    EXPECT_EQ(last("Selection Start"), -1);
}

TEST_F(DisplayPanel, PencilWithAndWithoutControl)
{
    struct Case
    {
        const char* name;
        const char* gui;
        const char* keys;
        bool draws;
    } cases[] = {
        {"control", R"(, "Pencil Enable": true)", "control", true},
        {"no control, not asked", R"(, "Pencil Enable": true)", "", false},
        {"without control", R"(, "Pencil Enable": true, "Pencil Without Control": true)", "", true},
        {"pencil off", "", "control", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Pressed at index 10 (x 20) at value 0 (y 50), moved to index 14 (x 28) at 0.4 (y 30).
        run(displayPatch(c.gui, R"("pointer": [)" + drag(0.1, 20, 28, c.keys) + "]"));
        // The last sample on the display's pin: its own edit, or the patch's sample unchanged.
        qv::WavFile32 wav;
        ASSERT_TRUE(wav._loadWav(dir.wpath("out/edited.wav")));
        const std::vector<float>& s = wav.channels[0];
        ASSERT_EQ(s.size(), 100u);
        EXPECT_EQ(s[10], -0.25f) << "the pressed index keeps its value";
        for (int i = 11; i <= 14; ++i)
            EXPECT_NEAR(s[static_cast<size_t>(i)],
                        c.draws ? 0.1f * float(i - 10) : (i % 2 ? 0.25f : -0.25f), 1e-6f)
                << i;
        // Not drawing, the drag selects.
        EXPECT_EQ(last("Selection End"), c.draws ? -1 : 14);
        EXPECT_EQ(s[15], 0.25f);
    }
}

TEST_F(DisplayPanel, MarkerDraggedOverTheDisplayPressesBelowItsLabelReachTheDisplay)
{
    const std::string patch = R"({"sample_rate": 1000, "block_size": 10, "duration": 1,
      "instances": [
        {"name": "d", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 200, 100],
         "gui": {"Sample": [)" +
                              std::string(
                                  []
                                  {
                                      std::string s;
                                      for (int i = 0; i < 100; ++i)
                                          s += (i ? "," : "") + std::string("0.5");
                                      return s;
                                  }()) +
                              R"(]}},
        {"name": "m", "id": "QV_WavMarker", "rect": [0, 0, 200, 100],
         "gui": {"Position": 20, "Label": "A"}}],
      "connections": [
        {"from": "d.gui.View Offset", "to": "m.gui.View Offset"},
        {"from": "d.gui.View Size", "to": "m.gui.View Size"},
        {"from": "d.gui.Length", "to": "m.gui.Total Length"}],
      "pointer": [
        {"time": 0.1, "instance": "m", "kind": "down", "x": 42, "y": 4, "buttons": ["first"]},
        {"time": 0.2, "instance": "m", "kind": "move", "x": 122, "y": 60, "buttons": ["first"]},
        {"time": 0.3, "instance": "m", "kind": "up", "x": 122, "y": 60},
        {"time": 0.5, "instance": "m", "kind": "down", "x": 20, "y": 80, "buttons": ["first"]},
        {"time": 0.6, "instance": "m", "kind": "move", "x": 40, "y": 80, "buttons": ["first"]},
        {"time": 0.7, "instance": "m", "kind": "up", "x": 40, "y": 80}],
      "outputs": [
        {"kind": "editor", "file": "editor.jsonl"},
        {"kind": "png", "instance": "*", "file": "panel.png", "times": [0.05, 0.9]},
        {"kind": "log", "file": "pins.jsonl", "pins": ["m.gui.Position", "d.gui.Selection Start", "d.gui.Selection End"]}]})";
    run(patch);
    const auto log = readJsonLines(dir.path("out/editor.jsonl"));
    ASSERT_EQ(log.size(), 6u);
    // The label takes the press and holds the capture through the move below it.
    EXPECT_EQ(log[0]["target"], "m");
    EXPECT_EQ(log[0]["result"], 1);
    EXPECT_EQ(log[1]["target"], "m");
    // A press below the label passes through to the display, which selects.
    EXPECT_EQ(log[3]["target"], "d");
    // Grabbed 2 points right of the marker at x 40: moved to x 120, index 60.
    EXPECT_EQ(last("Position", "m"), 60);
    EXPECT_EQ(last("Selection Start"), 10);
    EXPECT_EQ(last("Selection End"), 20);
    const Picture before(dir.path("out/panel-0001.png")), after(dir.path("out/panel-0002.png"));
    ASSERT_TRUE(before.ok() && after.ok());
    // Every column of the display alike (a constant sample, no selection below y 50 that
    // differs): only the marker's line at its x stands out, at 40 before and at 120 after.
    EXPECT_NE(before.at(40, 90), before.at(150, 90));
    EXPECT_EQ(before.at(120, 90), before.at(150, 90));
    EXPECT_NE(after.at(120, 90), after.at(150, 90));
}

TEST_F(DisplayPanel, ContextMenuAndTooltipOfTheDisplay)
{
    const qvh::RunResult r = run(R"({"instances": [
        {"name": "d", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 400, 100],
         "gui": {"Menu Items": "Zoom In=1,Zoom Out=2,Fit=7", "Tooltip": "drag to select – or draw"}}],
      "menu": [{"time": 0.5, "instance": "d", "x": 100, "y": 50, "item": "Zoom Out"},
               {"time": 0.6, "instance": "d", "x": 100, "y": 50, "item": "Fit"}],
      "tooltip": [{"time": 0.7, "instance": "d", "x": 10, "y": 10}],
      "outputs": [{"kind": "editor", "file": "editor.jsonl"},
                  {"kind": "log", "file": "pins.jsonl", "pins": ["d.gui.Menu Selection"]}]})");
    // Each choice is written, then -1, so that the same item twice is seen twice.
    EXPECT_EQ(taken("Menu Selection"), (std::vector<int>{-1, 2, -1, 7, -1}));
    const auto log = readJsonLines(dir.path("out/editor.jsonl"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["items"], nlohmann::json({"Zoom In", "Zoom Out", "Fit"}));
    EXPECT_EQ(log[2]["text"], "drag to select – or draw");
}

// The Cairo picture of the display: the background gradient's ends, the zero line, a column of
// the waveform, in the default colours.
TEST_F(DisplayPanel, PixelsOfTheDefaultColours)
{
    run(R"({"duration": 0.1, "instances": [
        {"name": "empty", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 200, 100],
         "gui": {"Y Range": 10, "Grid Colour": "00000000"}},
        {"name": "half", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 200, 100],
         "gui": {"Y Range": 10, "Grid Colour": "00000000", "Sample": [0.5, 0.5, 0.5, 0.5]}}],
      "outputs": [{"kind": "png", "instance": "empty", "file": "empty.png"},
                  {"kind": "png", "instance": "half", "file": "half.png"}]})");
    const Picture empty(dir.path("out/empty.png")), half(dir.path("out/half.png"));
    ASSERT_TRUE(empty.ok() && half.ok());
    ASSERT_EQ(empty.width(), 200);
    const Rgb edge{0, 64, 80}, centre{0, 0, 0}, zero{128, 128, 128};
    expectNear(empty.at(100, 0), edge, 2, "top row: slot 1");
    expectNear(empty.at(100, 99), edge, 2, "bottom row: slot 1");
    expectNear(empty.at(100, 49), centre, 2, "above the centre: slot 0");
    expectNear(empty.at(100, 51), centre, 2, "below the centre: slot 0");
    expectNear(empty.at(0, 50), zero, 0, "the zero line, one crisp row");
    expectNear(empty.at(199, 50), zero, 0, "the zero line, one crisp row");
    // 0.5 is at y 25: the outline there, the fill (white at alpha 80) from it down to the zero
    // line over the gradient, and nothing above.
    const auto over = [](int c)
    { return static_cast<int>(std::lround(c + (255 - c) * 80.0 / 255)); };
    // The outline is a path stroke of width 1 centred on y 25: half of it in row 24, over the
    // background.
    const Rgb bg24 = empty.at(100, 24);
    expectNear(half.at(100, 24), Rgb{(bg24.r + 0) / 2, (bg24.g + 144) / 2, (bg24.b + 160) / 2}, 3,
               "the outline's upper half");
    const Rgb back = empty.at(100, 37);
    expectNear(half.at(100, 37), Rgb{over(back.r), over(back.g), over(back.b)}, 3, "the fill");
    expectNear(half.at(100, 10), empty.at(100, 10), 0, "above the waveform: the background");
    expectNear(half.at(100, 75), empty.at(100, 75), 0, "below the zero line: the background");
}

// The display examples run as qvhost runs them.
TEST_F(DisplayPanel, ExamplesZoomByADragMoveTheMarkerAndDrawWithThePencil)
{
    for (const char* name : {"display-zoom-marker.json", "display-pencil-edit.json"})
        std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/examples/" + name,
                                   dir.path(name));
    std::vector<float> sine(4096);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(2.0 * M_PI * 4.0 * double(i) / 4096.0));
    qv::WavFile32 in;
    in.setChannel(0, 4096, sine.data());
    in.sampleRate = 48000;
    ASSERT_TRUE(in._saveWav(dir.wpath("input.wav"), 32));

    const auto runExample = [&](const char* name)
    {
        const auto& b = qvtest::pack();
        const qvh::Patch p = qvh::readPatchFile(dir.path(name), b.descriptions, dir.path("out"));
        qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
        qvh::loadPatch(p, e);
        const qvh::RunResult r = qvh::runPatch(p, e);
        EXPECT_TRUE(r.errors.empty()) << r.errors.front();
        EXPECT_TRUE(r.notes.empty()) << r.notes.front();
        EXPECT_TRUE(e.faults().empty()) << e.faults().front();
    };
    runExample("display-zoom-marker.json");
    std::map<std::string, int> lastValue;
    for (const auto& l : readJsonLines(dir.path("out/zoom-marker-pins.jsonl")))
        lastValue[l["caption"].get<std::string>()] = l["value"].get<int>();
    EXPECT_EQ(lastValue["View Offset"], 1024);
    EXPECT_EQ(lastValue["View Size"], 2049);
    EXPECT_EQ(lastValue["Position"], 2048);
    for (const char* f : {"zoom-marker-0001.png", "zoom-marker-0002.png", "zoom-marker-0003.png"})
        EXPECT_TRUE(Picture(dir.path("out/") + f).ok()) << f;

    runExample("display-pencil-edit.json");
    qv::WavFile32 edited;
    ASSERT_TRUE(edited._loadWav(dir.wpath("out/pencil-edited.wav")));
    const std::vector<float>& s = edited.channels[0];
    ASSERT_EQ(s.size(), 400u);
    // From frame 100 at 0 to frame 300 at 0.6 (x 200 to 600 of 800, y 100 to 40 of 200).
    EXPECT_NEAR(s[200], 0.3f, 1e-5f);
    EXPECT_NEAR(s[300], 0.6f, 1e-5f);
    EXPECT_NEAR(s[50], 0.8f, 1e-5f) << "outside the stroke, the formula's sample";
    EXPECT_NEAR(s[350], -0.8f, 1e-5f);
}

// qvhost plot as a user runs it.
struct Plot
{
    int status;
    std::string out, err;
};

Plot plot(const wavfx::TempDir& dir, const std::string& args)
{
    const std::string cmd = std::string("cd '") + dir.path("") + "' && '" + QVHOST_PATH +
                            "' plot " + args + " >stdout 2>stderr";
    const int s = std::system(cmd.c_str());
    return Plot{WIFEXITED(s) ? WEXITSTATUS(s) : -1, slurp(dir.path("stdout")),
                slurp(dir.path("stderr"))};
}

TEST_F(DisplayPanel, PlotDrawsTheFileAsTheModuleDoes)
{
    // Two channels: a constant +0.5 and -0.5; drawn with the module's colours and a selection.
    qv::WavFile32 wav;
    const std::vector<float> up(4800, 0.5f), down(4800, -0.5f);
    wav.setChannel(0, 4800, up.data());
    wav.setChannel(1, 4800, down.data());
    wav.sampleRate = 48000;
    ASSERT_TRUE(wav._saveWav(dir.wpath("two.wav"), 24));
    Plot p = plot(dir, "two.wav -o a.png");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "a.png\n");
    {
        const Picture a(dir.path("a.png"));
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.width(), 1200);
        EXPECT_EQ(a.height(), 300);
        expectNear(a.at(600, 150), Rgb{128, 128, 128}, 60, "the zero line under the fill");
        expectNear(a.at(600, 2), Rgb{0, 64, 80}, 2, "near the gradient's edge");
    }
    p = plot(dir, "two.wav -o b.png --channel 1 --width 300 --height 100 --style print "
                  "--selection 0:2399 --y-range 0.5");
    ASSERT_EQ(p.status, 0) << p.err;
    {
        const Picture b(dir.path("b.png"));
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b.width(), 300);
        // -0.5 at y range 0.5 is the bottom edge: the fill covers the lower half; the left half is
        // selected.
        const Rgb left = b.at(75, 12), right = b.at(225, 12);
        EXPECT_NE(left, right);
        expectNear(right, Rgb{255, 255, 255}, 0, "print: white above the waveform");
    }

    struct Bad
    {
        const char* args;
        int status;
        const char* message;
    } bad[] = {
        {"missing.wav -o x.png", 1, "qvhost: missing.wav: "},
        {"two.wav -o x.png --channel 2", 2,
         "--channel 2: two.wav has 2 channel(s), counted from 0"},
        {"two.wav -o x.png --offset 4800", 2, "--offset 4800: two.wav has 4800 frames"},
        {"two.wav -o x.png --offset -1", 2, "--offset -1: must be 0 or more"},
        {"two.wav -o x.png --offset 4000 --size 1000", 2, "runs past the end of two.wav"},
        {"two.wav -o x.png --size 0", 2, "--size 0: show at least 1 frame"},
        {"two.wav -o x.png --selection 5", 2, "--selection 5: write A:B"},
        {"two.wav -o x.png --selection 9:3", 2, "--selection 9:3: write A:B"},
        {"two.wav -o x.png --style neon", 2, "--style neon: not a style (dark, light, print)"},
        {"two.wav -o x.png --width 0", 2, "--width"},
        {"two.wav -o x.png --y-range 0", 2, "--y-range: must be more than 0"},
        {"two.wav -o no/such/dir/x.png", 1, "no/such/dir/x.png"},
        {"two.wav", 2, "--output"},
    };
    for (const Bad& c : bad)
    {
        SCOPED_TRACE(c.args);
        p = plot(dir, c.args);
        EXPECT_EQ(p.status, c.status) << p.err;
        EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
        EXPECT_TRUE(p.out.empty()) << p.out;
    }
    EXPECT_FALSE(wavfx::fileExists(dir.path("x.png")));
}

} // namespace
