/*
 * Keeps the path of the executable to restart into and replaces the current process with it. The
 * path is shared by the whole process and guarded by a mutex.
 */
#include "wordmere/update/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace wordmere::update {

namespace {

std::mutex& restart_mutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& restart_path() {
    // On Linux this link leads to the running image even after its file was replaced, so starting
    // a newly installed build needs set_restart_executable first.
    static std::filesystem::path p = "/proc/self/exe";
    return p;
}

}  // namespace

void set_restart_executable(std::filesystem::path path) {
    std::lock_guard lock(restart_mutex());
    restart_path() = std::move(path);
}

std::filesystem::path restart_executable() {
    std::lock_guard lock(restart_mutex());
    // The copy is made while the lock is held, so callers never share the guarded object.
    return restart_path();
}

void restart_process(char** argv) {
    const auto path = restart_executable();
    ::execv(path.c_str(), argv);
    // Reached only when execv failed. errno is saved at once because later calls may change it.
    const int error = errno;
    std::fprintf(stderr, "wordmere-zuno: restart of %s failed: %s\n", path.c_str(),
                 std::strerror(error));
    // _exit skips the normal stdio flush and exit handlers, so the message is flushed by hand.
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace wordmere::update
