#pragma once

// A process of a run as the test worker names it: its PID namespace and its pid there
// ("pid:[4026531836] 1234"). A confined worker lives in a PID namespace of its run with a /proc
// of its own, where the test's pids mean nothing; the test finds it again through the system's
// /proc, by the namespace and the pid the namespace gives it (the last of "NSpid:").

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::worker::test {

// A file of /proc read whole, or what was read of it before its process went: a process reaped
// between finding it and reading it fails the read with ESRCH, which a file stream throws on.
inline std::string read_proc_file(const std::string& path) {
    std::string out;
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

inline std::string read_link(const std::string& path) {
    char buf[64];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The live or unreaped process of that name, by its pid here; -1 when there is none.
inline pid_t find_process(const std::string& name) {
    std::istringstream in(name);
    std::string ns;
    pid_t pid = -1;
    if (!(in >> ns >> pid)) return -1;
    if (ns == read_link("/proc/self/ns/pid")) return ::kill(pid, 0) == 0 ? pid : -1;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (const dirent* e = ::readdir(proc)) {
        const std::string entry = e->d_name;
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_link("/proc/" + entry + "/ns/pid") != ns) continue;
        std::istringstream status(read_proc_file("/proc/" + entry + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("NSpid:")) continue;
            const auto last = line.find_last_of(" \t");
            if (std::atol(line.c_str() + last + 1) == pid) found = std::atoi(entry.c_str());
        }
        if (found > 0) break;
    }
    ::closedir(proc);
    return found;
}

// Whether the named process is gone (a zombie that its new parent has not reaped yet counts as
// gone), waiting a moment for the reaping.
inline bool process_gone(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
        const pid_t pid = find_process(name);
        if (pid < 0) return true;
        const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace wordmere::worker::test
