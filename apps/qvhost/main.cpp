// qvhost: the command-line front end of the reference host (docs/qvhost.md).
//
// Each subcommand is one add* function that declares its options and sets the action to run;
// main parses and runs it. Exit status: 0 success, 1 the work failed (faults, an unreadable or
// unwritable file, a validation problem), 2 a usage error, a bad patch or a setup that cannot run.
// Errors are one line on standard error, starting "qvhost: ".

#include "Bundle.h"
#include "Descriptions.h"
#include "Engine.h"
#include "Patch.h"
#include "Progress.h"
#include "Validate.h"

#include "Evaluator.h"
#include "FormulaFill.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"

#include "demo.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
// What a subcommand does, given the arguments after "--" (only eval and formula take any; CLI11
// hands "--" back to the parent once a positional is satisfied, so main splits them off itself).
using Action = std::function<int(const std::vector<std::string>& tail)>;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int fail(int status, const std::string& message)
{
    std::fprintf(stderr, "qvhost: %s\n", message.c_str());
    return status;
}

// An action that takes nothing after "--".
Action plain(std::function<int()> f)
{
    return [f](const std::vector<std::string>& tail)
    {
        if (!tail.empty())
            return fail(kUsage, "unexpected arguments after --: only eval and formula take them");
        return f();
    };
}

// A setup problem that ends the command with its message and status.
struct Stop
{
    int status;
    std::string message;
};

// --- bundle and descriptions ---

struct HostOptions
{
    std::string bundle;
    std::string descriptions;
};

void addHostOptions(CLI::App* cmd, HostOptions& o, bool bundle)
{
    if (bundle)
        cmd->add_option("--bundle", o.bundle,
                        "The module bundle (default: qv_sample_modules beside qvhost)");
    cmd->add_option("--descriptions", o.descriptions,
                    "Folder of module descriptions (default: descriptions/ beside qvhost)");
}

std::string besideExecutable(const std::string& name)
{
    return (fs::path(qvh::Bundle::defaultPath()).parent_path() / name).string();
}

qvh::Descriptions loadDescriptions(const HostOptions& o)
{
    const std::string dir =
        o.descriptions.empty() ? besideExecutable("descriptions") : o.descriptions;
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

// --- numbers on the command line, read the same whatever the locale ---

bool readFloat(const std::string& text, float& out)
{
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, out);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// NAME=VALUE pairs of --var into the evaluator, names lower-cased as the evaluator reads them.
void setVariables(Evaluator& ev, const std::vector<std::string>& vars)
{
    for (const std::string& v : vars)
    {
        const size_t eq = v.find('=');
        float value = 0.0f;
        if (eq == std::string::npos || eq == 0 || !readFloat(v.substr(eq + 1), value))
            throw Stop{kUsage, "--var " + v + ": write NAME=VALUE with a decimal number"};
        std::string name = v.substr(0, eq);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!ev.SetValue(name.c_str(), value))
            throw Stop{kUsage, "--var " + v + ": no free variable slot"};
    }
}

std::string describeSides(const qvh::ModuleDesc& d)
{
    return d.dsp && d.gui ? "dsp+gui" : d.dsp ? "dsp" : "gui";
}

// --- list, describe ---

void addList(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("list", "List the modules the descriptions know");
    auto o = std::make_shared<HostOptions>();
    addHostOptions(cmd, *o, false);
    cmd->callback(
        [&action, o]
        {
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

void printSide(const char* title, const qvh::SideDesc& side)
{
    std::printf("\n%s pins:\n", title);
    for (const qvh::PinDesc& p : side.fixedPins)
    {
        char head[128];
        std::snprintf(head, sizeof head, "  %3d  %-3s  %-6s  ", p.index,
                      p.direction == gmpi::MP_IN ? "in" : "out", qvh::datatypeName(p.datatype));
        std::string line = head + p.caption;
        std::string extra;
        if (!p.defaultText.empty())
            extra += "  default " + p.defaultText;
        if (!p.choices.empty())
            extra += "  choices " + p.choices;
        if (!extra.empty())
            line += std::string(p.caption.size() < 24 ? 24 - p.caption.size() : 0, ' ') + extra;
        std::printf("%s\n", line.c_str());
    }
    if (side.channelPin)
    {
        const qvh::PinDesc& c = *side.channelPin;
        std::printf(
            "  %3zu+ %-3s  %-6s  %-24s  channel pins \"%s 1\", \"%s 2\", ... (%d by default)\n",
            side.fixedPins.size(), c.direction == gmpi::MP_IN ? "in" : "out",
            qvh::datatypeName(c.datatype), (c.caption + " N").c_str(), c.caption.c_str(),
            c.caption.c_str(), side.defaultChannels);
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
                    if (!m)
                        return fail(kFailed, "no description of \"" + *id + "\"");
                    std::printf("%s: %s\n%s\n", m->id.c_str(), m->name.c_str(), m->summary.c_str());
                    if (m->dsp)
                        printSide("DSP", *m->dsp);
                    if (m->gui)
                        printSide("GUI", *m->gui);
                    return 0;
                });
        });
}

// --- run ---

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
        return qvh::reportRunProblems(r, engine) ? 0 : kFailed;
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

// --- validate ---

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
        regs = qvh::registrationsToValidate(d, o.ids);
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
        std::printf("%-24s %-3s %-6s %d runs, %lld frames, %lld process calls, %lld values, %lld "
                    "blobs, %lld texts, "
                    "%lld signals, %lld gestures\n",
                    reg.id.c_str(), qvh::sideName(reg.side), qvh::outcomeName(r.outcome), c.runs,
                    static_cast<long long>(c.frames), static_cast<long long>(c.processCalls),
                    static_cast<long long>(c.values), static_cast<long long>(c.blobs),
                    static_cast<long long>(c.texts), static_cast<long long>(c.signals),
                    static_cast<long long>(c.gestures));
        if (r.outcome != qvh::ValidateResult::Ok)
        {
            ++problems;
            std::printf("    %s\n", r.detail.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("%zu registration(s), %d with problems (seed %llu)\n", regs.size(), problems,
                static_cast<unsigned long long>(o.options.seed));
    return problems ? kFailed : 0;
}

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
    addHostOptions(cmd, o->host, true);
    cmd->callback([&action, o] { action = plain([o] { return validate(*o); }); });
}

// --- info, convert ---

void addInfo(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("info", "Show a WAV file as the pack's reader reads it");
    auto file = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("FILE", *file, "WAV file")->required();
    cmd->add_flag("--json", *json, "One JSON object instead of text");
    cmd->callback(
        [&action, file, json]
        {
            action = plain(
                [file, json]
                {
                    qv::WavFile32 wav;
                    if (!wav._loadWav(gmpi::Utf8ToWstring(*file)))
                        return fail(kFailed, *file + ": " + qv::wavErrorText(wav.lastError()));
                    if (*json)
                        std::printf("{\"sample_rate\": %d, \"channels\": %d, \"frames\": %d, "
                                    "\"bit_depth\": %d, "
                                    "\"loop_start\": %d, \"loop_end\": %d}\n",
                                    wav.sampleRate, wav.channelCount, wav.frameCount, wav.bitDepth,
                                    wav.loopStart, wav.loopEnd);
                    else
                        std::printf("sample rate: %d\nchannels: %d\nframes: %d\nbit depth: "
                                    "%d\nloop start: %d\nloop end: %d\n",
                                    wav.sampleRate, wav.channelCount, wav.frameCount, wav.bitDepth,
                                    wav.loopStart, wav.loopEnd);
                    return 0;
                });
        });
}

void addConvert(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "convert", "Rewrite a WAV file at another bit depth, keeping rate and loop");
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto bits = std::make_shared<int>(0);
    cmd->add_option("IN", *in, "WAV file to read")->required();
    cmd->add_option("OUT", *out, "WAV file to write")->required();
    cmd->add_option("--bits", *bits, "8, 16, 24 (integer) or 32 (float)")
        ->required()
        ->check(CLI::IsMember({8, 16, 24, 32}));
    cmd->callback(
        [&action, in, out, bits]
        {
            action = plain(
                [in, out, bits]
                {
                    qv::WavFile32 wav;
                    if (!wav._loadWav(gmpi::Utf8ToWstring(*in)))
                        return fail(kFailed, *in + ": " + qv::wavErrorText(wav.lastError()));
                    if (!wav._saveWav(gmpi::Utf8ToWstring(*out), *bits))
                        return fail(kFailed,
                                    *out + ": cannot write: " + qv::wavErrorText(wav.lastError()));
                    std::printf("%s\n", out->c_str());
                    return 0;
                });
        });
}

// --- eval, formula ---

void addEval(CLI::App& app, Action& action)
{
    auto* cmd =
        app.add_subcommand("eval", "Evaluate expressions with the pack's formula evaluator");
    auto vars = std::make_shared<std::vector<std::string>>();
    auto exprs = std::make_shared<std::vector<std::string>>();
    cmd->add_option("--var", *vars, "Set a variable first: NAME=VALUE (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_option(
        "EXPR", *exprs,
        "Expressions, evaluated in order on one evaluator (after -- if one begins with -)");
    cmd->callback(
        [&action, vars, exprs]
        {
            action = [vars, exprs](const std::vector<std::string>& tail)
            {
                std::vector<std::string> all = *exprs;
                all.insert(all.end(), tail.begin(), tail.end());
                if (all.empty())
                    return fail(kUsage, "eval: give at least one expression");
                Evaluator ev;
                setVariables(ev, *vars);
                for (size_t i = 0; i < all.size(); ++i)
                {
                    float value = 0.0f;
                    int assigned = 0;
                    const int code = ev.Evaluate(all[i].c_str(), &value, &assigned);
                    uint32_t bits;
                    std::memcpy(&bits, &value, 4);
                    std::printf("%scode: %d\nvalue: %.9g\nbits: 0x%08X\nassigned: %d\n",
                                i ? "\n" : "", code, static_cast<double>(value), bits, assigned);
                }
                return 0;
            };
        });
}

struct FormulaOptions
{
    int length = 0;
    std::string out;
    float a = 0.0f, b = 0.0f;
    std::vector<std::string> vars;
    int rate = 48000;
    std::string formula;
};

int formula(const FormulaOptions& o)
{
    // The GUI formula module's rule: a length below 10 gives the empty sample.
    if (o.length < 10)
        return fail(kFailed, "--length " + std::to_string(o.length) +
                                 ": below 10 the formula gives the empty sample; nothing written");
    Evaluator ev;
    setVariables(ev, o.vars);
    ev.SetValue("a", o.a);
    ev.SetValue("b", o.b);
    std::vector<float> sample;
    const int code = qv::fillFormulaSample(ev, o.formula, o.length, sample);
    if (code != 0)
        return fail(kFailed, "the formula fails at x = 0 (code " + std::to_string(code) +
                                 "); nothing written");
    qv::WavFile32 wav;
    wav.setChannel(0, static_cast<int>(sample.size()), sample.data());
    wav.sampleRate = o.rate;
    if (!wav._saveWav(gmpi::Utf8ToWstring(o.out), 32))
        return fail(kFailed, o.out + ": cannot write: " + qv::wavErrorText(wav.lastError()));
    std::printf("%s\n", o.out.c_str());
    return 0;
}

void addFormula(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "formula", "Fill a sample from a formula in x and write it as a 32-bit float WAV");
    auto o = std::make_shared<FormulaOptions>();
    cmd->add_option("--length", o->length, "Sample length in frames, 10 or more")
        ->required()
        ->check(CLI::Range(0, 1 << 26));
    cmd->add_option("-o,--output", o->out, "WAV file to write")->required();
    cmd->add_option("--a", o->a, "Value of the variable a (default 0)");
    cmd->add_option("--b", o->b, "Value of the variable b (default 0)");
    cmd->add_option("--var", o->vars, "Set a variable first: NAME=VALUE (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_option("--rate", o->rate, "Sample rate written in the file (default 48000)")
        ->check(CLI::Range(1, INT32_MAX));
    cmd->add_option("EXPR", o->formula, "The formula (after -- if it begins with -)");
    cmd->callback(
        [&action, o]
        {
            action = [o](const std::vector<std::string>& tail)
            {
                FormulaOptions f = *o;
                if (tail.size() + (f.formula.empty() ? 0 : 1) != 1)
                    return fail(kUsage, "formula: give exactly one formula");
                if (!tail.empty())
                    f.formula = tail[0];
                return formula(f);
            };
        });
}

// --- demo ---

void addDemo(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "demo", "Write a sample, play it through QV_SampleOsc2 and render the audio");
    auto out = std::make_shared<std::string>("qvhost-demo");
    auto host = std::make_shared<HostOptions>();
    cmd->add_option("--out", *out, "Output folder (default: ./qvhost-demo)");
    addHostOptions(cmd, *host, true);
    cmd->callback(
        [&action, out, host] {
            action = plain([out, host] { return runDemo(*out, host->bundle, host->descriptions); });
        });
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"qvhost: the reference host of the QV Sample Modules"};
    app.require_subcommand(1);
    Action action;
    addList(app, action);
    addDescribe(app, action);
    addRun(app, action);
    addValidate(app, action);
    addInfo(app, action);
    addConvert(app, action);
    addEval(app, action);
    addFormula(app, action);
    addDemo(app, action);
    // Everything after the first "--" is an operand (an expression may begin with a dash).
    std::vector<std::string> args, tail;
    bool operands = false;
    for (int i = argc - 1; i >= 1; --i) // CLI11 takes the arguments in reverse order
        args.emplace_back(argv[i]);
    for (int i = 1; i < argc; ++i)
        if (!operands && std::strcmp(argv[i], "--") == 0)
        {
            operands = true;
            args.erase(args.begin(), args.begin() + (argc - i));
        }
        else if (operands)
            tail.emplace_back(argv[i]);
    try
    {
        app.name(argv[0]);
        app.parse(args);
    }
    catch (const CLI::ParseError& e)
    {
        if (e.get_exit_code() == 0) // --help
            return app.exit(e);
        std::fprintf(stderr, "qvhost: %s\nRun with --help for more information.\n", e.what());
        return kUsage;
    }
    try
    {
        return action ? action(tail) : kUsage;
    }
    catch (const Stop& s)
    {
        return fail(s.status, s.message);
    }
    catch (const std::exception& e)
    {
        return fail(kFailed, e.what());
    }
}
