// The cost of confining a worker: a generated DSL dictionary of 1,000,000 cards imported through
// the DSL worker program, started and supervised by the Core's worker runtime, its records
// taken from the outbox into a sink that only counts them (so that nothing but the worker and
// its protocol is measured). Confined (the default) against the same run unconfined: each of
// the three runs imports both ways back to back, so that both see the same load, the first of
// the two alternating between runs so that neither always comes second; printed are the seconds
// of both, the confined cards per second and the ratio. A second benchmark does the same with a
// one-card dictionary, which shows what confinement adds to a run's start and end.
//
// WORDMERE_BENCH_CARDS sets another card count.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counting_sink.hpp"
#include "dsl_dictionary.hpp"
#include "three_runs.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/worker/confinement.hpp"
#include "wordmere/worker/launch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;

std::size_t card_count() {
    return bench::dsl_card_count();
}

using bench::CountingSink;

// A dictionary, its worker given five minutes between heartbeats.
struct Fixture : bench::DslDictionary {
    explicit Fixture(std::size_t cards) : DslDictionary(WORDMERE_DSL_WORKER, cards) {
        launch.limits.heartbeat_timeout = std::chrono::seconds(300);
    }
};

Fixture& fixture() {
    static Fixture f(card_count());
    return f;
}

// One import of `f`; its seconds.
double import_once(bool confined, Fixture& f = fixture()) {
    worker::set_worker_confinement(confined);
    storage::testing::TempFolder job;
    records::StoredSource source;
    source.main = f.dsl;
    source.scratch_dir = job / "sources";
    CountingSink sink;
    const auto start = Clock::now();
    auto summary = worker::run_import_worker(f.launch, source, {}, sink, model::CancelToken{});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worker::set_worker_confinement(true);
    if (!summary || sink.entries != f.cards) {
        std::fprintf(stderr, "import failed: %s\n",
                     summary ? "wrong count" : summary.error().to_text().c_str());
        std::exit(1);
    }
    return seconds;
}

void BM_DslWorkerConfinedAgainstUnconfined(benchmark::State& state) {
    static int run = 0;
    for (auto _ : state) {
        const bool confined_first = run++ % 2 == 1;
        double confined = confined_first ? import_once(true) : 0;
        const double unconfined = import_once(false);
        if (!confined_first) confined = import_once(true);
        state.SetIterationTime(confined);
        state.counters["unconfined_s"] = unconfined;
        state.counters["confined_s"] = confined;
        state.counters["cards_per_s"] = static_cast<double>(card_count()) / confined;
        state.counters["x_unconfined"] = confined / unconfined;
    }
}

BENCHMARK(BM_DslWorkerConfinedAgainstUnconfined)
    ->Apply(bench::three_timed_runs)
    ->Unit(benchmark::kSecond);

// The cost at start: a one-card dictionary imported 20 times each way, alternating; the medians.
// What a confined run adds here is its start (namespace, ruleset, filter) and its end.
void BM_OneCardRunConfinedAgainstUnconfined(benchmark::State& state) {
    static Fixture tiny(1);
    constexpr int kImports = 20;
    for (auto _ : state) {
        std::vector<double> confined, unconfined;
        for (int i = 0; i < kImports; ++i) {
            const bool confined_first = i % 2 == 1;
            if (confined_first) confined.push_back(import_once(true, tiny));
            unconfined.push_back(import_once(false, tiny));
            if (!confined_first) confined.push_back(import_once(true, tiny));
        }
        const double c = bench::median(confined);
        const double u = bench::median(unconfined);
        state.SetIterationTime(c);
        state.counters["unconfined_ms"] = u * 1000;
        state.counters["confined_ms"] = c * 1000;
        state.counters["added_ms"] = (c - u) * 1000;
        state.counters["x_unconfined"] = c / u;
    }
}

BENCHMARK(BM_OneCardRunConfinedAgainstUnconfined)
    ->Apply(bench::three_timed_runs)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
