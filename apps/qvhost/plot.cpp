// qvhost plot: a WAV file's channel drawn by the pack's sample display editor itself, created
// through the bundle and fed on its pins as a patch would feed it, and its picture written as PNG.

#include "WavFile32.h"
#include "cli.h"
#include "mp_sdk_ref.h"
#include "mp_sdk_string.h"

#include <cstdio>
#include <cstring>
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
    kYRange = 1,     // the y range is this value x 0.1
    kShowWhole = 6,  // the whole sample on every new one
    kColour0 = 11,   // eight colour slots, 11 to 18
    kGridStep = 19,  // the grid step is this value x 0.1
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
    }
    const int64_t frames = static_cast<int64_t>(samples.size());
    if (o.offset < 0 || (o.offset > 0 && o.offset >= frames))
        return fail(kUsage, "--offset " + std::to_string(o.offset) + ": " + o.in + " has " +
                                std::to_string(frames) + " frames");
    const int64_t size = o.size < 0 ? frames - o.offset : o.size;
    if (size < 1 && frames > 0)
        return fail(kUsage, "--size " + std::to_string(o.size) + ": show at least 1 frame");
    if (o.offset + size > frames)
        return fail(kUsage, "--size " + std::to_string(size) + " from --offset " +
                                std::to_string(o.offset) + " runs past the end of " + o.in +
                                " (" + std::to_string(frames) + " frames)");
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
    {
        // The blob is the channel's floats; the file's copy goes as soon as the blob has it.
        qvh::Bytes blob(samples.size() * sizeof(float));
        if (!blob.empty())
            std::memcpy(blob.data(), samples.data(), blob.size());
        std::vector<float>().swap(samples);
        engine.setInitial(pin(kSample), std::move(blob));
    }
    engine.setInitial(pin(kYRange), qvh::bytesOf(o.yRange * 10.0f));
    engine.setInitial(pin(kShowWhole), qvh::bytesOfBool(false));
    engine.setInitial(pin(kGridStep), qvh::bytesOf(2.5f)); // a line every 0.25
    engine.setInitial(pin(kOffset), qvh::bytesOf(static_cast<int32_t>(o.offset)));
    engine.setInitial(pin(kSize), qvh::bytesOf(static_cast<int32_t>(size)));
    for (int k = 0; k < 8; ++k)
        if (*style->colours[k])
            engine.setInitial(pin(kColour0 + k), qvh::bytesOfText(std::string(style->colours[k])));

    engine.run(1); // the editor side once: the first render
    if (selA >= 0)
    {
        // The display reads both ends whenever one changes, and clears the selection while
        // either is -1: both are set before either is notified, as a host delivers two values
        // that change together. The new sample at start has already passed (it resets them).
        void* p = nullptr;
        engine.guiObject(display)->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &p);
        const gmpi_sdk::RefPtr<gmpi::IMpGuiPlugin> gui(static_cast<gmpi::IMpGuiPlugin*>(p));
        if (gui)
        {
            gui->setPin(kSelectionStart, 0, sizeof selA, &selA);
            gui->setPin(kSelectionEnd, 0, sizeof selB, &selB);
            gui->notifyPin(kSelectionStart, 0);
            gui->notifyPin(kSelectionEnd, 0);
        }
        engine.run(1); // and drawn
    }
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
