// A generated DSL dictionary of 1,000,000 cards imported end to end to "ready": the DSL worker
// program, started and supervised by the Core's worker runtime, reads it and hands its records
// over its outbox to the Core's batch reader, and the library's jobs thread builds, verifies,
// publishes, indexes and activates the package. Printed beside a reference measured in the same
// run: the same cards read in-process by the same reader and given straight to the job's sink (a
// fake back-end), so the ratio is the cost of the worker and its protocol.
//
// Beside each run's time: the peak anonymous memory and the peak resident set of the benchmark's
// process (the Core's side) and of the worker.
//
// WORDMERE_BENCH_CARDS sets another card count.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsl_dictionary.hpp"
#include "dsl_reader.hpp"
#include "import_to_ready.hpp"
#include "memory_peaks.hpp"
#include "three_runs.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using bench::die;
using library::ImportSummary;

std::size_t card_count() {
    return bench::dsl_card_count();
}

bench::DslDictionary& fixture() {
    static bench::DslDictionary f(WORDMERE_DSL_WORKER);
    return f;
}

// The reference: the same reader in-process, each card straight into the job's sink.
model::Result<ImportSummary> read_in_process(const library::StoredSource& source,
                                             model::ImportSink& sink) {
    struct Sink final : import_dsl::DslSink {
        model::ImportSink& to;
        explicit Sink(model::ImportSink& t) : to(t) {}
        model::Result<void> header(const import_dsl::DslHeader& h) override {
            model::DictionaryMetadata m;
            m.title = h.name;
            m.index_language = h.index_language;
            m.contents_language = h.contents_language;
            return to.metadata(m);
        }
        model::Result<void> entry(model::ImportedEntry e, std::uint64_t, std::uint64_t) override {
            return to.entry(std::move(e));
        }
        model::Result<void> diagnostic(model::ImportDiagnostic d) override {
            return to.diagnostic(std::move(d));
        }
    } adapter(sink);
    auto bytes = import_dsl::open_source_bytes(source.main);
    if (!bytes) return std::unexpected(bytes.error());
    auto lines = import_dsl::LineReader::open(std::move(*bytes), std::nullopt);
    if (!lines) return std::unexpected(lines.error());
    auto read = import_dsl::read_dsl(**lines, "bench.dsl", adapter);
    if (!read) return std::unexpected(read.error());
    return ImportSummary{read->entries, 0, read->warnings};
}

bench::ReferenceRuns g_reference;

void BM_FakeBackendReference(benchmark::State& state) {
    const auto& f = fixture();
    g_reference.measure(state, {"cards_per_s", card_count()}, [&] {
        bench::MemoryPeaks peaks;
        const double seconds = bench::import_to_ready(
            std::make_shared<bench::InProcessBackend>(f.launch, read_in_process), f.dsl);
        peaks.stop();
        peaks.put(state);
        return seconds;
    });
}

void BM_DslWorkerToReady(benchmark::State& state) {
    const auto& f = fixture();
    g_reference.measure_against(state, {"cards_per_s", card_count()}, "x_fake_backend", [&] {
        bench::MemoryPeaks peaks;
        const double seconds =
            bench::import_to_ready(std::make_shared<bench::WorkerRuntimeBackend>(f.launch), f.dsl);
        peaks.stop();
        peaks.put(state);
        return seconds;
    });
}

BENCHMARK(BM_FakeBackendReference)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);
BENCHMARK(BM_DslWorkerToReady)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
