// Fork and exec with everything the child needs prepared before the fork: the parent may have
// threads, so the child calls only what is safe between fork and exec.
#include "window_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace wordmere::bench {

namespace fs = std::filesystem;

ProfileFolders ProfileFolders::under(const fs::path& root) {
    ProfileFolders p{root / "data", root / "config", root / "cache"};
    for (const auto& f : {p.data, p.config, p.cache})
        fs::create_directories(f);
    return p;
}

namespace {

// User plus system CPU of process `pid` in clock ticks, and its parent and name, from
// /proc/<pid>/stat; nullopt once it is gone.
struct ProcessStat {
    std::string name;
    pid_t parent = 0;
    std::uint64_t ticks = 0;
};
std::optional<ProcessStat> process_stat(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; fields 14 and 15 (utime, stime) count from the
    // state after its closing parenthesis (field 3).
    const auto open = stat.find('('), close = stat.rfind(')');
    if (stat.empty() || open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    ProcessStat out;
    out.name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::string state, skip;
    fields >> state >> out.parent;
    for (int field = 5; field < 14; ++field)
        fields >> skip;
    std::uint64_t utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return std::nullopt;
    out.ticks = utime + stime;
    return out;
}

}  // namespace

WindowProcess::WindowProcess(const fs::path& app, const ProfileFolders& profile, fs::path log,
                             const std::vector<std::string>& extra)
    : log_(std::move(log)) {
    // The caller's environment, with the profile's folders and the debug log in place of its own.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        const bool replaced =
            v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
            v.starts_with("XDG_CACHE_HOME=") || v.starts_with("G_MESSAGES_DEBUG=");
        if (!replaced) env.emplace_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + profile.data.string());
    env.push_back("XDG_CONFIG_HOME=" + profile.config.string());
    env.push_back("XDG_CACHE_HOME=" + profile.cache.string());
    env.push_back("G_MESSAGES_DEBUG=wordmere");
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = app.string();
    char* argv[] = {program.data(), nullptr};

    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot create " + log_.string());
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    // Set from both sides, so the group exists before either goes on.
    ::setpgid(pid_, pid_);
    ::close(out);
}

bool WindowProcess::running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

std::optional<std::uint64_t> WindowProcess::cpu_ticks() const {
    const auto stat = process_stat(std::to_string(pid_));
    if (!stat) return std::nullopt;
    return stat->ticks;
}

std::vector<pid_t> WindowProcess::web_processes() const {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = process_stat(name);
        // The kernel keeps 15 bytes of a name.
        if (stat && stat->parent == pid_ && stat->name.starts_with("WebKitWebProces")) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

std::uint64_t WindowProcess::web_cpu_ticks() const {
    std::uint64_t ticks = 0;
    for (const pid_t p : web_processes()) {
        if (const auto stat = process_stat(std::to_string(p))) ticks += stat->ticks;
    }
    return ticks;
}

std::uint64_t WindowProcess::log_size() const {
    std::error_code ec;
    const auto size = fs::file_size(log_, ec);
    return ec ? 0 : size;
}

std::vector<std::string> WindowProcess::log_lines(std::uint64_t from, std::uint64_t to) const {
    std::ifstream in(log_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(to > from ? to - from : 0, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void WindowProcess::stop() {
    if (pid_ <= 0) return;
    const auto group_gone = [this] { return ::kill(-pid_, 0) != 0 && errno == ESRCH; };
    const auto wait_for = [&](auto done) {
        for (int i = 0; i < 50 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    };
    ::kill(-pid_, SIGTERM);
    if (!wait_for([this] { return !running(); })) ::kill(-pid_, SIGKILL);
    if (!reaped_) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
    }
    // What the window started and left behind (web engine processes) goes too.
    if (!wait_for(group_gone)) {
        ::kill(-pid_, SIGKILL);
        wait_for(group_gone);
    }
    pid_ = -1;
}

}  // namespace wordmere::bench
