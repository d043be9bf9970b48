#pragma once

// One start of the real window for a benchmark: the executable in a process group of its own on
// a given profile, its debug log in a file, its CPU read from /proc, and stopped with everything
// it started (the web engine's processes are in its group; the workers die with it).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wordmere::bench {

// The three folders a profile lives in: the application data, configuration and cache folders.
struct ProfileFolders {
    std::filesystem::path data;
    std::filesystem::path config;
    std::filesystem::path cache;

    // data/, config/ and cache/ under `root`, created.
    static ProfileFolders under(const std::filesystem::path& root);
};

class WindowProcess {
  public:
    // Starts `app` on `profile` with G_MESSAGES_DEBUG=wordmere, its output in `log`; `extra`
    // ("NAME=value") is added to its environment.
    WindowProcess(const std::filesystem::path& app, const ProfileFolders& profile,
                  std::filesystem::path log, const std::vector<std::string>& extra = {});
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;
    ~WindowProcess() { stop(); }

    pid_t pid() const { return pid_; }
    // Whether the process still runs (and has not been reaped).
    bool running();
    // User plus system CPU of the window's own process, in clock ticks; nullopt once it is gone.
    std::optional<std::uint64_t> cpu_ticks() const;
    // The web engine's processes this window started (its children of that name).
    std::vector<pid_t> web_processes() const;
    // User plus system CPU of those processes, in clock ticks.
    std::uint64_t web_cpu_ticks() const;

    // The log's size so far, and its whole lines from byte `from` to byte `to`.
    std::uint64_t log_size() const;
    std::vector<std::string> log_lines(std::uint64_t from, std::uint64_t to) const;
    const std::filesystem::path& log() const { return log_; }

    // SIGTERM to the group, SIGKILL after five seconds, then reaped; idempotent.
    void stop();

  private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace wordmere::bench
