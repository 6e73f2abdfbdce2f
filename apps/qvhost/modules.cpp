// qvhost list and describe: the modules the descriptions know, and one module's pins.

#include "Suggest.h"
#include "cli.h"

#include <cstdio>
#include <string>

namespace qvcli
{

namespace
{

// Both sides are tested first, otherwise a module with both would be listed as "dsp". The longest
// result has 7 characters and fits the 8-wide column of the list.
std::string describeSides(const qvh::ModuleDesc& d)
{
    return d.dsp && d.gui ? "dsp+gui" : d.dsp ? "dsp" : "gui";
}

} // namespace

void addList(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("list", "List the modules the descriptions know");
    auto o = std::make_shared<HostOptions>();
    addHostOptions(cmd, *o, false);
    cmd->callback(
        [&action, o]
        {
            // The descriptions are loaded when main runs the action, not while the command line is
            // being parsed.
            action = plain(
                [o]
                {
                    const qvh::Descriptions d = loadDescriptions(*o);
                    for (const auto& [id, m] : d.all())
                        std::printf("%-24s %-8s %s\n", id.c_str(), describeSides(m).c_str(),
                                    m.summary.c_str());
                    return 0;
                });
        });
}

// Prints one side as a table: fixed pins first, then one line standing for all channel pins.
void printSide(const char* title, const qvh::SideDesc& side)
{
    std::printf("\n%s pins:\n", title);
    // The direction column is as wide as "inout" only on a side that has one.
    bool anyInout = side.channelPin && side.channelPin->inout;
    // The width must be known before the first row is printed, hence a separate pass over the
    // pins.
    for (const qvh::PinDesc& p : side.fixedPins)
        anyInout = anyInout || p.inout;
    const int dirWidth = anyInout ? 5 : 3;
    for (const qvh::PinDesc& p : side.fixedPins)
    {
        char head[128];
        // Only the short leading columns go through the fixed buffer; the caption is appended as a
        // string, so its length is not limited by it.
        std::snprintf(head, sizeof head, "  %3d  %-*s  %-6s  ", p.index, dirWidth,
                      qvh::directionName(p), qvh::datatypeName(p.datatype));
        std::string line = head + p.caption;
        std::string extra;
        if (!p.defaultText.empty())
            extra += "  default " + p.defaultText;
        if (!p.choices.empty())
            extra += "  choices " + p.choices;
        // Pads the caption to 24 bytes only when something follows: "Pitch" gets 19 spaces. The
        // size test keeps the unsigned subtraction from wrapping on longer captions.
        if (!extra.empty())
            line += std::string(p.caption.size() < 24 ? 24 - p.caption.size() : 0, ' ') + extra;
        std::printf("%s\n", line.c_str());
    }
    if (side.channelPin)
    {
        const qvh::PinDesc& c = *side.channelPin;
        // Channel pins are numbered on from the fixed ones, so with 6 fixed pins the line starts
        // at "6+". The plus sign replaces one of the two spaces used above, which keeps the
        // columns aligned.
        std::printf(
            "  %3zu+ %-*s  %-6s  %-24s  channel pins \"%s 1\", \"%s 2\", ... (%d by default)\n",
            side.fixedPins.size(), dirWidth, qvh::directionName(c), qvh::datatypeName(c.datatype),
            (c.caption + " N").c_str(), c.caption.c_str(), c.caption.c_str(), side.defaultChannels);
    }
}

void addDescribe(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("describe", "Show a module's pins by index");
    auto o = std::make_shared<HostOptions>();
    auto id = std::make_shared<std::string>();
    cmd->add_option("ID", *id, "Module identifier, such as QV_WavLoaderDSP3")->required();
    addHostOptions(cmd, *o, false);
    cmd->callback(
        [&action, o, id]
        {
            action = plain(
                [o, id]
                {
                    const qvh::Descriptions d = loadDescriptions(*o);
                    const qvh::ModuleDesc* m = d.find(*id);
                    // An unknown identifier ends with kFailed and the nearest known names, before
                    // anything is printed on standard output.
                    if (!m)
                        return fail(kFailed, "no description of \"" + *id + "\"" +
                                                 qvh::didYouMeanId(*id, d));
                    std::printf("%s: %s\n%s\n", m->id.c_str(), m->name.c_str(), m->summary.c_str());
                    // A side the module lacks is left out altogether, without an empty heading.
                    if (m->dsp)
                        printSide("DSP", *m->dsp);
                    if (m->gui)
                        printSide("GUI", *m->gui);
                    return 0;
                });
        });
}

} // namespace qvcli
