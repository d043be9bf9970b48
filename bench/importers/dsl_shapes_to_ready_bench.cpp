// Hostile DSL cards imported end to end to "ready" (the DSL worker through the Core's worker
// runtime, then the library's jobs thread), each at n and at 2n bytes: what one card may make is
// bounded by a multiple of its bytes, so the time, the Core's memory and the profile on disk
// grow as the file does ("x_half_size" near 2). Beside each shape, a plain dictionary of the same
// bytes measured in the same run ("x_plain"): what the shape costs over ordinary text. A shape of
// combining marks out of canonical order is measured instead beside the same bytes in canonical
// order, at n and at 2n ("x_canonical"): what the order costs every normalisation on the way (the
// worker's headword forms, the Core's staging, the index).
//
// Memory is the Core's anonymous memory above what it held when the run began ("core_MiB"), and
// the worker's peak ("worker_MiB"); "profile_MiB" is what the profile holds once ready.
//
// WORDMERE_BENCH_SCALE multiplies every size (default 1).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card_text.hpp"
#include "import_to_ready.hpp"
#include "memory_peaks.hpp"
#include "test_module.hpp"
#include "three_runs.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;

using bench::repeat;

constexpr std::string_view kHeader = "#NAME \"t\"\n";

struct Shape {
    const char* name;
    std::size_t n;
    std::function<std::string(std::size_t)> make;
    // The same bytes in canonical order, the reference in place of the plain dictionary.
    std::function<std::string(std::size_t)> canonical = {};
};

// A dictionary of one card that holds a run of n/4 pairs of marks as `card` places it, and the
// same with the marks in canonical order.
Shape marks_shape(const char* name, std::function<std::string(const std::string&)> card) {
    return {name, 80000,
            [card](std::size_t n) {
                return std::string(kHeader) + card(bench::marks_out_of_order(n / 4));
            },
            [card](std::size_t n) {
                return std::string(kHeader) + card(bench::marks_in_order(n / 4));
            }};
}

std::vector<Shape> shapes() {
    return {
        // Sub-entries whose "~" headword has six optional parts, each with a body line of a
        // 64th of the card's headword.
        {"subentry_tilde_headwords", 262144,
         [](std::size_t n) {
             std::string out = std::string(kHeader) + std::string(n, 'a') + "\n\tmain\n";
             for (int i = 0; i < 8; ++i)
                 out += "\t@ ~(a)(b)(c)(d)(e)(f)\n\t" + std::string(n / 64 + 64, 'x') + "\n";
             return out + "\t@\n";
         }},
        // A long headword and an eighth as many sub-entries, each of one "~".
        {"subentry_tilde_bodies", 262144,
         [](std::size_t n) {
             return std::string(kHeader) + std::string(n, 'a') + "\n" +
                    repeat("\t@ s\n\t~\n", n / 8) + "\t@\n";
         }},
        // What an entry costs the Core whatever its card: as many entries as the shape above,
        // of plain cards.
        {"tiny_cards", 262144,
         [](std::size_t n) {
             return std::string(kHeader) + std::string(n, 'a') + "\n\tx\n" +
                    repeat("sss\n\tx\n", n / 8);
         }},
        {"headword_line_of_64_forms", 1048576,
         [](std::size_t n) {
             return std::string(kHeader) + std::string(n, 'a') + "(a)(b)(c)(d)(e)(f)\n\tx\n";
         }},
        {"headword_lines_of_64_forms", 16384,
         [](std::size_t n) {
             std::string out(kHeader);
             for (std::size_t i = 0; i < n; ++i)
                 out += "w" + std::to_string(i) + "(a)(b)(c)(d)(e)(f)\n";
             return out + "\tx\n";
         }},
        marks_shape("headword_of_marks_out_of_order",
                    [](const std::string& marks) { return marks + "\n\tx\n"; }),
        marks_shape("body_line_of_marks_out_of_order",
                    [](const std::string& marks) { return "w\n\t" + marks + "\n"; }),
        marks_shape("link_target_of_marks_out_of_order",
                    [](const std::string& marks) { return "w\n\t[ref]" + marks + "[/ref]\n"; }),
    };
}

// A card of `bytes` of ordinary body lines.
std::string plain_of(std::size_t bytes) {
    const std::string line = "\t" + std::string(1023, 'x') + "\n";
    return std::string(kHeader) + "w\n" + repeat(line, bytes / line.size() + 1);
}

std::uint64_t anon_now() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) * 1024;
    }
    return 0;
}

struct Figures {
    double seconds = 0;
    double core_mib = 0;
    double worker_mib = 0;
    double profile_mib = 0;
};

struct Fixture {
    storage::testing::TempFolder dir;
    worker::WorkerLaunch launch;
    Fixture() {
        launch = worker_kit::testing::write_test_module(
            dir / "module",
            {"xq.fenowl.import.dsl", "import_contract", {"import.dsl"}, WORDMERE_DSL_WORKER});
    }
    Figures import(const std::string& name, const std::string& text) {
        const fs::path file = dir / (name + ".dsl");
        std::ofstream(file, std::ios::binary) << text;
        ::malloc_trim(0);
        const std::uint64_t before = anon_now();
        bench::MemoryPeaks peaks;
        std::uint64_t profile = 0;
        Figures out;
        out.seconds = bench::import_to_ready(std::make_shared<bench::WorkerRuntimeBackend>(launch),
                                             file, {}, &profile);
        peaks.stop();
        const auto mib = [](std::uint64_t b) { return static_cast<double>(b) / 1048576.0; };
        out.core_mib = mib(peaks.core().anon_bytes > before ? peaks.core().anon_bytes - before : 0);
        out.worker_mib = mib(peaks.workers().anon_bytes);
        out.profile_mib = mib(profile);
        fs::remove(file);
        return out;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The medians of a reference's runs, for the ratios of what is measured against it.
struct Reference {
    std::vector<double> seconds, core, profile;
    void add(const Figures& f) {
        seconds.push_back(f.seconds);
        core.push_back(f.core_mib);
        profile.push_back(f.profile_mib);
    }
    void put(benchmark::State& state, const std::string& suffix, const Figures& f) const {
        const auto ratio = [&](const char* name, double value, const std::vector<double>& of) {
            if (const double m = bench::median(of); m > 0)
                state.counters[name + suffix] = value / m;
        };
        ratio("x", f.seconds, seconds);
        ratio("core_x", f.core_mib, core);
        ratio("profile_x", f.profile_mib, profile);
    }
};

struct ShapeRuns {
    Shape shape;
    std::string small, large, plain, canonical_large;
    Reference plain_runs, small_runs, canonical_large_runs;
};

std::vector<std::unique_ptr<ShapeRuns>> g_runs;

// A reference to print a run against, and the suffix of its ratios.
struct Against {
    const Reference* runs;
    std::string suffix;
};

void run_once(benchmark::State& state, const std::string& name, const std::string& text,
              Reference* keep, const std::vector<Against>& against) {
    for (auto _ : state) {
        const Figures f = fixture().import(name, text);
        state.SetIterationTime(f.seconds);
        state.counters["file_MiB"] = static_cast<double>(text.size()) / 1048576.0;
        state.counters["core_MiB"] = f.core_mib;
        state.counters["worker_MiB"] = f.worker_mib;
        state.counters["profile_MiB"] = f.profile_mib;
        for (const auto& a : against)
            a.runs->put(state, a.suffix, f);
        if (keep != nullptr) keep->add(f);
    }
}

void register_shape(const Shape& shape) {
    auto runs = std::make_unique<ShapeRuns>();
    runs->shape = shape;
    runs->small = shape.make(shape.n * bench::shape_scale());
    runs->large = shape.make(2 * shape.n * bench::shape_scale());
    const bool canonical = static_cast<bool>(shape.canonical);
    if (canonical) {
        runs->plain = shape.canonical(shape.n * bench::shape_scale());
        runs->canonical_large = shape.canonical(2 * shape.n * bench::shape_scale());
    } else {
        runs->plain = plain_of(runs->small.size());
    }
    ShapeRuns* r = runs.get();
    const std::string name = shape.name;
    const std::string suffix = canonical ? "_canonical" : "_plain";
    benchmark::RegisterBenchmark(
        (canonical ? "BM_Canonical/" + name + "/n" : "BM_Plain/" + name).c_str(),
        [r, name](benchmark::State& s) { run_once(s, name, r->plain, &r->plain_runs, {}); })
        ->Apply(bench::three_timed_runs)
        ->Unit(benchmark::kSecond);
    if (canonical) {
        benchmark::RegisterBenchmark(("BM_Canonical/" + name + "/2n").c_str(),
                                     [r, name](benchmark::State& s) {
                                         run_once(s, name, r->canonical_large,
                                                  &r->canonical_large_runs, {});
                                     })
            ->Apply(bench::three_timed_runs)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark(
        ("BM_Shape/" + name + "/n").c_str(),
        [r, name, suffix](benchmark::State& s) {
            run_once(s, name, r->small, &r->small_runs, {{&r->plain_runs, suffix}});
        })
        ->Apply(bench::three_timed_runs)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(
        ("BM_Shape/" + name + "/2n").c_str(),
        [r, name, canonical](benchmark::State& s) {
            std::vector<Against> against{{&r->small_runs, "_half_size"}};
            if (canonical) against.push_back({&r->canonical_large_runs, "_canonical"});
            run_once(s, name, r->large, nullptr, against);
        })
        ->Apply(bench::three_timed_runs)
        ->Unit(benchmark::kSecond);
    g_runs.push_back(std::move(runs));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const Shape& shape : shapes())
        register_shape(shape);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
