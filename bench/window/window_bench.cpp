// Plumbing of the window benchmarks: the display, the executable, the page's start and the load.
#include "window_bench.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

namespace wordmere::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// The timeout message in wait_for_page() spells this length out in words, so the two change
// together.
constexpr auto kPageTimeout = std::chrono::minutes(5);

// A signal handler may portably write this type. The handler does nothing else, and the waiting
// loops poll the flag through interrupted().
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void on_interrupt(int) {
    g_interrupted = 1;
}
}  // namespace

// Unset and empty both give the fallback; text that does not begin with a number makes stod throw.
double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::stod(v) : fallback;
}

// Once installed, these signals no longer end the process by themselves, so a long wait has to
// poll interrupted() to stop early.
void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

bool interrupted() {
    return g_interrupted != 0;
}

// The error is the exit code for main: 0 when skipped for want of a display, 1 for a bad argument
// or executable.
std::expected<fs::path, int> start_window_bench(int& argc, char** argv, const char* program) {
    // Before the library takes its flags out, so that xvfb-run gets them all.
    if (!have_display(argc, argv)) {
        std::printf("%s skipped: no X display (DISPLAY is unset and there is no xvfb-run)\n",
                    program);
        return std::unexpected(0);
    }
    benchmark::Initialize(&argc, argv);
    const char* argument = nullptr;
    // The library has removed its own flags by now, so a lone argument without a dash is the
    // window's path. Lowering argc to 1 hides it from the check for unrecognized arguments.
    if (argc == 2 && argv[1][0] != '-') {
        argument = argv[1];
        argc = 1;
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return std::unexpected(1);
    fs::path app = find_app(argument);
    if (::access(app.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench setup failed: no window executable at %s\n", app.c_str());
        return std::unexpected(1);
    }
    return app;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average: " + one + ", " + five + ", " + fifteen;
}

std::string log_tail(const WindowProcess& w) {
    const auto size = w.log_size();
    // A log of size 5000 is read from 3000; one of 2000 or less is read from 0, so the start never
    // falls below zero.
    const auto lines = w.log_lines(size > 2000 ? size - 2000 : 0, size);
    std::string out;
    for (const auto& l : lines)
        out += "    " + l + "\n";
    return out;
}

// Until the first command is answered in the window's log.
std::expected<void, std::string> wait_for_page(WindowProcess& w, const char* name,
                                               const std::function<bool()>& interrupted) {
    const auto deadline = Clock::now() + kPageTimeout;
    while (Clock::now() < deadline) {
        if (interrupted()) return std::unexpected("interrupted");
        if (!w.running()) {
            return std::unexpected(std::string(name) + " window ended before its page was up:\n" +
                                   log_tail(w));
        }
        // The whole log is read again on each pass, so a line only half written at one poll is
        // still matched at a later one.
        for (const auto& line : w.log_lines(0, w.log_size())) {
            if (line.find(": command ") != std::string::npos && line.ends_with(" answered")) {
                return {};
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::unexpected(std::string(name) + " window: no command answered in five minutes:\n" +
                           log_tail(w));
}

// Returns true with a display and false without xvfb-run; otherwise the process is replaced and
// starts again from main, now with the DISPLAY that xvfb-run sets.
bool have_display(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return true;
    std::string xvfb_run;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty() && xvfb_run.empty()) {
        const auto colon = dirs.find(':');
        // Without a colon, substr takes all that is left: /usr/bin:/bin tries /usr/bin/xvfb-run,
        // then /bin/xvfb-run, then dirs is empty and the loop ends.
        const fs::path candidate = fs::path(dirs.substr(0, colon)) / "xvfb-run";
        if (::access(candidate.c_str(), X_OK) == 0) xvfb_run = candidate.string();
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    if (xvfb_run.empty()) return false;
    std::error_code ec;
    // The link gives an absolute path, whereas argv[0] may be a bare name that was found through
    // PATH.
    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) self = argv[0];
    // The screen setting stays one argument because -s hands its single value on to the server.
    std::vector<std::string> args = {xvfb_run, "-a", "-s", "-screen 0 1400x900x24", self};
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::vector<char*> argp;
    // These pointers lead into the strings of args, which must stay unchanged until execv.
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    // execv discards unflushed stdio buffers along with the old process image.
    std::fflush(stdout);
    ::execv(xvfb_run.c_str(), argp.data());
    // Reached only when execv failed, since on success it does not return.
    std::perror("xvfb-run");
    std::exit(1);
}

// The window's executable: the argument, WORDMERE_BENCH_APP, or the one of this build.
fs::path find_app(const char* argument) {
    if (argument != nullptr) return argument;
    if (const char* v = std::getenv("WORDMERE_BENCH_APP"); v != nullptr && *v != '\0') return v;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // A program at build/release/bench/x gives build/release/app/wordmere-zuno.
    return self.parent_path().parent_path() / "app" / "wordmere-zuno";
}

}  // namespace wordmere::bench
