#include "engine_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wordmere::gtk {

namespace {

// The first line of a small file under /proc, or none.
std::optional<std::string> read_line(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char buffer[512];
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    return std::string(text.substr(0, text.find('\n')));
}

// The parent of `pid` from /proc/<pid>/stat: the field after the state, which follows the last
// ")" (the command name may hold any character).
std::optional<pid_t> parent_of(std::string_view pid) {
    const auto stat = read_line("/proc/" + std::string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 4 >= stat->size()) return std::nullopt;
    const std::string_view rest = std::string_view(*stat).substr(close + 4);  // ") S "
    pid_t parent = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), parent).ec != std::errc{})
        return std::nullopt;
    return parent;
}

bool is_engine_helper(std::string_view pid) {
    // The helpers are WebKitNetworkProcess, WebKitWebProcess and WebKitGPUProcess; the kernel
    // keeps the first 15 bytes of the name.
    const auto name = read_line("/proc/" + std::string(pid) + "/comm");
    return name && name->starts_with("WebKit");
}

}  // namespace

std::vector<base::UniqueFd> engine_helper_processes() {
    std::vector<base::UniqueFd> found;
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed.ec != std::errc{} || parsed.ptr != name.data() + name.size()) continue;
        if (parent_of(name) != self || !is_engine_helper(name)) continue;
        // By its number: glibc's declaration of pidfd_open is not usable from C++.
        base::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        // Still our child after the open: the descriptor names that helper, not a newcomer
        // under a number freed meanwhile.
        if (process && parent_of(name) == self) found.push_back(std::move(process));
    }
    return found;
}

bool run_until_ended(std::vector<base::UniqueFd> processes, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!processes.empty()) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::vector<pollfd> waits;
        for (const auto& p : processes)
            waits.push_back({p.get(), POLLIN, 0});
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Short rounds: the main loop has the engine's own part of the ending to run.
        const int ready = ::poll(waits.data(), waits.size(),
                                 static_cast<int>(std::min<long long>(left.count(), 10)));
        if (ready < 0 && errno != EINTR) return false;
        for (std::size_t i = waits.size(); i-- > 0;) {
            if (waits[i].revents != 0) processes.erase(processes.begin() + static_cast<long>(i));
        }
    }
    return true;
}

}  // namespace wordmere::gtk
