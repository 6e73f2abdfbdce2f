// qvhost plot: a WAV file's channel drawn by the pack's sample display editor itself, created
// through the bundle and fed on its pins as a patch would feed it, and its picture written as PNG.

#include "WavFile32.h"
#include "cli.h"
#include "mp_sdk_ref.h"
#include "mp_sdk_string.h"

#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <climits>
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
    std::string in, out;
    int channel = 0;
    int width = 1200, height = 300;
    int64_t offset = 0;
    int64_t size = -1; // to the end of the file
    float yRange = 1.0f;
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

int plot(const PlotOptions& o)
{
#ifdef __GLIBC__
    // A long file's channels are hundreds of megabytes each. Memory the process frees stays in
    // it, so that the display's copy of the drawn channel reuses the pages of the channels let go
    // instead of faulting as many in afresh (a third of the plot's own time on a 60-minute stereo
    // file). The process ends when the picture is written.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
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

    std::vector<float> samples;
    {
        qv::WavFile32 wav;
        if (!wav._loadWav(gmpi::Utf8ToWstring(o.in)))
            return fail(kFailed, o.in + ": " + qv::wavErrorText(wav.lastError()));
        if (o.channel < 0 || o.channel >= wav.channelCount)
            return fail(kUsage, "--channel " + std::to_string(o.channel) + ": " + o.in + " has " +
                                    std::to_string(wav.channelCount) +
                                    " channel(s), counted from 0");
        samples = std::move(wav.channels[static_cast<size_t>(o.channel)]);
        // The other channels go now, before the display takes its copy of this one.
        wav.channels.clear();
        wav.channels.shrink_to_fit();
    }
    const int64_t frames = static_cast<int64_t>(samples.size());
    if (samples.size() > static_cast<size_t>(INT32_MAX) / sizeof(float))
        return fail(kFailed, o.in + ": the channel is too long for a sample (at most " +
                                 std::to_string(INT32_MAX / sizeof(float)) + " frames)");
    if (o.offset < 0)
        return fail(kUsage, "--offset " + std::to_string(o.offset) + ": must be 0 or more");
    if (o.offset > 0 && o.offset >= frames)
        return fail(kUsage, "--offset " + std::to_string(o.offset) + ": " + o.in + " has " +
                                std::to_string(frames) + " frames");
    const int64_t size = o.size < 0 ? frames - o.offset : o.size;
    if (size < 1 && frames > 0)
        return fail(kUsage, "--size " + std::to_string(o.size) + ": show at least 1 frame");
    if (o.offset + size > frames)
        return fail(kUsage, "--size " + std::to_string(size) + " from --offset " +
                                std::to_string(o.offset) + " runs past the end of " + o.in + " (" +
                                std::to_string(frames) + " frames)");
    if (!(o.yRange > 0.0f) || o.yRange > 1e6f)
        return fail(kUsage, "--y-range: must be more than 0 (1 shows -1 to +1)");

    qvh::EngineConfig config;
    config.blockSize = 1;
    qvh::Engine engine(*bundle, d, config);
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
        if (*style->colours[k])
            engine.setInitial(pin(kColour0 + k), qvh::bytesOfText(std::string(style->colours[k])));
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
    std::vector<float>().swap(samples);
    const int32_t offset = static_cast<int32_t>(o.offset), shown = static_cast<int32_t>(size);
    deliver({{kOffset, 4, &offset}, {kSize, 4, &shown}});
    if (selA >= 0)
        deliver({{kSelectionStart, 4, &selA}, {kSelectionEnd, 4, &selB}});
    engine.run(1); // and drawn

    std::string error;
    if (!engine.writePng(display, o.out, 1.0, error))
        return fail(kFailed, o.out + ": " + error);
    for (const std::string& f : engine.faults())
        std::fprintf(stderr, "qvhost: fault: %s\n", f.c_str());
    if (!engine.faults().empty())
        return kFailed;
    std::printf("%s\n", o.out.c_str());
    return 0;
}

} // namespace

void addPlot(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "plot", "Draw a WAV file's channel with the sample display module and write a PNG");
    auto o = std::make_shared<PlotOptions>();
    cmd->add_option("IN", o->in, "WAV file to draw")->required();
    cmd->add_option("-o,--output", o->out, "PNG file to write")->required();
    cmd->add_option("--channel", o->channel, "Channel to draw, counted from 0 (default 0)");
    cmd->add_option("--width", o->width, "Width in pixels (default 1200)")
        ->check(CLI::Range(1, 16384));
    cmd->add_option("--height", o->height, "Height in pixels (default 300)")
        ->check(CLI::Range(1, 16384));
    cmd->add_option("--offset", o->offset, "First frame shown (default 0)");
    cmd->add_option("--size", o->size, "Frames shown (default: to the end of the file)");
    cmd->add_option("--y-range", o->yRange, "Value at the top edge (default 1: -1 to +1)");
    cmd->add_option("--style", o->style, "Colours: dark (the module's own), light or print");
    cmd->add_option("--selection", o->selection, "Frames A:B drawn as selected");
    addHostOptions(cmd, o->host, true);
    cmd->callback([&action, o] { action = plain([o] { return plot(*o); }); });
}

} // namespace qvcli
