// qvhost: the command-line front end of the reference host (docs/qvhost.md).
//
// main only gathers the subcommands (cli.h), splits off what follows "--", parses and runs the
// chosen one. A new subcommand is one file with its add* function, listed in cli.h and below.

#include "Suggest.h"
#include "cli.h"

#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace qvcli;

namespace
{

bool isNumber(const char* text)
{
    double v = 0.0;
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(*text == '+' ? text + 1 : text, end, v);
    return r.ec == std::errc() && r.ptr == end;
}

// The option names of `cmd` as written on the command line ("--bits", "-o").
std::vector<std::string> optionNames(const CLI::App& cmd)
{
    std::vector<std::string> names;
    for (const CLI::Option* o : cmd.get_options())
    {
        for (const std::string& n : o->get_lnames())
            names.push_back("--" + n);
        for (const std::string& n : o->get_snames())
            names.push_back("-" + n);
    }
    return names;
}

// The first word before "--" that is neither a subcommand where one is expected nor an option of
// the subcommand chosen (or of qvhost itself before it), as a message that names it and the
// nearest known word; empty when every word is known. Values of options are skipped, and so is
// anything that reads as a number (a negative value).
std::string unknownWord(const CLI::App& app, int argc, char** argv)
{
    const CLI::App* cmd = &app;
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word == "--")
            break;
        if (word.size() < 2 || word[0] != '-' || isNumber(argv[i]))
        {
            if (cmd != &app)
                continue; // an operand of the subcommand
            const auto known =
                app.get_subcommands([&](const CLI::App* s) { return s->check_name(word); });
            if (known.empty())
            {
                std::vector<std::string> names;
                for (const CLI::App* s : app.get_subcommands({}))
                    names.push_back(s->get_name());
                return "unknown subcommand \"" + word + "\"" + qvh::didYouMean(word, names);
            }
            cmd = known.front();
            continue;
        }
        const std::string name = word.substr(0, word.find('='));
        const CLI::Option* o = cmd->get_option_no_throw(name);
        if (!o && word[1] != '-' && word.size() > 2)
        {
            // "-ofile": a short option with its value joined to it.
            const CLI::Option* s = cmd->get_option_no_throw(word.substr(0, 2));
            if (s && s->get_type_size_max() > 0)
                continue;
        }
        if (!o)
            return name + ": " +
                   (cmd == &app ? std::string("not an option of qvhost")
                                : "not an option of " + cmd->get_name()) +
                   qvh::didYouMean(name, optionNames(*cmd));
        if (o->get_type_size_max() > 0 && name.size() == word.size())
            ++i; // its value, whatever it looks like
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    // Modules hand menu texts over in the C library's multibyte encoding, which this host takes
    // as UTF-8: only the character type follows, numbers are still written the C way.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "");
    // Help names the program as users call it, not by the path it was started from.
    CLI::App app{"qvhost: the reference host of the QV Sample Modules", "qvhost"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "qvhost " QV_VERSION, "Print the version and exit");
    Action action;
    for (auto add : {addList, addDescribe, addRun, addValidate, addInfo, addConvert, addPlot,
                     addResample, addEval, addFormula, addDemo})
        add(app, action);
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
    // CLI11 would call an unknown word "A subcommand is required", and a misspelt option would
    // often be hidden behind a required one ("--bits is required" for "--bit"): name the word
    // that was not understood, and the nearest known one, before parsing.
    if (const std::string problem = unknownWord(app, argc, argv); !problem.empty())
    {
        std::fprintf(stderr, "qvhost: %s\nRun with --help for more information.\n",
                     problem.c_str());
        return kUsage;
    }
    // A write beyond the file-size limit (RLIMIT_FSIZE) then fails with EFBIG, which the writers
    // report and clean up after, instead of killing the process half-way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    try
    {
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
