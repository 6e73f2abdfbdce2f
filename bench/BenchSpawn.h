// Running a program as a user runs it, for benchmarks that time whole commands (qvhost beside
// sox): no shell, standard output thrown away.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace qvbench
{

// Runs args[0] (a path, or a name searched in PATH) with args and waits for it: standard output
// thrown away, and standard error too when `quietErrors`. Its exit status, or -1 when it could not
// be started or ended by a signal; its peak resident memory in KiB into `peakKb` when given.
inline int runCommand(std::vector<std::string> args, bool quietErrors = false,
                      long* peakKb = nullptr)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    if (quietErrors)
        posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    rusage use{};
    if (posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ) == 0)
        wait4(pid, &status, 0, &use);
    if (peakKb)
        *peakKb = use.ru_maxrss;
    posix_spawn_file_actions_destroy(&io);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// runCommand of `program` with `args` (argv[0] is the program).
inline int runQuiet(const std::string& program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    return runCommand(std::move(args));
}

} // namespace qvbench
