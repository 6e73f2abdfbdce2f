// qvhost eval and formula: the pack's formula evaluator on the command line, and a sample
// filled from a formula.

#include "Evaluator.h"
#include "FormulaFill.h"
#include "WavFile32.h"
#include "cli.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qvcli
{

namespace
{

// A --var value: decimal, read the same whatever the locale, and rounded to the nearest float as
// the other number options are (3.5e38 is beyond the largest float and becomes inf). Throws Stop
// with the reason it cannot be read.
float readVarValue(const std::string& option, const std::string& text)
{
    // from_chars takes neither a leading space nor a plus sign, so "+1" is refused while "-1" and
    // "1e3" are read.
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    // Tested before the general check below, since a number such as 1e999 is well formed and
    // deserves a message about its size, not about how to write it.
    if (r.ec == std::errc::result_out_of_range)
        throw Stop{kUsage, option + ": " + text + " is too large or too small to read as a number"};
    // Comparing r.ptr with end refuses trailing characters: "1.5x" parses as 1.5 but stops one
    // character short of the end.
    if (text.empty() || r.ec != std::errc() || r.ptr != end)
        throw Stop{kUsage, option + ": write NAME=VALUE with a decimal number"};
    return static_cast<float>(v);
}

// NAME=VALUE pairs of --var into the evaluator, names lower-cased as the evaluator reads them.
void setVariables(Evaluator& ev, const std::vector<std::string>& vars)
{
    for (const std::string& v : vars)
    {
        // The split is at the first '=', so "k=1=2" gives the name k and the text "1=2", which
        // readVarValue then refuses. An empty name is refused here, an empty value there.
        const size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Stop{kUsage, "--var " + v + ": write NAME=VALUE with a decimal number"};
        const float value = readVarValue("--var " + v, v.substr(eq + 1));
        std::string name = v.substr(0, eq);
        // The cast to unsigned char is needed because tolower has undefined behaviour for a
        // negative char, which a non-ASCII byte can be.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!ev.SetValue(name.c_str(), value))
            throw Stop{kUsage, "--var " + v + ": no free variable slot"};
    }
}

} // namespace

void addEval(CLI::App& app, Action& action)
{
    auto* cmd =
        app.add_subcommand("eval", "Evaluate expressions with the pack's formula evaluator");
    // Shared ownership, because CLI11 fills these vectors during parsing and the action reads them
    // later, both after this function has returned.
    auto vars = std::make_shared<std::vector<std::string>>();
    auto exprs = std::make_shared<std::vector<std::string>>();
    // Each --var takes exactly one value, so the expression following it is not swallowed as
    // another pair; TakeAll keeps the pairs of repeated options.
    cmd->add_option("--var", *vars, "Set a variable first: NAME=VALUE (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_option(
        "EXPR", *exprs,
        "Expressions, evaluated in order on one evaluator (after -- if one begins with -)");
    // Parsing only stores the action; main runs it afterwards with the words that followed "--",
    // so a Stop thrown inside reaches main's handler.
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
                    // Fresh for each expression, so a result left over from the previous one
                    // cannot be printed again.
                    float value = 0.0f;
                    int assigned = 0;
                    const int code = ev.Evaluate(all[i].c_str(), &value, &assigned);
                    // Copying the bytes reads the float's bit pattern without breaking the
                    // aliasing rules: 1.0 prints as 0x3F800000.
                    uint32_t bits;
                    std::memcpy(&bits, &value, 4);
                    // Nine significant digits are enough to recover any finite float exactly. An
                    // evaluation code is only printed: it neither stops the loop nor changes the
                    // exit status.
                    std::printf("%scode: %d\nvalue: %.9g\nbits: 0x%08X\nassigned: %d\n",
                                i ? "\n" : "", code, static_cast<double>(value), bits, assigned);
                }
                return 0;
            };
        });
}

namespace
{

struct FormulaOptions
{
    int length = 0;
    std::string out;
    float a = 0.0f, b = 0.0f;
    std::vector<std::string> vars;
    int rate = 48000;
    std::string formula;
};

// Every check and the fill itself come before saveFile, so a refused length or formula leaves an
// existing output file untouched.
int formula(const FormulaOptions& o)
{
    // The GUI formula module's rule: a length below 10 gives the empty sample.
    if (o.length < 10)
        return fail(kFailed, "--length " + std::to_string(o.length) +
                                 ": below 10 the formula gives the empty sample; nothing written");
    if (o.formula.size() > static_cast<size_t>(Evaluator::kMaxExpression))
        return fail(kFailed, "the formula has " + std::to_string(o.formula.size()) +
                                 " characters, more than the evaluator takes (" +
                                 std::to_string(Evaluator::kMaxExpression) + "); nothing written");
    Evaluator ev;
    setVariables(ev, o.vars);
    // Set after the --var pairs, so for the names a and b these values come last, even when they
    // are the defaults of 0.
    ev.SetValue("a", o.a);
    ev.SetValue("b", o.b);
    std::vector<float> sample;
    const int code = qv::fillFormulaSample(ev, o.formula, o.length, sample);
    if (code != 0)
        return fail(kFailed, "the formula fails at x = 0 (code " + std::to_string(code) +
                                 "); nothing written");
    qv::WavFile32 wav;
    // The frame count is taken from the filled sample, not from the requested length.
    wav.setChannel(0, static_cast<int>(sample.size()), sample.data());
    wav.sampleRate = o.rate;
    if (!wav.saveFile(o.out, 32))
        return fail(kFailed, o.out + ": cannot write: " + qv::wavErrorText(wav.lastError()));
    std::printf("%s\n", o.out.c_str());
    return 0;
}

} // namespace

void addFormula(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "formula", "Fill a sample from a formula in x and write it as a 32-bit float WAV");
    auto o = std::make_shared<FormulaOptions>();
    // The range admits 0 to 9 so that formula() can refuse them with its own explanation. The
    // upper limit, 67108864 frames, is 256 MiB of floats.
    cmd->add_option("--length", o->length, "Sample length in frames, 10 or more")
        ->required()
        ->check(CLI::Range(0, 1 << 26));
    cmd->add_option("-o,--output", o->out, "WAV file to write")->required();
    cmd->add_option("--a", o->a, "Value of the variable a (default 0)");
    cmd->add_option("--b", o->b, "Value of the variable b (default 0)");
    cmd->add_option("--var", o->vars, "Set a variable first: NAME=VALUE (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The rate only goes into the file; the fill never receives it, so it does not change the
    // sample values.
    cmd->add_option("--rate", o->rate, "Sample rate written in the file (default 48000)")
        ->check(CLI::Range(1, INT32_MAX));
    // Not marked required, since the formula may come after "--", where CLI11 does not see it; the
    // action checks the count.
    cmd->add_option("EXPR", o->formula, "The formula (after -- if it begins with -)");
    cmd->callback(
        [&action, o]
        {
            action = [o](const std::vector<std::string>& tail)
            {
                FormulaOptions f = *o;
                // Counts both sources: EXPR plus one word after "--" makes 2 and is refused, as is
                // 0. An empty EXPR counts as not given.
                if (tail.size() + (f.formula.empty() ? 0 : 1) != 1)
                    return fail(kUsage, "formula: give exactly one formula");
                if (!tail.empty())
                    f.formula = tail[0];
                return formula(f);
            };
        });
}

} // namespace qvcli
