// What an idle window costs: the core process of the real window, its page up and settled, on a
// library of 1,000,000 headwords (20 dictionaries of 50,000), its CPU (user plus system, from
// /proc/<pid>/stat) over 60 s, as a share of one core. The reference is the same window on an
// empty profile. Each of the three rounds opens both windows at once on one X display and
// samples them over the same 60 s, so both see the same load (which of the two starts first
// alternates between rounds). A page is up once the first command is answered in its debug
// log; the settle time after that lets the start-up work (starter modules, the library's
// snapshot, the page's first queries) end before sampling. Printed beside the figures: the
// target (under 1 % for the large library), the debug log lines written while sampling, and
// the load (what `uptime` prints). After that, each round stops both windows' web processes
// (SIGSTOP) and samples the cores again as long: the same build with the page's polls stopped,
// the reference of what the polls cost.
//
// Without a display it runs itself again under xvfb-run, or says it is skipped. The window is
// build/release/app/wordmere-zuno beside this program (its starter modules beside it, as
// `make run` finds them), or the path in the first argument or WORDMERE_BENCH_APP.
// WORDMERE_BENCH_IDLE_SECONDS and WORDMERE_BENCH_SETTLE_SECONDS shorten the sampling and the
// settle time for a quick run; WORDMERE_BENCH_DICTIONARIES and WORDMERE_BENCH_HEADWORDS_EACH
// set another library.

#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "generated_library.hpp"
#include "three_runs.hpp"
#include "window_bench.hpp"
#include "window_process.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;

constexpr double kTargetPercent = 1.0;

// A debug line without its "(program:pid): wordmere-DEBUG: hh:mm:ss.mmm: " prefix, so that the
// same message from two processes or two moments counts once.
std::string message_of(const std::string& line) {
    const auto debug = line.find("-DEBUG: ");
    if (debug == std::string::npos) return line;
    const auto text = line.find(": ", debug + 8);
    return text == std::string::npos ? line : line.substr(text + 2);
}

struct Setup {
    fs::path app;
    double idle_seconds = 60;
    double settle_seconds = 30;
    std::size_t dictionaries = 20;
    std::size_t headwords_each = 50000;
    storage::testing::TempFolder root;
    bench::ProfileFolders empty;
    bench::ProfileFolders large;
};
// Global, so that its folder goes also when setup ends the program early.
std::unique_ptr<Setup> g_setup;

// One window's figures of one round.
struct Sampled {
    double percent = 0;      // of one core
    double cpu_seconds = 0;  // over the sampled window
    std::vector<std::string> log;
};
struct Round {
    Sampled large;
    Sampled empty;
    Sampled large_stopped;  // the web processes stopped: no poll arrives
    Sampled empty_stopped;
    std::string load_start;
    std::string load_end;
    double seconds = 0;
};
std::vector<Round> g_rounds;
bool g_failed = false;

// Sleeps `seconds`, unless interrupted or a window ends.
std::expected<void, std::string> idle(double seconds, bench::WindowProcess& a,
                                      bench::WindowProcess& b) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (bench::interrupted()) return std::unexpected("interrupted");
        if (!a.running())
            return std::unexpected("a window ended while idle:\n" + bench::log_tail(a));
        if (!b.running())
            return std::unexpected("a window ended while idle:\n" + bench::log_tail(b));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

std::expected<Round, std::string> run_round(bool large_first, int number) {
    const Setup& s = *g_setup;
    const fs::path logs = s.root.path() / ("round-" + std::to_string(number));
    fs::create_directories(logs);
    std::optional<bench::WindowProcess> large, empty;
    try {
        if (large_first) large.emplace(s.app, s.large, logs / "large.log");
        empty.emplace(s.app, s.empty, logs / "empty.log");
        if (!large_first) large.emplace(s.app, s.large, logs / "large.log");
    } catch (const std::exception& e) {
        return std::unexpected(std::string("start the window: ") + e.what());
    }
    if (auto up = bench::wait_for_page(*large, "the large library's", bench::interrupted); !up)
        return std::unexpected(up.error());
    if (auto up = bench::wait_for_page(*empty, "the empty profile's", bench::interrupted); !up)
        return std::unexpected(up.error());
    if (auto settled = idle(s.settle_seconds, *large, *empty); !settled) {
        return std::unexpected(settled.error());
    }

    Round round;
    round.load_start = bench::load_average();
    const auto large_log = large->log_size(), empty_log = empty->log_size();
    const auto large_ticks = large->cpu_ticks(), empty_ticks = empty->cpu_ticks();
    const auto start = Clock::now();
    if (auto sampled = idle(s.idle_seconds, *large, *empty); !sampled) {
        return std::unexpected(sampled.error());
    }
    const auto large_after = large->cpu_ticks(), empty_after = empty->cpu_ticks();
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.load_end = bench::load_average();
    if (!large_ticks || !empty_ticks || !large_after || !empty_after) {
        return std::unexpected("a window's /proc/<pid>/stat could not be read");
    }
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto figures = [&](std::uint64_t before, std::uint64_t after) {
        Sampled out;
        out.cpu_seconds = static_cast<double>(after - before) * tick;
        out.percent = 100.0 * out.cpu_seconds / round.seconds;
        return out;
    };
    round.large = figures(*large_ticks, *large_after);
    round.empty = figures(*empty_ticks, *empty_after);
    round.large.log = large->log_lines(large_log, large->log_size());
    round.empty.log = empty->log_lines(empty_log, empty->log_size());

    // The same windows with their pages stopped: what the cores cost with no poll arriving.
    std::vector<pid_t> stopped = large->web_processes();
    for (const pid_t p : empty->web_processes())
        stopped.push_back(p);
    if (stopped.empty()) return std::unexpected("no web process of the windows was found");
    for (const pid_t p : stopped)
        ::kill(p, SIGSTOP);
    const auto large_quiet = large->cpu_ticks(), empty_quiet = empty->cpu_ticks();
    const auto quiet_start = Clock::now();
    auto quiet = idle(s.idle_seconds, *large, *empty);
    const auto large_quiet_after = large->cpu_ticks(), empty_quiet_after = empty->cpu_ticks();
    const double quiet_seconds = std::chrono::duration<double>(Clock::now() - quiet_start).count();
    for (const pid_t p : stopped)
        ::kill(p, SIGCONT);
    if (!quiet) return std::unexpected(quiet.error());
    if (!large_quiet || !empty_quiet || !large_quiet_after || !empty_quiet_after) {
        return std::unexpected("a window's /proc/<pid>/stat could not be read");
    }
    const auto quiet_figures = [&](std::uint64_t before, std::uint64_t after) {
        Sampled out;
        out.cpu_seconds = static_cast<double>(after - before) * tick;
        out.percent = 100.0 * out.cpu_seconds / quiet_seconds;
        return out;
    };
    round.large_stopped = quiet_figures(*large_quiet, *large_quiet_after);
    round.empty_stopped = quiet_figures(*empty_quiet, *empty_quiet_after);
    return round;
}

void BM_IdleWindowLargeLibraryAgainstEmpty(benchmark::State& state) {
    if (g_failed) {
        state.SkipWithError("an earlier round failed");
        return;
    }
    for (auto _ : state) {
        const int number = static_cast<int>(g_rounds.size()) + 1;
        auto round = run_round(number % 2 == 1, number);
        if (!round) {
            g_failed = true;
            std::fprintf(stderr, "round %d failed: %s\n", number, round.error().c_str());
            state.SkipWithError("a round failed (see above)");
            break;
        }
        // The time of an iteration is the CPU the large library's core used while sampled.
        state.SetIterationTime(round->large.cpu_seconds);
        state.counters["core_pct"] = round->large.percent;
        state.counters["empty_core_pct"] = round->empty.percent;
        state.counters["stopped_core_pct"] = round->large_stopped.percent;
        if (round->empty.percent > 0) {
            state.counters["x_empty"] = round->large.percent / round->empty.percent;
        }
        state.counters["log_lines"] = static_cast<double>(round->large.log.size());
        state.counters["empty_log_lines"] = static_cast<double>(round->empty.log.size());
        g_rounds.push_back(std::move(*round));
    }
}

BENCHMARK(BM_IdleWindowLargeLibraryAgainstEmpty)
    ->Apply(bench::three_timed_runs)
    ->Unit(benchmark::kMillisecond);

void print_spread(const char* name, const std::vector<double>& values) {
    const auto s = bench::spread(values);
    std::printf("  %-28s min %.3f  median %.3f  max %.3f\n", name, s.min, s.median, s.max);
}

// The figures of all rounds, and what the logs said while sampled, message by message.
void print_summary() {
    if (g_rounds.empty()) return;
    const Setup& s = *g_setup;
    std::vector<double> large, empty, ratio, large_stopped, empty_stopped;
    for (const auto& r : g_rounds) {
        large.push_back(r.large.percent);
        empty.push_back(r.empty.percent);
        large_stopped.push_back(r.large_stopped.percent);
        empty_stopped.push_back(r.empty_stopped.percent);
        if (r.empty.percent > 0) ratio.push_back(r.large.percent / r.empty.percent);
    }
    std::printf(
        "\nIdle window, core process, %% of one core over %.0f s (%zu rounds, %.0f s "
        "settle):\n",
        s.idle_seconds, g_rounds.size(), s.settle_seconds);
    const std::string name = std::to_string(s.dictionaries * s.headwords_each) + " headwords";
    print_spread(name.c_str(), large);
    print_spread("empty profile (reference)", empty);
    if (!ratio.empty()) print_spread("ratio large / empty", ratio);
    if (const double e = bench::median(empty); e > 0) {
        std::printf("  ratio of the medians: %.2f\n", bench::median(large) / e);
    } else {
        std::printf("  ratio: none (the empty profile used no measurable CPU)\n");
    }
    print_spread((name + ", page stopped").c_str(), large_stopped);
    print_spread("empty profile, page stopped", empty_stopped);
    std::printf("  the page's polls cost (medians, large library): %.3f %% of one core\n",
                bench::median(large) - bench::median(large_stopped));
    const double worst = bench::max_of(large);
    std::printf("  target: under %.0f %% of one core: %s (max %.3f %%)\n", kTargetPercent,
                worst < kTargetPercent ? "met" : "NOT met", worst);
    for (std::size_t i = 0; i < g_rounds.size(); ++i) {
        const auto& r = g_rounds[i];
        std::printf(
            "  round %zu: %.1f s sampled; debug log lines: large %zu, empty %zu; at the "
            "start %s; at the end %s\n",
            i + 1, r.seconds, r.large.log.size(), r.empty.log.size(), r.load_start.c_str(),
            r.load_end.c_str());
    }
    for (const bool is_large : {true, false}) {
        std::map<std::string, std::size_t> messages;
        for (const auto& r : g_rounds) {
            for (const auto& line : (is_large ? r.large : r.empty).log)
                ++messages[message_of(line)];
        }
        std::printf("  debug log while sampled, %s (all rounds):%s\n",
                    is_large ? "large library" : "empty profile", messages.empty() ? " none" : "");
        for (const auto& [text, count] : messages) {
            std::printf("    %6zu x %s\n", count, text.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto app = bench::start_window_bench(argc, argv, "bench_window_idle");
    if (!app) return app.error();
    g_setup = std::make_unique<Setup>();
    Setup& s = *g_setup;
    s.app = *app;
    if (!fs::is_directory(s.app.parent_path() / "starter")) {
        std::fprintf(stderr,
                     "bench setup failed: no starter modules beside %s (build "
                     "starter_modules)\n",
                     s.app.c_str());
        return 1;
    }
    s.idle_seconds = bench::env_number("WORDMERE_BENCH_IDLE_SECONDS", s.idle_seconds);
    s.settle_seconds = bench::env_number("WORDMERE_BENCH_SETTLE_SECONDS", s.settle_seconds);
    s.dictionaries = static_cast<std::size_t>(bench::env_number("WORDMERE_BENCH_DICTIONARIES", 20));
    s.headwords_each =
        static_cast<std::size_t>(bench::env_number("WORDMERE_BENCH_HEADWORDS_EACH", 50000));
    s.empty = bench::ProfileFolders::under(s.root / "empty");
    s.large = bench::ProfileFolders::under(s.root / "large");

    bench::stop_on_signals();

    std::printf("window: %s\nprofiles: %s\n", s.app.c_str(), s.root.path().c_str());
    const fs::path profile = s.large.data / std::string(shell::kIdentifier) / "profile";
    fs::create_directories(profile.parent_path());
    bench::fill_generated_library(profile, s.dictionaries, s.headwords_each);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    const bool failed = g_failed || bench::interrupted();
    g_setup.reset();
    return failed ? 1 : 0;
}
