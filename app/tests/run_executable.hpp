#pragma once

// The executable run in a child process the way a user's shell runs it: its standard error read
// to the end, its exit status as the shell reports it (1000 + the signal for a child a signal
// ended), so that the executable's tests assert what the user sees.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace wordmere::app_testing {

struct Outcome {
    int status = -1;  // -1: the child could not be started
    std::string err;
};

// This process's environment without the variables named in `dropped`, then `added`.
inline std::vector<std::string> environment_without(std::initializer_list<std::string_view> dropped,
                                                    std::vector<std::string> added) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        bool keep = true;
        for (const std::string_view name : dropped)
            keep = keep && !(v.starts_with(name) && v.substr(name.size()).starts_with('='));
        if (keep) env.emplace_back(v);
    }
    env.insert(env.end(), std::make_move_iterator(added.begin()),
               std::make_move_iterator(added.end()));
    return env;
}

// The executable under test with `args`, in `env` (this process's environment by default).
inline Outcome run_executable(std::vector<std::string> args,
                              std::vector<std::string> env = environment_without({}, {})) {
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), WORDMERE_ZUNO_EXE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Outcome out;
    if (rc != 0) {
        close(fds[0]);
        return out;
    }
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return out;
}

}  // namespace wordmere::app_testing
