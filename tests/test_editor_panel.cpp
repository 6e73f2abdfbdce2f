// The editor's panel end to end, on the probe bundle's drawing probe: patches with rectangles,
// pointer, menu and tooltip entries and png, draw and editor outputs, read, run and written as
// qvhost run does; hit testing, pass-through, capture, redraws and pictures checked from outside.

#include "HostFixture.h"
#include "Patch.h"
#include "panel_fixtures.h"
#include "wav_fixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using paneltest::Picture;
using paneltest::readJsonLines;
using paneltest::writeText;

// Fixture shared by all the panel tests. The run's patch and engine stay as members, so a test can
// still ask the engine about faults, render counts and time after run() returns, or after it
// throws halfway.
class EditorPanel : public qvtest::ProbeTest<>
{
protected:
    // Reads, loads and runs a patch as qvhost run does; the engine stays for inspection.
    qvh::RunResult run(const std::string& text)
    {
        // The text goes through a real file because error messages start with the patch's path,
        // which the refusal tests compare.
        writeText(dir.path("patch.json"), text);
        patch = qvh::readPatchFile(dir.path("patch.json"), b().descriptions, dir.path("out"));
        // The engine is made only once the patch has been read, so a patch refused while reading
        // leaves this pointer null. One refused later, in loadPatch or runPatch, leaves an engine
        // behind.
        engine = std::make_unique<qvh::Engine>(*b().bundle, b().descriptions,
                                               qvh::engineConfig(patch, {}));
        qvh::loadPatch(patch, *engine);
        return qvh::runPatch(patch, *engine);
    }
    std::string out(const std::string& name) const { return dir.path("out/" + name); }

    // Members are destroyed in reverse order: the engine first, then the patch it was configured
    // from, and the folder holding the files last.
    wavfx::TempDir dir;
    qvh::Patch patch;
    std::unique_ptr<qvh::Engine> engine;
};

// Two probes overlap on the panel: "a" at x 0 to 100, "b" on top of it at 50 to 150, whose left
// half lets points through; "c", below them, renders into a recording. Times are 10 ms apart:
// every input has a block boundary of its own.
const char* const kTwoProbes = R"({
  "sample_rate": 1000, "block_size": 10, "duration": 1,
  "instances": [
    {"name": "a", "id": "QV_ProbeDraw", "rect": [0, 0, 100, 50],
     "gui": {"Colour": "FFFF0000", "Menu": "Red,Green,Blue"}},
    {"name": "b", "id": "QV_ProbeDraw", "rect": [50, 0, 100, 50],
     "gui": {"Colour": "FF0000FF", "Pass Left": true, "Tooltip": "b says hi"}},
    {"name": "c", "id": "QV_ProbeDraw", "rect": [0, 50, 30, 20], "gui": {"Colour": "80FFFFFF"}}
  ],
  "sets": [ {"time": 0.5, "pin": "a.gui.Colour", "value": "FF00FF00"} ],
  "pointer": [
    {"time": 0.10, "instance": "a", "kind": "down", "x": 20, "y": 10, "buttons": ["first"]},
    {"time": 0.11, "instance": "a", "kind": "move", "x": 300, "y": -5, "buttons": ["first"]},
    {"time": 0.12, "instance": "a", "kind": "up", "x": 310, "y": -6},
    {"time": 0.20, "instance": "b", "kind": "down", "x": 10, "y": 10, "buttons": ["first"]},
    {"time": 0.21, "instance": "b", "kind": "up", "x": 10, "y": 10},
    {"time": 0.30, "instance": "b", "kind": "down", "x": 70, "y": 10,
     "buttons": ["first"], "keys": ["control"]},
    {"time": 0.31, "instance": "b", "kind": "up", "x": 70, "y": 12, "keys": ["control"]},
    {"time": 0.40, "instance": "b", "kind": "move", "x": 200, "y": 10}
  ],
  "menu": [
    {"time": 0.6, "instance": "a", "x": 5, "y": 5, "item": "Green"},
    {"time": 0.7, "instance": "a", "x": 5, "y": 5, "item": "Cyan"}
  ],
  "tooltip": [ {"time": 0.8, "instance": "b", "x": 80, "y": 5} ],
  "outputs": [
    {"kind": "png", "instance": "*", "file": "panel.png", "times": [0.25, 0.75], "scale": 2},
    {"kind": "png", "instance": "a", "file": "a.png"},
    {"kind": "draw", "instance": "c", "file": "c-draw.jsonl"},
    {"kind": "editor", "file": "editor.jsonl"},
    {"kind": "log", "file": "pins.jsonl", "pins": ["a.gui.Event", "a.gui.Renders", "a.gui.Chosen", "b.gui.Event"]}
  ]
})";

// Each input is checked from two sides: editor.jsonl gives the host's account of where it went,
// pins.jsonl gives what the probes reported receiving.
TEST_F(EditorPanel, PointerMenuTooltipReachWhatTheUserWouldReach)
{
    const qvh::RunResult r = run(kTwoProbes);
    EXPECT_TRUE(engine->faults().empty()) << engine->faults()[0];

    // One row for each line of editor.jsonl, in time order: eight pointer entries, two menu
    // entries and one tooltip, eleven in all.
    struct Expected
    {
        const char* input;
        const char* target; // nullptr: nothing there
        float x, y;         // in the target's coordinates
        // The held buttons and keys as one number: "first" gives 0x10 and "control" gives 0x20000,
        // so a press with both is 0x20010.
        int flags;
    };
    // Entries give points in the named instance's coordinates, and the expected ones are in the
    // target's. The press at (10, 10) of b lies at panel x 50 + 10 = 60; b lets it through, and a
    // starts at 0, so a sees (60, 10).
    const Expected expected[] =
        {
            {"down", "a", 20, 10, 0x10},
            {"move", "a", 300, -5, 0x10}, // captured: outside its rectangle, still a's
            {"up", "a", 310, -6, 0},
            {"down", "a", 60, 10, 0x10}, // b lets its left half through to a below
            {"up", "a", 60, 10, 0},
            {"down", "b", 70, 10, 0x20010},
            {"up", "b", 70, 12, 0x20000},
            {"move", nullptr, 0, 0, 0}, // right of everything, nothing captured
            {"menu", "a", 5, 5, 0},
            {"menu", "a", 5, 5, 0},
            {"tooltip", "b", 80, 5, 0},
        };
    const auto log = readJsonLines(out("editor.jsonl"));
    // Stops the test on a mismatch, because the loop indexes the expected rows by the log's
    // length.
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i)
    {
        SCOPED_TRACE(log[i].dump());
        const Expected& x = expected[i];
        EXPECT_EQ(log[i]["input"], x.input);
        // With no target there are no target coordinates to compare, so only the null is checked.
        if (!x.target)
        {
            EXPECT_TRUE(log[i]["target"].is_null());
            continue;
        }
        EXPECT_EQ(log[i]["target"], x.target);
        EXPECT_EQ(log[i]["target_x"].get<float>(), x.x);
        EXPECT_EQ(log[i]["target_y"].get<float>(), x.y);
        // Flags are compared only on lines that carry them, so the zeros in the menu and tooltip
        // rows matter only if the log has that key.
        if (log[i].contains("flags"))
        {
            EXPECT_EQ(log[i]["flags"], x.flags);
        }
    }
    EXPECT_EQ(log[0]["result"], 1) << "the probe starts a drag on every press";
    EXPECT_EQ(log[8]["items"], nlohmann::json({"Red", "Green", "Blue"}));
    EXPECT_TRUE(log[8]["chosen"]);
    EXPECT_FALSE(log[9]["chosen"]);
    EXPECT_EQ(log[10]["text"], "b says hi");

    // What the modules themselves saw, on their pins.
    std::vector<std::string> aEvents, bEvents;
    std::vector<int> chosen, renders;
    for (const auto& l : readJsonLines(out("pins.jsonl")))
    {
        // Empty Event values are dropped, leaving just the reported events. Two instances have
        // this pin logged, so whatever is not a's belongs to b.
        if (l["caption"] == "Event" && l["value"] != "")
            (l["instance"] == "a" ? aEvents : bEvents).push_back(l["value"]);
        if (l["caption"] == "Chosen")
            chosen.push_back(l["value"]);
        if (l["caption"] == "Renders")
            renders.push_back(l["value"]);
    }
    // The last two events were aimed at b, in its left half, and show up here at x 60. They must
    // be missing from b's list below.
    EXPECT_EQ(aEvents, (std::vector<std::string>{"down 16 20 10", "move 16 300 -5", "up 0 310 -6",
                                                 "down 16 60 10", "up 0 60 10"}));
    // The same flags in decimal: 131088 is 0x20010 and 131072 is 0x20000. The release keeps the
    // key but not the button.
    EXPECT_EQ(bEvents, (std::vector<std::string>{"down 131088 70 10", "up 131072 70 12"}));
    // The later "Cyan" entry matches no item, so the last value logged is still the one from
    // choosing "Green".
    EXPECT_EQ(chosen.back(), 20) << "the second item";
    // Once at start, once after its colour changed: pointer input alone asks for no redraw.
    EXPECT_EQ(renders, (std::vector<int>{0, 1, 2}));
    // Engine indexes follow the instances array, so 1 is b and 2 is c. Neither renders again when
    // a changes colour, although b overlaps a.
    EXPECT_EQ(engine->renders(1), 1);
    EXPECT_EQ(engine->renders(2), 1);

    // The missing item fails the run; the move that met nothing is worth a note.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("menu[1]: the context menu of \"a\" has no item \"Cyan\" (it offers "
                               "\"Red\", \"Green\", \"Blue\")"),
              std::string::npos)
        << r.errors[0];
    ASSERT_EQ(r.notes.size(), 1u);
    // The index counts from 0 in the pointer array: entry 7 is the move at x 200 of b, which is
    // panel x 250, past the right edge at 150. The message quotes the point as the patch gave it.
    EXPECT_NE(
        r.notes[0].find("pointer[7]: nothing on the panel takes the point (200, 10) of \"b\""),
        std::string::npos)
        << r.notes[0];
}

// The wheel goes where a press would: to the topmost instance whose hit test takes the point,
// or to the one holding the capture; its flags, delta and point reach the module's wheel call.
TEST_F(EditorPanel, WheelReachesWhatThePointerWould)
{
    // The steps of run() are spelled out in this test because the wheel inputs and the observer
    // have to be put on the engine between loading and running.
    writeText(dir.path("patch.json"), R"({
  "sample_rate": 1000, "block_size": 10, "duration": 1,
  "instances": [
    {"name": "a", "id": "QV_ProbeDraw", "rect": [0, 0, 100, 50]},
    {"name": "b", "id": "QV_ProbeDraw", "rect": [50, 0, 100, 50], "gui": {"Pass Left": true}}
  ],
  "pointer": [
    {"time": 0.30, "instance": "a", "kind": "down", "x": 20, "y": 10, "buttons": ["first"]},
    {"time": 0.50, "instance": "a", "kind": "up", "x": 20, "y": 10}
  ],
  "outputs": [
    {"kind": "log", "file": "pins.jsonl", "pins": ["a.gui.Event", "b.gui.Event"]}
  ]
})");
    patch = qvh::readPatchFile(dir.path("patch.json"), b().descriptions, dir.path("out"));
    engine =
        std::make_unique<qvh::Engine>(*b().bundle, b().descriptions, qvh::engineConfig(patch, {}));
    qvh::loadPatch(patch, *engine);
    const int32_t shift = 0x10000;
    // One wheel input and its expected outcome: frame, instance, point, flags and delta go in,
    // while target, tx and ty should come out.
    struct Case
    {
        // In sample frames. At 1000 frames a second the press at 0.30 s is frame 300 and the
        // release at 0.50 s is frame 500, so of these cases only frame 400 falls within the
        // capture.
        int64_t frame;
        int instance;
        float x, y;
        int32_t flags, delta;
        int target; // -1: nothing there
        float tx, ty;
    };
    // Both rectangles start at y 0 and b starts at x 50, so going from b to a adds 50 to x. The
    // third case gives 70 + 50 = 120, beyond a's width of 100, and a still gets it because the
    // capture skips the hit test. The fourth lies at panel x 250, outside both.
    const Case cases[] = {
        {100, 1, 70, 10, 0, 120, 1, 70, 10},            // b's right half: b's
        {200, 1, 10, 10, shift, -240, 0, 60, 10},       // b lets its left half through to a
        {400, 1, 70, 10, 0, 360, 0, 120, 10},           // a holds the capture (pressed at 300)
        {600, 1, 200, 10, 0, 120, -1, 0, 0},            // right of everything, nothing captured
        {700, 0, 5.5f, 2.25f, 0x10, 1, 0, 5.5f, 2.25f}, // fractions of a point and of a notch
    };
    for (const Case& c : cases)
    {
        qvh::EditorInput in;
        in.kind = qvh::EditorInput::Wheel;
        in.instance = c.instance;
        in.x = c.x;
        in.y = c.y;
        in.flags = c.flags;
        in.delta = c.delta;
        engine->scheduleInput(c.frame, in);
    }
    std::vector<qvh::EditorOutcome> outcomes;
    // The observer also sees the press and release from the patch, so it keeps wheel outcomes
    // only. It writes to the local vector by reference, which must therefore outlive the run.
    engine->observeEditor(
        [&](const qvh::EditorOutcome& o)
        {
            if (o.input.kind == qvh::EditorInput::Wheel)
                outcomes.push_back(o);
        });
    qvh::runPatch(patch, *engine);
    EXPECT_TRUE(engine->faults().empty());
    // Needed before the loop below, which uses one index for both lists.
    ASSERT_EQ(outcomes.size(), std::size(cases));
    std::vector<std::string> seen[2];
    // rfind with position 0 is a prefix test. It leaves out the "down" and "up" events that a
    // reports on the same pin.
    for (const auto& l : readJsonLines(out("pins.jsonl")))
        if (l["value"] != "" && l["value"].get<std::string>().rfind("wheel", 0) == 0)
            seen[l["instance"] == "a" ? 0 : 1].push_back(l["value"]);
    std::vector<std::string> want[2];
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const Case& c = cases[k];
        const qvh::EditorOutcome& o = outcomes[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(o.frame, c.frame);
        EXPECT_EQ(o.target, c.target);
        // A wheel that met nothing has no point or result to check and must add no line to either
        // instance's expected events.
        if (c.target < 0)
            continue;
        EXPECT_EQ(o.x, c.tx);
        EXPECT_EQ(o.y, c.ty);
        EXPECT_EQ(o.result, 1) << "the probe's answer";
        // The probe reports whole points, so the expected text is rounded the same way: (5.5,
        // 2.25) with flags 0x10 and delta 1 becomes "wheel 16 6 2 1". The unrounded point is
        // checked on the outcome above.
        want[c.target].push_back("wheel " + std::to_string(c.flags) + " " +
                                 std::to_string(std::lround(c.tx)) + " " +
                                 std::to_string(std::lround(c.ty)) + " " + std::to_string(c.delta));
    }
    // Cases are listed by rising frame, so the order of events is compared as well. Three of them
    // reach a and one reaches b.
    EXPECT_EQ(seen[0], want[0]);
    EXPECT_EQ(seen[1], want[1]);
}

// Uses the same patch as the pointer test. Its picture times, 0.25 and 0.75, lie on either side of
// the change of a's colour at 0.5, so the first picture shows a in red and the second in green.
TEST_F(EditorPanel, PicturesAtTimesAndAtTheEnd)
{
    const qvh::RunResult r = run(kTwoProbes);
    // An output with times writes numbered files, counted from 0001. One without times writes a
    // single picture at the end under the plain name.
    for (const char* f : {"panel-0001.png", "panel-0002.png", "a.png", "c-draw.jsonl"})
        EXPECT_NE(std::find(r.written.begin(), r.written.end(), out(f)), r.written.end()) << f;

    // Alpha comes first, then red, green and blue, as in the colour strings of the patch.
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    // The whole panel at scale 2: 150 x 50 points (c, recorded, has no picture), b on top where
    // they overlap.
    struct Case
    {
        const char* file;
        // In pixels of the picture, not points of the panel: at scale 2, pixel (150, 50) is point
        // (75, 25), inside the overlap, where b must win.
        int x, y;
        uint32_t colour;
    } cases[] = {
        {"panel-0001.png", 10, 10, red},
        {"panel-0001.png", 150, 50, blue},
        {"panel-0001.png", 299, 99, blue},
        {"panel-0002.png", 10, 10, green},
        {"panel-0002.png", 99, 99, green},
        {"panel-0002.png", 100, 0, blue},
        {"a.png", 0, 0, green},
        {"a.png", 99, 49, green},
    };
    // Pixels 99 and 100 of the second picture pin down b's left edge, since 50 points at scale 2
    // is pixel 100. The corner pixels (299, 99) and (99, 49) show that the fill reaches the last
    // row and column.
    for (const Case& c : cases)
    {
        const Picture png(out(c.file));
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.x) + ", " +
                     std::to_string(c.y));
        EXPECT_EQ(png.pixel(c.x, c.y), c.colour);
    }
    // 150 by 50 points at scale 2. Had c been counted, its rectangle down to y 70 would have made
    // the height 140. The picture of a alone gives no scale and comes out at one pixel a point.
    EXPECT_EQ(Picture(out("panel-0001.png")).width(), 300);
    EXPECT_EQ(Picture(out("panel-0001.png")).height(), 100);
    EXPECT_EQ(Picture(out("a.png")).width(), 100);

    // c renders into a recording: one render at start, filled with its colour.
    const auto calls = readJsonLines(out("c-draw.jsonl"));
    // Without this check an empty recording would pass the loop below without testing anything.
    ASSERT_FALSE(calls.empty());
    // A later time would mean that c was redrawn, for example when a changed colour at 0.5.
    for (const auto& c : calls)
        EXPECT_EQ(c["time"], 0) << c.dump();
    const auto fill = std::find_if(calls.begin(), calls.end(),
                                   [](const nlohmann::json& c) { return c["op"] == "fillRect"; });
    // Must stop the test here, as the next line dereferences the iterator.
    ASSERT_NE(fill, calls.end());
    // c sits at y 50 on the panel, yet its recorded fill starts at (0, 0).
    EXPECT_EQ((*fill)["rect"], nlohmann::json({0, 0, 30, 20})) << "in its own coordinates";
}

// Patches that are refused, with the entry named: while reading, loading or preparing outputs,
// always before anything runs.
struct BadPanelPatch
{
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    const char* instances; // the instances array
    // Written without a leading comma; the test adds one. Empty when the instances alone are at
    // fault.
    const char* rest;      // the other members
    // Must match in full, as the message is compared up to the colon after it.
    const char* entry;
    // Any part of the message will do, so a row can leave out wording or numbers it does not
    // depend on.
    const char* problem;
};

// Three instances for three kinds of refusal: p draws, r has a GUI side but does not draw, and o
// has no GUI side. None has a rectangle, so rows about rectangles bring their own instances.
#define PROBE                                                                                      \
    R"([{"name": "p", "id": "QV_ProbeDraw"}, {"name": "r", "id": "QV_ProbeRelay"}, {"name": "o", "id": "QV_ProbeOrder"}])"

// Some rows turn on rounding or scale. 1e-50 is above 0 as a double but 0 as a float. Floats near
// 16000 are about 0.001 apart, so adding a width of 0.0001 changes nothing. One png output's scale
// applies to all renders: q's scale of 2 makes p 20000 pixels wide. Time limits differ too: a
// pointer entry at exactly 1 s is refused, while a picture may be taken at the end. Times [0, 0.5]
// for p.png claim p-0001.png and p-0002.png, so another output may not use either.
const BadPanelPatch kBadPatches[] = {
    {"rect_size", R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [0, 0, 10]}])", "",
     "instances[0].rect", "must be [x, y, width, height]"},
    {"rect_zero_width", R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [0, 0, 0, 10]}])", "",
     "instances[0].rect[2]", "width and height must be more than 0 and at most 16384"},
    {"rect_height_zero_as_a_float",
     R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [0, 0, 0.5, 1e-50]}])", "",
     "instances[0].rect[3]", "width and height must be more than 0"},
    {"rect_width_lost_at_its_position",
     R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [16000, 0, 0.0001, 10]}])", "",
     "instances[0].rect", "is lost at 16000"},
    {"rect_negative", R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [-1, 0, 5, 10]}])", "",
     "instances[0].rect[0]", "x and y must be from 0"},
    {"rect_not_number", R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [0, "top", 5, 10]}])", "",
     "instances[0].rect[1]", "must be a number"},
    {"rect_dsp_only", R"([{"name": "o", "id": "QV_ProbeOrder", "rect": [0, 0, 5, 10]}])", "",
     "instances[0].rect", "has no GUI side"},
    {"rect_not_drawing", R"([{"name": "r", "id": "QV_ProbeRelay", "rect": [0, 0, 5, 10]}])", "",
     "instances[0].rect", "'r' does not draw"},
    {"pointer_kind", PROBE,
     R"("pointer": [{"time": 0, "instance": "p", "kind": "click", "x": 0, "y": 0}])",
     "pointer[0].kind", "must be \"down\", \"move\" or \"up\", not \"click\""},
    {"pointer_button", PROBE,
     R"("pointer": [{"time": 0, "instance": "p", "kind": "down", "x": 0, "y": 0, "buttons": ["second"]}])",
     "pointer[0].buttons[0]", "unknown name \"second\" (\"first\")"},
    {"pointer_key_twice", PROBE,
     R"("pointer": [{"time": 0, "instance": "p", "kind": "down", "x": 0, "y": 0, "keys": ["control", "control"]}])",
     "pointer[0].keys[1]", "\"control\" is listed twice"},
    {"pointer_late", PROBE,
     R"("pointer": [{"time": 1, "instance": "p", "kind": "up", "x": 0, "y": 0}])",
     "pointer[0].time", "must be from 0 to before the end of the run (1 s)"},
    {"pointer_no_y", PROBE, R"("pointer": [{"time": 0, "instance": "p", "kind": "up", "x": 0}])",
     "pointer[0]", "missing \"y\""},
    {"pointer_far", PROBE,
     R"("pointer": [{"time": 0, "instance": "p", "kind": "up", "x": 1e9, "y": 0}])", "pointer[0].x",
     "must be from -16384 to 16384"},
    {"pointer_unknown_instance", PROBE,
     R"("pointer": [{"time": 0, "instance": "q", "kind": "up", "x": 0, "y": 0}])",
     "pointer[0].instance", "no instance named \"q\""},
    {"pointer_dsp_instance", PROBE,
     R"("pointer": [{"time": 0, "instance": "o", "kind": "up", "x": 0, "y": 0}])",
     "pointer[0].instance", "\"o\" has no GUI side"},
    {"pointer_not_drawing", PROBE,
     R"("pointer": [{"time": 0, "instance": "r", "kind": "up", "x": 0, "y": 0}])", "pointer[0]",
     "'r' does not draw"},
    {"menu_no_item", PROBE, R"("menu": [{"time": 0, "instance": "p", "x": 0, "y": 0}])", "menu[0]",
     "missing \"item\""},
    {"tooltip_key", PROBE,
     R"("tooltip": [{"time": 0, "instance": "p", "x": 0, "y": 0, "button": 1}])",
     "tooltip[0].button", "unknown key"},
    {"png_times_fall", PROBE,
     R"("outputs": [{"kind": "png", "instance": "p", "file": "p.png", "times": [0.5, 0.5]}])",
     "outputs[0].times[1]", "times must rise"},
    {"png_times_empty", PROBE,
     R"("outputs": [{"kind": "png", "instance": "*", "file": "p.png", "times": []}])",
     "outputs[0].times", "give at least one time"},
    {"png_after_end", PROBE,
     R"("outputs": [{"kind": "png", "instance": "p", "file": "p.png", "times": [1.5]}])",
     "outputs[0].times[0]", "must be from 0 to the end of the run (1 s)"},
    {"png_scale", PROBE,
     R"("outputs": [{"kind": "png", "instance": "p", "file": "p.png", "scale": 100}])",
     "outputs[0].scale", "must be from 0.25 to 8"},
    {"png_of_recorded", PROBE,
     R"("outputs": [{"kind": "png", "instance": "p", "file": "p.png"}, {"kind": "draw", "instance": "p", "file": "p.jsonl"}])",
     "outputs[0].instance", "\"p\" is recorded by outputs[1], so its renders make no picture"},
    {"draw_twice", PROBE,
     R"("outputs": [{"kind": "draw", "instance": "p", "file": "a.jsonl"}, {"kind": "draw", "instance": "p", "file": "b.jsonl"}])",
     "outputs[1].instance", "\"p\" is already recorded by outputs[0]"},
    {"png_not_drawing", PROBE, R"("outputs": [{"kind": "png", "instance": "r", "file": "r.png"}])",
     "outputs[0].instance", "\"r\" does not draw"},
    {"png_numbered_clash", PROBE,
     R"("outputs": [{"kind": "png", "instance": "p", "file": "p.png", "times": [0, 0.5]}, {"kind": "editor", "file": "p-0002.png"}])",
     "outputs[1].file", "\"p-0002.png\" is one of the files outputs[0] writes its pictures to"},
    // Pictures the back end cannot make are refused before the run, not when they are taken.
    {"png_whole_panel_too_large",
     R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [0, 0, 300, 300]},
         {"name": "q", "id": "QV_ProbeDraw", "rect": [16000, 16000, 300, 300]}])",
     R"("outputs": [{"kind": "png", "instance": "*", "file": "panel.png", "scale": 2}])",
     "outputs[0]", "the whole panel: a picture of 16300"},
    {"picture_too_large_at_the_finest_scale",
     R"([{"name": "p", "id": "QV_ProbeDraw", "rect": [0, 0, 10000, 10]},
         {"name": "q", "id": "QV_ProbeDraw", "rect": [0, 0, 10, 10]}])",
     R"("outputs": [{"kind": "png", "instance": "q", "file": "q.png", "scale": 2}])",
     "instances[0].rect", "\"p\", drawn at scale 2 (the finest png output's): a picture of"},
    {"draw_same_file", PROBE,
     R"("outputs": [{"kind": "draw", "instance": "p", "file": "a.jsonl"}, {"kind": "editor", "file": "a.jsonl"}])",
     "outputs[1].file", "is already written by outputs[0]"},
};

// Adds the table row as a parameter and takes run() and the temporary folder from the panel
// fixture.
class BadPanelPatchTest : public EditorPanel, public ::testing::WithParamInterface<BadPanelPatch>
{
};

TEST_P(BadPanelPatchTest, NamesFileEntryAndProblem)
{
    const BadPanelPatch& c = GetParam();
    std::string text = std::string("{\"instances\": ") + c.instances;
    // The comma goes in only when more members follow; a trailing one would be malformed JSON, and
    // the row would then test the parser instead of its own problem.
    if (*c.rest)
        text += std::string(", ") + c.rest;
    text += "}";
    try
    {
        const qvh::RunResult r = run(text);
        // Reached only if the run returns normally. An exception of another type is not caught
        // here, so it fails the test too.
        FAIL() << "accepted: " << text;
    }
    catch (const qvh::PatchError& e)
    {
        const std::string m = e.what();
        // The message must begin with the path and the entry, each followed by a colon and a
        // space, so naming the right problem under the wrong entry still fails.
        EXPECT_EQ(m.rfind(dir.path("patch.json") + ": " + c.entry + ": ", 0), 0u) << m;
        EXPECT_NE(m.find(c.problem), std::string::npos) << m;
    }
    // Null when the patch was refused while reading. If it was refused while loading or preparing
    // outputs, the engine exists and its clock must still be at 0.
    if (engine)
    {
        EXPECT_EQ(engine->now(), 0) << "nothing ran";
    }
    // Checks that outputs are verified before the folder is created, so a refused patch leaves no
    // empty folder or partial files.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out"))) << "nothing made";
}

// Names each case after its row instead of its index, so a failure points to the entry in the
// table and rows can be reordered freely.
INSTANTIATE_TEST_SUITE_P(EditorPanel, BadPanelPatchTest, ::testing::ValuesIn(kBadPatches),
                         [](const ::testing::TestParamInfo<BadPanelPatch>& i)
                         { return std::string(i.param.name); });

} // namespace
