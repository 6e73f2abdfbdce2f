// The pieces every qvhost subcommand shares.

#include "cli.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace qvcli
{

namespace fs = std::filesystem;

namespace
{

// Fifteen significant digits with trailing zeros dropped keep a limit readable: 1000000 prints as
// "1000000", where a plain %g would give "1e+06".
std::string fmtNumber(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

} // namespace

int fail(int status, const std::string& message)
{
    std::fprintf(stderr, "qvhost: %s\n", message.c_str());
    return status;
}

Action plain(std::function<int()> f)
{
    return [f](const std::vector<std::string>& tail)
    {
        // The tail is checked when the action runs, before f, so a stray argument stops the
        // command with status 2 and no work done.
        if (!tail.empty())
            return fail(kUsage, "unexpected arguments after --: only eval and formula take them");
        return f();
    };
}

CLI::Validator milliseconds(double max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string
        {
            double v = 0.0;
            const char* end = text.data() + text.size();
            const auto r = std::from_chars(text.data(), end, v);
            // The whole text must be consumed, so "12ms" is refused because parsing stops at the
            // "m". NaN fails v >= 0.0, and "inf" passes when max is itself infinite.
            if (r.ec == std::errc() && r.ptr == end && v >= 0.0 && v <= max)
                return "";
            return text + ": give a number of milliseconds from 0 to " +
                   (std::isinf(max) ? std::string("inf") : fmtNumber(max));
        },
        "MS");
}

void addHostOptions(CLI::App* cmd, HostOptions& o, bool bundle)
{
    // The parser writes into o while parsing, so o must outlive it. Without --bundle, o.bundle
    // stays empty and loadBundle falls back to the default path.
    if (bundle)
        cmd->add_option("--bundle", o.bundle,
                        "The module bundle (default: qv_sample_modules beside qvhost)");
    cmd->add_option("--descriptions", o.descriptions,
                    "Folder of module descriptions (default: descriptions/ beside qvhost)");
}

qvh::Descriptions loadDescriptions(const HostOptions& o)
{
    // The default folder sits beside the default bundle, even when --bundle names one elsewhere.
    const std::string dir =
        o.descriptions.empty()
            ? (fs::path(qvh::Bundle::defaultPath()).parent_path() / "descriptions").string()
            : o.descriptions;
    qvh::Descriptions d;
    std::string error;
    if (!d.loadDirectory(dir, error))
        throw Stop{kUsage, error};
    return d;
}

std::unique_ptr<qvh::Bundle> loadBundle(const HostOptions& o)
{
    std::string error;
    auto b = qvh::Bundle::load(o.bundle.empty() ? qvh::Bundle::defaultPath() : o.bundle, error);
    if (!b)
        throw Stop{kUsage, error};
    return b;
}

bool reportRunProblems(const qvh::RunResult& result, const qvh::Engine& engine)
{
    for (const std::string& n : result.notes)
        std::fprintf(stderr, "qvhost: note: %s\n", n.c_str());
    for (const std::string& e : result.errors)
        std::fprintf(stderr, "qvhost: %s\n", e.c_str());
    for (const std::string& f : engine.faults())
        std::fprintf(stderr, "qvhost: fault: %s\n", f.c_str());
    // Notes are printed but do not count as problems.
    return result.errors.empty() && engine.faults().empty();
}

} // namespace qvcli
