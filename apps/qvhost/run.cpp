// qvhost run: a patch file read, checked, run and its outputs written.

#include "Progress.h"
#include "cli.h"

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
};

int runPatchFile(const RunOptions& o)
{
    const qvh::Descriptions d = loadDescriptions(o.host);
    try
    {
        const qvh::Patch patch = qvh::readPatchFile(o.patch, d, o.out);
        const auto bundle = loadBundle(o.host);
        qvh::Engine engine(*bundle, d, qvh::engineConfig(patch, o.searchPaths));
        qvh::loadPatch(patch, engine);
        qvh::RunResult r;
        {
            qvh::ProgressBar bar;
            r = qvh::runPatch(patch, engine, [&bar](double f) { bar.update(f); });
        }
        for (const std::string& f : r.written)
            std::printf("%s\n", f.c_str());
        return reportRunProblems(r, engine) ? 0 : kFailed;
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
    addHostOptions(cmd, o->host, true);
    cmd->callback([&action, o] { action = plain([o] { return runPatchFile(*o); }); });
}

} // namespace qvcli
