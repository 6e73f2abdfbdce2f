// qvhost plot: a WAV file's channel drawn by the pack's sample display editor itself, created
// through the bundle and fed on its pins as a patch would feed it, and its picture written as PNG.
// The file is read block by block and a long view reduced per pixel column while it is read
// (viewedSamples), so memory does not grow with the file.

#include "WavStreamReader.h"
#include "WavTool.h"
#include "cli.h"
#include "mp_sdk_ref.h"
#include "mp_sdk_string.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qvcli
{

namespace
{

constexpr const char* kDisplay = "QV_SampleDisplayEdit";

// The display's pins (its description names them; the indices are its interface).
enum Pin
{
    kSample = 0,
    kYRange = 1,    // the y range is this value x 0.1
    kShowWhole = 6, // the whole sample on every new one
    kColour0 = 11,  // eight colour slots, 11 to 18
    kGridStep = 19, // the grid step is this value x 0.1
    kOffset = 21,
    kSize = 22,
    kSelectionStart = 28,
    kSelectionEnd = 29,
};

// The eight colour slots as AARRGGBB text: background at the centre line, background at the
// edges, waveform outline, fill at the top, fill at the bottom, zero line, selection, grid. An
// empty text keeps the module's own colour.
struct Style
{
    const char* name;
    const char* colours[8];
};
const Style kStyles[] = {
    {"dark", {"", "", "", "", "", "", "", ""}}, // the module's own colours
    {"light",
     {"FFFFFFFF", "FFDCE6F0", "FF1F5FA8", "603070C0", "603070C0", "FF8090A0", "50FFB000",
      "30000000"}},
    {"print",
     {"FFFFFFFF", "FFFFFFFF", "FF000000", "50000000", "50000000", "FF808080", "40FF4000",
      "24000000"}},
};

struct PlotOptions
{
    HostOptions host;
    std::vector<std::string> files;
    std::string out, outDir;
    int channel = 0;
    int width = 1200, height = 300;
    int64_t offset = 0;
    int64_t size = 0;
    bool sizeGiven = false;       // else to the end of the file
    std::string yRangeText = "1"; // as given, for the refusal
    float yRange = 1.0f;          // from yRangeText
    std::string style = "dark";
    std::string selection; // "A:B"
};

bool parseSelection(const std::string& text, int32_t& a, int32_t& b)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    try
    {
        size_t na = 0, nb = 0;
        const long long x = std::stoll(text.substr(0, colon), &na);
        const long long y = std::stoll(text.substr(colon + 1), &nb);
        if (na != colon || nb != text.size() - colon - 1 || x < 0 || y < x || y > INT32_MAX)
            return false;
        a = static_cast<int32_t>(x);
        b = static_cast<int32_t>(y);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// How the display divides a view of `size` frames among `width` columns: column k (1 ..
// width) ends at frame trunc(k × size × (1 / width)) of the view, in float as the display
// computes it (common/SampleDisplay.cpp).
int64_t columnEnd(float k, int64_t size, float width)
{
    const float v = k * static_cast<float>(size) * (1.0f / width);
    return v > 4.0e18f ? int64_t{4000000000000000000} : static_cast<int64_t>(v);
}

// Values per column of a reduced view: the display's column ends for it are then at least three
// values apart, room for a column's largest value and its smallest.
constexpr int64_t kReducedPerColumn = 4;

// What the display is given for the view [o.offset, o.offset + size), read block by block:
// a view of up to kReducedPerColumn values per column goes as it is (with the frame after it,
// which a column without frames of its own repeats), so the picture is exactly the display's.
// A longer view is reduced while it is read to each column's largest and smallest value, laid
// out so that the display's own reduction finds the same two in the same column: the same
// strokes, from memory that does not grow with the file.
bool viewedSamples(qv::WavStreamReader& reader, const PlotOptions& o, int64_t size,
                   std::vector<float>& samples, int32_t& offset, int32_t& shown, std::string& error)
{
    const auto width = static_cast<float>(o.width);
    const bool reduce = size > kReducedPerColumn * o.width;
    const int64_t last =
        std::min<int64_t>(o.offset + size + (reduce ? 0 : 1), reader.info().frames);
    std::vector<float> top, bottom;
    if (reduce)
    {
        top.assign(static_cast<size_t>(o.width), -INFINITY);
        bottom.assign(static_cast<size_t>(o.width), INFINITY);
    }
    reader.seek(static_cast<uint64_t>(o.offset));
    std::vector<std::vector<float>> block;
    int64_t at = 0; // frames of the view read so far
    int64_t column = 1, end = columnEnd(1.0f, size, width);
    while (o.offset + at < last)
    {
        size_t got = 0;
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(int64_t(blockFramesOf(reader.info())), last - o.offset - at));
        const qv::WavError e = reader.readFloats(want, block, got);
        if (e != qv::WavError::None)
        {
            error = qv::wavErrorText(e);
            return false;
        }
        const std::vector<float>& v = block[static_cast<size_t>(o.channel)];
        if (!reduce)
            samples.insert(samples.end(), v.begin(), v.end());
        else
            for (size_t i = 0; i < got; ++i, ++at)
            {
                while (at >= end && column < o.width)
                    end = columnEnd(static_cast<float>(++column), size, width);
                float& t = top[static_cast<size_t>(column - 1)];
                float& b = bottom[static_cast<size_t>(column - 1)];
                t = std::max(t, v[i]);
                b = std::min(b, v[i]);
            }
        if (!reduce)
            at += static_cast<int64_t>(got);
    }
    if (!reduce)
    {
        offset = 0;
        shown = static_cast<int32_t>(size);
        return true;
    }
    const int64_t reduced = kReducedPerColumn * o.width;
    samples.assign(static_cast<size_t>(reduced), 0.0f);
    int64_t from = 0;
    for (int64_t k = 1; k <= o.width; ++k)
    {
        const int64_t to = columnEnd(static_cast<float>(k), reduced, width);
        for (int64_t i = from; i < to; ++i)
            samples[static_cast<size_t>(i)] =
                i == from ? top[static_cast<size_t>(k - 1)] : bottom[static_cast<size_t>(k - 1)];
        from = to;
    }
    offset = 0;
    shown = static_cast<int32_t>(reduced);
    return true;
}

// The selection A:B in frames of the file, in values of what the display was given.
void mapSelection(const PlotOptions& o, int64_t size, int64_t given, int32_t shown, int32_t& a,
                  int32_t& b)
{
    const auto map = [&](int64_t frame)
    {
        const int64_t rel = std::clamp<int64_t>(frame - o.offset, 0, size);
        const int64_t v = shown == size ? rel : rel * shown / size;
        return static_cast<int32_t>(std::clamp<int64_t>(v, 0, given - 1));
    };
    if (b < o.offset || a >= o.offset + size)
    {
        a = b = -1; // outside the view: nothing of it is drawn
        return;
    }
    a = map(a);
    b = map(b);
}

struct Style;
int plotFile(const PlotOptions& o, const ToolJob& job, const Style& style, int32_t selA,
             int32_t selB, qvh::Bundle& bundle, const qvh::Descriptions& d);

int plot(const PlotOptions& given)
{
    PlotOptions o = given;
    // Checked before any file is read.
    char* end = nullptr;
    o.yRange = std::strtof(o.yRangeText.c_str(), &end);
    if (o.yRangeText.empty() || *end != '\0' || !(o.yRange > 0.0f) || o.yRange > 1e6f)
        return fail(kUsage, "--y-range: must be more than 0 and at most 1000000 (1 shows -1 to "
                            "+1), not " +
                                o.yRangeText);
    int32_t selA = -1, selB = -1;
    if (!o.selection.empty() && !parseSelection(o.selection, selA, selB))
        return fail(kUsage, "--selection " + o.selection +
                                ": write A:B, the first and last selected frame (0 <= A <= B)");
    const Style* style = nullptr;
    for (const Style& s : kStyles)
        if (o.style == s.name)
            style = &s;
    if (!style)
        return fail(kUsage, "--style " + o.style + ": not a style (dark, light, print)");

    const qvh::Descriptions d = loadDescriptions(o.host);
    if (!d.find(kDisplay))
        return fail(kUsage, std::string("the descriptions have no ") + kDisplay);
    const auto bundle = loadBundle(o.host);
    if (o.outDir.empty() && o.out.empty())
        throw Stop{kUsage, "-o,--output is required (or --out DIR for several inputs)"};
    if (!o.outDir.empty() && !o.out.empty())
        throw Stop{kUsage, "-o and --out: give one of them"};
    if (o.outDir.empty() && o.files.size() != 1)
        throw Stop{kUsage, "-o OUT.png takes one input; several go with --out DIR"};
    const std::vector<ToolJob> jobs =
        o.outDir.empty() ? toolJobs({o.files[0], o.out}, "") : toolJobs(o.files, o.outDir, ".png");
    return runToolJobs(jobs,
                       [&](const ToolJob& job) {
                           return plotFile(o, {job.in, job.out}, *style, selA, selB, *bundle, d);
                       });
}

int plotFile(const PlotOptions& o, const ToolJob& job, const Style& style, int32_t selA,
             int32_t selB, qvh::Bundle& bundle, const qvh::Descriptions& d)
{
    std::string error;
    ToolInput input;
    if (!input.open(job.in, error))
        return fail(kFailed, error);
    qv::WavStreamReader& reader = input.reader();
    const qv::WavInfo& info = input.info();
    if (o.channel < 0 || o.channel >= info.channels)
        return fail(kUsage, "--channel " + std::to_string(o.channel) + ": " + job.in + " has " +
                                std::to_string(info.channels) + " channel(s), counted from 0");
    const int64_t frames = info.frames;
    if (o.offset < 0)
        return fail(kUsage, "--offset " + std::to_string(o.offset) + ": must be 0 or more");
    if (o.offset > 0 && o.offset >= frames)
        return fail(kUsage, "--offset " + std::to_string(o.offset) + ": " + job.in + " has " +
                                std::to_string(frames) + " frames");
    const int64_t size = o.sizeGiven ? o.size : frames - o.offset;
    if (size < 1 && (frames > 0 || o.sizeGiven))
        return fail(kUsage, "--size " + std::to_string(o.size) + ": show at least 1 frame");
    if (o.offset + size > frames)
        return fail(kUsage, "--size " + std::to_string(size) + " from --offset " +
                                std::to_string(o.offset) + " runs past the end of " + job.in +
                                " (" + std::to_string(frames) + " frames)");
    std::vector<float> samples;
    int32_t shownOffset = 0, shown = 0;
    if (!viewedSamples(reader, o, size, samples, shownOffset, shown, error))
        return fail(kFailed, job.in + ": " + error);
    if (selA >= 0)
        mapSelection(o, size, static_cast<int64_t>(samples.size()), shown, selA, selB);

    qvh::EngineConfig config;
    config.blockSize = 1;
    qvh::Engine engine(bundle, d, config);
    int display = -1;
    try
    {
        display = engine.addInstance("display", kDisplay, false, true);
    }
    catch (const qvh::EngineError& e)
    {
        return fail(kUsage, e.what());
    }
    engine.setRect(display, 0, 0, static_cast<float>(o.width), static_cast<float>(o.height));
    const auto pin = [&](int p) { return qvh::PinRef{display, qvh::Side::Gui, p}; };
    engine.setInitial(pin(kYRange), qvh::bytesOf(o.yRange * 10.0f));
    engine.setInitial(pin(kShowWhole), qvh::bytesOfBool(false));
    engine.setInitial(pin(kGridStep), qvh::bytesOf(2.5f)); // a line every 0.25
    for (int k = 0; k < 8; ++k)
        if (*style.colours[k])
            engine.setInitial(pin(kColour0 + k), qvh::bytesOfText(std::string(style.colours[k])));
    engine.run(1); // started: every pin has its first value

    // The sample, then the view and the selection, go straight to the module as a host
    // delivers values: the sample from the file's own buffer, so that the only copy is the
    // module's (a long file's channel is hundreds of megabytes). A new sample resets the view and
    // the selection pins, so they follow it; both ends of the selection are set before either is
    // notified, since the display clears the selection whenever one end is -1.
    void* p = nullptr;
    engine.guiObject(display)->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &p);
    const gmpi_sdk::RefPtr<gmpi::IMpGuiPlugin> gui(static_cast<gmpi::IMpGuiPlugin*>(p));
    if (!gui)
        return fail(kUsage, std::string(kDisplay) + " has no GUI plug-in interface");
    struct Value
    {
        int pin;
        int32_t size;
        const void* data;
    };
    const auto deliver = [&](std::initializer_list<Value> values)
    {
        for (const Value& v : values)
            gui->setPin(v.pin, 0, v.size, v.data);
        for (const Value& v : values)
            gui->notifyPin(v.pin, 0);
    };
    deliver({{kSample, static_cast<int32_t>(samples.size() * sizeof(float)), samples.data()}});
    deliver({{kOffset, 4, &shownOffset}, {kSize, 4, &shown}});
    if (selA >= 0)
        deliver({{kSelectionStart, 4, &selA}, {kSelectionEnd, 4, &selB}});
    engine.run(1); // and drawn

    ToolOutput output;
    if (!output.open(job.out, error))
        return fail(kFailed, error);
    if (!engine.writePng(display, output.path(), 1.0, error))
        return fail(kFailed, job.out + ": " + error);
    for (const std::string& f : engine.faults())
        std::fprintf(stderr, "qvhost: fault: %s\n", f.c_str());
    if (!engine.faults().empty())
        return kFailed;
    return output.complete(job, 0);
}

} // namespace

void addPlot(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "plot", "Draw a WAV file's channel with the sample display module and write a PNG");
    auto o = std::make_shared<PlotOptions>();
    cmd->add_option("FILES", o->files,
                    "WAV file to draw ('-': standard input), or several with --out")
        ->required();
    cmd->add_option("-o,--output", o->out, "PNG file to write ('-': standard output)");
    cmd->add_option("--out", o->outDir, "Folder for the pictures of several inputs (NAME.png)");
    cmd->add_option("--channel", o->channel, "Channel to draw, counted from 0 (default 0)");
    cmd->add_option("--width", o->width, "Width in pixels (default 1200)")
        ->check(CLI::Range(1, 16384));
    cmd->add_option("--height", o->height, "Height in pixels (default 300)")
        ->check(CLI::Range(1, 16384));
    cmd->add_option("--offset", o->offset, "First frame shown (default 0)");
    auto* size =
        cmd->add_option("--size", o->size, "Frames shown (default: to the end of the file)");
    cmd->add_option("--y-range", o->yRangeText, "Value at the top edge (default 1: -1 to +1)");
    cmd->add_option("--style", o->style, "Colours: dark (the module's own), light or print");
    cmd->add_option("--selection", o->selection, "Frames A:B drawn as selected");
    addHostOptions(cmd, o->host, true);
    cmd->callback(
        [&action, o, size]
        {
            o->sizeGiven = size->count() > 0;
            action = plain([o] { return plot(*o); });
        });
}

} // namespace qvcli
