// Running a program as a user runs it, for benchmarks that time whole commands (qvhost beside
// sox): no shell, standard output thrown away.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace qvbench
{

// Runs `program` with `args` (argv[0] is the program) and waits for it; its exit status, or -1
// when it could not be started or ended by a signal.
inline int runQuiet(const std::string& program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, program.c_str(), &io, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&io);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qvbench
