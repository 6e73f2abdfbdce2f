// What every subcommand of qvhost shares: how it is added, how it fails, and how it finds the
// bundle and the module descriptions.
//
// A subcommand is one add* function (see Subcommands below) that declares its options on the
// parser and, when chosen, sets the Action to run. Exit status: 0 success, 1 the work failed
// (faults, an unreadable or unwritable file, a validation problem), 2 a usage error, a bad patch
// or a setup that cannot run. Errors are one line on standard error, starting "qvhost: ".
#pragma once

#include "Bundle.h"
#include "Descriptions.h"
#include "Engine.h"
#include "Patch.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvcli
{

// What a subcommand does, given the arguments after "--" (only eval and formula take any; CLI11
// hands "--" back to the parent once a positional is satisfied, so main splits them off itself).
using Action = std::function<int(const std::vector<std::string>& tail)>;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Prints "qvhost: MESSAGE" on standard error and returns `status`.
int fail(int status, const std::string& message);

// An action that takes nothing after "--".
Action plain(std::function<int()> f);

// A setup problem that ends the command with its message and status (caught in main).
struct Stop
{
    int status;
    std::string message;
};

// A number of milliseconds from 0 to `max` (HUGE_VAL: infinity included), read the same in every
// locale; anything else is refused naming the range ("from 0 to 1000000").
CLI::Validator milliseconds(double max);

// --bundle and --descriptions, and what they load (Stop with kUsage when they cannot be used).
struct HostOptions
{
    std::string bundle;
    std::string descriptions;
};
void addHostOptions(CLI::App* cmd, HostOptions& o, bool bundle);
qvh::Descriptions loadDescriptions(const HostOptions& o);
std::unique_ptr<qvh::Bundle> loadBundle(const HostOptions& o);

// Prints a run's notes, errors and the engine's faults on standard error, one line each behind
// "qvhost: "; true when there were neither errors nor faults.
bool reportRunProblems(const qvh::RunResult& result, const qvh::Engine& engine);

// The subcommands, in the order --help lists them. Each lives in its own file.
void addList(CLI::App& app, Action& action);     // modules.cpp
void addDescribe(CLI::App& app, Action& action); // modules.cpp
void addRun(CLI::App& app, Action& action);      // run.cpp
void addValidate(CLI::App& app, Action& action); // validate.cpp
void addInfo(CLI::App& app, Action& action);     // wav.cpp
void addConvert(CLI::App& app, Action& action);  // wav.cpp
void addPlot(CLI::App& app, Action& action);     // plot.cpp
void addResample(CLI::App& app, Action& action); // resample.cpp
void addEval(CLI::App& app, Action& action);     // formula.cpp
void addFormula(CLI::App& app, Action& action);  // formula.cpp
void addDemo(CLI::App& app, Action& action);     // demo.cpp

} // namespace qvcli
