#pragma once

// This test program started again in a child, so that the confinement's tests also run as they
// would on another machine: as an ordinary user (root's child drops to nobody before it starts)
// and with the runs' namespaces turned off, the fallback an older kernel or a used-up namespace
// quota leaves. The child's exit status is the verdict.

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace wordmere::worker::test {

// Set in the child: a test that starts children of its own does not start them again.
inline constexpr const char* kRerunVariable = "WORDMERE_TEST_RERUN";
// "off" in a child whose runs go without their namespaces.
inline constexpr const char* kNamespacesVariable = "WORDMERE_TEST_RUN_NAMESPACES";
// The child's status when it could not become the ordinary user.
inline constexpr int kCannotDropPrivileges = 77;

inline bool in_rerun() {
    return std::getenv(kRerunVariable) != nullptr;
}

struct RerunResult {
    int status = 127;    // the exit status, 128 + the signal that ended it
    std::string output;  // its standard output and error
};

// Runs the tests `filter` selects in a child.
inline RerunResult rerun_self(const std::string& filter, bool as_ordinary_user,
                              bool without_namespaces) {
    RerunResult result;
    const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (self < 0) return result;
    // Its output into a file of no name, which the ordinary user writes through the descriptor.
    const int out = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(self);
        return result;
    }
    std::vector<std::string> strings = {"rerun", "--gtest_filter=" + filter};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kRerunVariable) + "=1");
    if (without_namespaces) env.push_back(std::string(kNamespacesVariable) + "=off");
    std::vector<char*> argv, envp;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (as_ordinary_user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(kCannotDropPrivileges);
        }
        ::fexecve(self, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(self);
    if (child > 0) {
        int status = 0;
        pid_t r = 0;
        while ((r = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r > 0) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    char buf[65536];
    for (ssize_t n;
         (n = ::pread(out, buf, sizeof buf, static_cast<off_t>(result.output.size()))) > 0;)
        result.output.append(buf, static_cast<std::size_t>(n));
    ::close(out);
    return result;
}

}  // namespace wordmere::worker::test
