// What the idle window costs after the user has looked at every page (the Dictionaries, the
// groups where there are any, the Converter, the settings) and come back Home, against the same
// window that never left Home: the core process and the web engine's
// processes, their CPU (user plus system, from /proc) over 30 s, as a share of one core. Both
// windows run on empty profiles at once on one display, so both see the same load; the page is
// driven through the web engine's inspector, which both windows have open and closed alike.
// Printed beside them: the Converter page itself while shown (its drop zone's animation) and the
// load. Three rounds.
//
// Without a display it runs itself again under xvfb-run, or says it is skipped. The window is
// build/release/app/wordmere-zuno beside this program, or the path in the first argument or
// WORDMERE_BENCH_APP. WORDMERE_BENCH_IDLE_SECONDS and WORDMERE_BENCH_SETTLE_SECONDS shorten the
// sampling and the settle time.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "page_inspector.hpp"
#include "three_runs.hpp"
#include "window_bench.hpp"
#include "window_process.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;

constexpr double kConverterSeconds = 10;

struct Setup {
    fs::path app;
    double idle_seconds = 30;
    double settle_seconds = 20;
    storage::testing::TempFolder root;
};
std::unique_ptr<Setup> g_setup;

// CPU of one window over a span, as a share of one core.
struct Share {
    double core = 0;
    double web = 0;
};
struct Round {
    Share never;      // Home only
    Share visited;    // Home after the Converter
    Share converter;  // the Converter page while shown
    std::string load;
};
std::vector<Round> g_rounds;
bool g_failed = false;

// A window with its inspector's port.
struct Started {
    std::uint16_t port = 0;
    std::optional<bench::WindowProcess> window;
};

// Samples `windows` over `seconds`: each one's share of a core, core and web engine apart.
std::expected<std::vector<Share>, std::string> sample(std::vector<bench::WindowProcess*> windows,
                                                      double seconds) {
    struct Ticks {
        std::uint64_t core = 0, web = 0;
    };
    const auto read = [&]() -> std::optional<std::vector<Ticks>> {
        std::vector<Ticks> out;
        for (auto* w : windows) {
            const auto core = w->cpu_ticks();
            if (!core) return std::nullopt;
            out.push_back({*core, w->web_cpu_ticks()});
        }
        return out;
    };
    const auto before = read();
    const auto start = Clock::now();
    for (const auto end = start + std::chrono::duration<double>(seconds); Clock::now() < end;) {
        if (bench::interrupted()) return std::unexpected("interrupted");
        for (auto* w : windows) {
            if (!w->running()) return std::unexpected("a window ended:\n" + bench::log_tail(*w));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto after = read();
    if (!before || !after) return std::unexpected("a window's /proc/<pid>/stat could not be read");
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::vector<Share> out;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        out.push_back(
            {100.0 * static_cast<double>((*after)[i].core - (*before)[i].core) * tick / elapsed,
             100.0 * static_cast<double>((*after)[i].web - (*before)[i].web) * tick / elapsed});
    }
    return out;
}

// Clicks the rail's button of `page` and waits until it shows pressed; a page whose button is
// disabled (the groups of an empty library) is passed by.
std::expected<void, std::string> go(bench::PageInspector& inspector, const std::string& page) {
    const std::string button = "document.querySelector('button[data-icon=\"" + page + "\"]')";
    const auto disabled = inspector.evaluate(button + ".disabled");
    if (!disabled) return std::unexpected("find " + page + ": " + disabled.error());
    if (*disabled == "true") return {};
    if (auto clicked = inspector.evaluate(button + ".click()"); !clicked) {
        return std::unexpected("click " + page + ": " + clicked.error());
    }
    for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        const auto pressed = inspector.evaluate(button + ".getAttribute('aria-pressed')");
        if (!pressed) return std::unexpected(pressed.error());
        if (*pressed == "\"true\"") return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::unexpected("the " + page + " button never showed pressed");
}

std::expected<Round, std::string> run_round(int number) {
    const Setup& s = *g_setup;
    const fs::path folder = s.root.path() / ("round-" + std::to_string(number));
    Started never, visited;
    try {
        for (auto* w : {&never, &visited}) {
            const std::string name = w == &never ? "never" : "visited";
            w->port = bench::free_port();
            w->window.emplace(s.app, bench::ProfileFolders::under(folder / name),
                              folder / (name + ".log"),
                              std::vector<std::string>{"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" +
                                                       std::to_string(w->port)});
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string("start the window: ") + e.what());
    }
    for (auto* w : {&never, &visited}) {
        if (auto up = bench::wait_for_page(*w->window, "a", bench::interrupted); !up) {
            return std::unexpected(up.error());
        }
    }
    if (auto settled = sample({&*never.window, &*visited.window}, s.settle_seconds); !settled) {
        return std::unexpected(settled.error());
    }

    Round round;
    {
        auto never_page = bench::PageInspector::connect(never.port, 60);
        auto visited_page = bench::PageInspector::connect(visited.port, 60);
        if (!never_page) return std::unexpected(never_page.error());
        if (!visited_page) return std::unexpected(visited_page.error());
        if (auto home = go(*never_page, "home"); !home) return std::unexpected(home.error());
        for (const char* page : {"dictionaries", "groups", "converter", "settings", "home"}) {
            if (auto shown = go(*visited_page, page); !shown) {
                return std::unexpected(shown.error());
            }
            if (std::string_view(page) == "converter") {
                auto converter = sample({&*visited.window}, kConverterSeconds);
                if (!converter) return std::unexpected(converter.error());
                round.converter = converter->front();
            } else {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
    }
    // The page's slide back ends before sampling.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    round.load = bench::load_average();
    auto idle = sample({&*never.window, &*visited.window}, s.idle_seconds);
    if (!idle) return std::unexpected(idle.error());
    round.never = (*idle)[0];
    round.visited = (*idle)[1];
    return round;
}

void BM_IdleHomeAfterConverterAgainstNeverLeft(benchmark::State& state) {
    if (g_failed) {
        state.SkipWithError("an earlier round failed");
        return;
    }
    for (auto _ : state) {
        const int number = static_cast<int>(g_rounds.size()) + 1;
        auto round = run_round(number);
        if (!round) {
            g_failed = true;
            std::fprintf(stderr, "round %d failed: %s\n", number, round.error().c_str());
            state.SkipWithError("a round failed (see above)");
            break;
        }
        state.SetIterationTime(round->visited.web / 100.0 * g_setup->idle_seconds);
        state.counters["visited_web_pct"] = round->visited.web;
        state.counters["never_web_pct"] = round->never.web;
        state.counters["visited_core_pct"] = round->visited.core;
        state.counters["never_core_pct"] = round->never.core;
        g_rounds.push_back(std::move(*round));
    }
}

BENCHMARK(BM_IdleHomeAfterConverterAgainstNeverLeft)
    ->Apply(bench::three_timed_runs)
    ->Unit(benchmark::kMillisecond);

void print_spread(const char* name, const std::vector<double>& values) {
    const auto s = bench::spread(values);
    std::printf("  %-36s min %7.3f  median %7.3f  max %7.3f\n", name, s.min, s.median, s.max);
}

void print_summary() {
    if (g_rounds.empty()) return;
    std::vector<double> never_core, never_web, visited_core, visited_web, conv_core, conv_web,
        ratio_web, ratio_core;
    for (const auto& r : g_rounds) {
        never_core.push_back(r.never.core);
        never_web.push_back(r.never.web);
        visited_core.push_back(r.visited.core);
        visited_web.push_back(r.visited.web);
        conv_core.push_back(r.converter.core);
        conv_web.push_back(r.converter.web);
        if (r.never.web > 0) ratio_web.push_back(r.visited.web / r.never.web);
        if (r.never.core > 0) ratio_core.push_back(r.visited.core / r.never.core);
    }
    std::printf("\nIdle window on Home, %% of one core over %.0f s (%zu rounds):\n",
                g_setup->idle_seconds, g_rounds.size());
    print_spread("web engine, after every page", visited_web);
    print_spread("web engine, never left Home (ref.)", never_web);
    if (!ratio_web.empty()) print_spread("ratio after / never", ratio_web);
    print_spread("core, after every page", visited_core);
    print_spread("core, never left Home (ref.)", never_core);
    if (!ratio_core.empty()) print_spread("ratio after / never", ratio_core);
    std::printf("The Converter page while shown, %% of one core over %.0f s:\n", kConverterSeconds);
    print_spread("web engine", conv_web);
    print_spread("core", conv_core);
    for (std::size_t i = 0; i < g_rounds.size(); ++i) {
        std::printf("  round %zu: %s\n", i + 1, g_rounds[i].load.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto app = bench::start_window_bench(argc, argv, "bench_window_visited_idle");
    if (!app) return app.error();
    g_setup = std::make_unique<Setup>();
    Setup& s = *g_setup;
    s.app = *app;
    s.idle_seconds = bench::env_number("WORDMERE_BENCH_IDLE_SECONDS", s.idle_seconds);
    s.settle_seconds = bench::env_number("WORDMERE_BENCH_SETTLE_SECONDS", s.settle_seconds);

    bench::stop_on_signals();

    std::printf("window: %s\nprofiles: %s\n", s.app.c_str(), s.root.path().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    const bool failed = g_failed || bench::interrupted();
    g_setup.reset();
    return failed ? 1 : 0;
}
