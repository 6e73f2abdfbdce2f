// qvhost run: a patch file read, checked, run and its outputs written.

#include "Progress.h"
#include "cli.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace qvcli
{

namespace
{

struct RunOptions
{
    HostOptions host;
    std::string patch;
    std::string out = ".";
    std::vector<std::string> searchPaths;
    bool threaded = false;
    bool strict = false;
    double editorPeriodMs = 10.0;
    double editorLagMs = 0.0;
};

// In the threaded mode each side's observers run on that side's thread, so one log may not take
// pins of both sides: its lines would be written from two threads at once.
void checkThreadedLogs(const qvh::Patch& patch)
{
    for (const qvh::PatchOutput& o : patch.outputs)
    {
        if (o.kind != qvh::PatchOutput::Log)
            continue;
        // Comparing with the first pin is enough: any mix of sides has a pin that differs from it.
        // A log without pins never enters this loop, so front() is not called on an empty list.
        for (const qvh::PinRef& p : o.pins)
            if (p.side != o.pins.front().side)
                throw qvh::PatchError(patch.file + ": " + o.entry +
                                      ": with --threaded, a log takes pins of one side only");
    }
}

// An output path as the user's --out gives it: relative where --out was relative, and just the
// file's name for the default "." (the patch reader works with the folder made absolute).
std::string asGiven(const std::string& path, const std::string& absOut, const std::string& out)
{
    if (path.compare(0, absOut.size() + 1, absOut + "/") != 0)
        return path;
    const std::string rest = path.substr(absOut.size() + 1);
    if (out.empty() || out == "." || out == "./")
        return rest;
    return out + (out.back() == '/' ? "" : "/") + rest;
}

int runPatchFile(const RunOptions& o)
{
    const qvh::Descriptions d = loadDescriptions(o.host);
    try
    {
        const qvh::Patch patch = qvh::readPatchFile(o.patch, d, o.out);
        qvh::EngineConfig config = qvh::engineConfig(patch, o.searchPaths);
        if (o.threaded)
        {
            checkThreadedLogs(patch);
            config.threaded = true;
            config.editorPeriodMs = o.editorPeriodMs;
            config.editorLagMs = o.editorLagMs;
        }
        const auto bundle = loadBundle(o.host);
        qvh::Engine engine(*bundle, d, config);
        qvh::loadPatch(patch, engine);
        qvh::RunResult r;
        {
            qvh::ProgressBar bar;
            r = qvh::runPatch(patch, engine, [&bar](double f) { bar.update(f); });
        }
        for (const std::string& f : r.written)
            std::printf("%s\n", asGiven(f, patch.paths.outDir, o.out).c_str());
        const bool clean = reportRunProblems(r, engine);
        return clean && !(o.strict && !r.notes.empty()) ? 0 : kFailed;
    }
    catch (const qvh::OutputError& e) // the patch is sound; its outputs cannot be written
    {
        return fail(kFailed, e.what());
    }
    catch (const qvh::PatchError& e)
    {
        return fail(kUsage, e.what());
    }
    catch (const qvh::EngineError& e)
    {
        return fail(kUsage, o.patch + ": " + e.what());
    }
}

} // namespace

void addRun(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("run", "Run a patch file and write its outputs");
    auto o = std::make_shared<RunOptions>();
    cmd->add_option("PATCH", o->patch, "Patch file (JSON, see docs/patch-format.md)")->required();
    cmd->add_option("--out", o->out, "Output folder (default: the current folder)");
    cmd->add_option("--search-path", o->searchPaths,
                    "Folder where modules' file names are looked for, after the patch's folder")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_flag("--strict", o->strict,
                  "Exit 1 when the run has notes (a file a module asked for that does not exist)");
    auto* threaded = cmd->add_flag(
        "--threaded", o->threaded,
        "Run the DSP side on an audio thread and the editor side on a thread of its own "
        "(docs/qvhost.md)");
    cmd->add_option("--editor-period", o->editorPeriodMs,
                    "With --threaded: milliseconds of wall time between editor runs (default 10)")
        ->check(milliseconds(1.0e6))
        ->needs(threaded);
    cmd->add_option("--editor-lag", o->editorLagMs,
                    "With --threaded: milliseconds a message to the editor waits before delivery "
                    "(default 0; inf: never)")
        ->check(milliseconds(HUGE_VAL))
        ->needs(threaded);
    addHostOptions(cmd, o->host, true);
    cmd->callback([&action, o] { action = plain([o] { return runPatchFile(*o); }); });
}

} // namespace qvcli
