// qvhost: the command-line front end of the reference host (docs/qvhost.md).
//
// main only gathers the subcommands (cli.h), splits off what follows "--", parses and runs the
// chosen one. A new subcommand is one file with its add* function, listed in cli.h and below.

#include "cli.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace qvcli;

int main(int argc, char** argv)
{
    // Modules hand menu texts over in the C library's multibyte encoding, which this host takes
    // as UTF-8: only the character type follows, numbers are still written the C way.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "");
    CLI::App app{"qvhost: the reference host of the QV Sample Modules"};
    app.require_subcommand(1);
    Action action;
    for (auto add : {addList, addDescribe, addRun, addValidate, addInfo, addConvert, addPlot,
                     addResample, addEval, addFormula, addDemo, addServe})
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
    // CLI11 would call an unknown word "A subcommand is required"; say what is wrong instead.
    if (argc > 1 && argv[1][0] != '-')
    {
        const std::string word = argv[1];
        const auto known =
            app.get_subcommands([&](const CLI::App* s) { return s->check_name(word); });
        if (known.empty())
        {
            std::fprintf(stderr,
                         "qvhost: unknown subcommand \"%s\"\nRun with --help for the list.\n",
                         word.c_str());
            return kUsage;
        }
    }
    // A write beyond the file-size limit (RLIMIT_FSIZE) then fails with EFBIG, which the writers
    // report and clean up after, instead of killing the process half-way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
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
