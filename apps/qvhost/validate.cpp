// qvhost validate: every registration driven with random input in a child process.

#include "Validate.h"
#include "cli.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvcli
{

namespace
{

// Selects registrations, validates them one after another and prints a line for each, then a
// summary with the seed. Identifiers are resolved before the bundle is loaded, so a bad one ends
// the command early as a usage error. A registration with problems is counted but does not stop
// the ones after it.
struct ValidateCliOptions
{
    HostOptions host;
    std::vector<std::string> ids;
    qvh::ValidateOptions options;
};

int validate(const ValidateCliOptions& o)
{
    const qvh::Descriptions d = loadDescriptions(o.host);
    std::vector<qvh::Registration> regs;
    try
    {
        // The threaded flag takes part in the selection too, because in that mode a module is
        // driven once with both halves together.
        regs = qvh::registrationsToValidate(d, o.ids, o.options.threaded);
    }
    catch (const std::invalid_argument& e)
    {
        return fail(kUsage, e.what());
    }
    const auto bundle = loadBundle(o.host);
    int problems = 0;
    for (const qvh::Registration& reg : regs)
    {
        const qvh::ValidateResult r = qvh::validateRegistration(*bundle, d, reg, o.options);
        const qvh::DriveCounts& c = r.counts;
        // The star takes the width of the sides column from the arguments, 7 when threaded and 3
        // otherwise. The casts make the counts match %lld on platforms where a 64-bit integer is a
        // plain long.
        std::printf("%-24s %-*s %-6s %d runs, %lld frames, %lld process calls, %lld values, %lld "
                    "blobs, %lld texts, "
                    "%lld signals, %lld gestures\n",
                    reg.id.c_str(), o.options.threaded ? 7 : 3, qvh::registrationSides(reg),
                    qvh::outcomeName(r.outcome), c.runs, static_cast<long long>(c.frames),
                    static_cast<long long>(c.processCalls), static_cast<long long>(c.values),
                    static_cast<long long>(c.blobs), static_cast<long long>(c.texts),
                    static_cast<long long>(c.signals), static_cast<long long>(c.gestures));
        if (r.outcome != qvh::ValidateResult::Ok)
        {
            ++problems;
            std::printf("    %s\n", r.detail.c_str());
        }
        // Output to a pipe or a file is buffered, so without this a finished line could stay
        // unseen while later registrations run.
        std::fflush(stdout);
    }
    std::printf("%zu registration(s), %d with problems (seed %llu)\n", regs.size(), problems,
                static_cast<unsigned long long>(o.options.seed));
    // The count is reduced to one exit code: 3 registrations with 1 problem print both numbers and
    // return kFailed. An empty selection returns 0.
    return problems ? kFailed : 0;
}

} // namespace

void addValidate(CLI::App& app, Action& action)
{
    auto* cmd =
        app.add_subcommand("validate", "Drive registrations with random input in child processes");
    auto o = std::make_shared<ValidateCliOptions>();
    cmd->add_option("ID", o->ids,
                    "Identifiers to validate (default: every described registration)");
    cmd->add_option("--seed", o->options.seed, "Seed of the random input (default 1)");
    cmd->add_option("--timeout", o->options.timeoutSeconds,
                    "Time limit per registration in seconds (default 60)")
        ->check(CLI::Range(1, 86400));
    cmd->add_flag("--threaded", o->options.threaded,
                  "Each module once, both halves together, on a real audio and editor thread");
    addHostOptions(cmd, o->host, true);
    // The lambdas hold the shared pointer by value, which keeps the options alive after this
    // function returns; action is held by reference and must outlive parsing.
    cmd->callback([&action, o] { action = plain([o] { return validate(*o); }); });
}

} // namespace qvcli
