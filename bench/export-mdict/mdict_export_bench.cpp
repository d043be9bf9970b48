// The MDict export of a 1,000,000-entry package (two headwords and a marked-up article of about
// 200 bytes each): the exporter's worker started by the Core's worker runtime, writing
// "dictionary.mdx" and "dictionary.mdd", then the Core's check that reads both files to their
// end. Prints entries per second beside a reference measured in the same run: the Core's own DSL
// export of the same package, in-process.
//
// WORDMERE_BENCH_ENTRIES sets another entry count (for profiling a shorter run).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_module.hpp"
#include "wordmere/exporter/dsl_export.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/worker/export_check.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;

std::size_t entry_count() {
    if (const char* v = std::getenv("WORDMERE_BENCH_ENTRIES")) return std::stoul(v);
    return 1000000;
}

[[noreturn]] void die(const char* what, const model::AppError& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.to_text().c_str());
    std::abort();
}

model::ImportedEntry make_entry(std::size_t i) {
    model::ImportedEntry e;
    const std::string word = "w" + std::to_string(i);
    e.source_id = "s" + std::to_string(i);
    e.source_name = "bench.dsl";
    e.source_line = i;
    e.raw_headwords = {word, word + " alt"};
    e.headwords = {{word, word, model::HeadwordKind::primary},
                   {word + " alt", word + " alt", model::HeadwordKind::alternate}};
    e.display_headword = word;
    e.html = "<p><b>" + word +
             "</b> <i>n.</i> a meaning &amp; its [note]</p><p class=\"dsl-example\">" + word +
             " in a sentence, with <a href=\"entry://w" + std::to_string(i + 1) +
             "\">the next</a> word</p>";
    e.zones = {{model::ZoneKind::definition, "definition of " + word, std::nullopt}};
    e.source_fingerprint = "f" + std::to_string(i);
    return e;
}

// The package and the exporter's module folder, made once for all runs.
struct Fixture {
    storage::testing::TempFolder dir;
    storage::FinishedPackage package;
    worker::WorkerLaunch launch;

    Fixture() {
        auto writer = storage::PackageWriter::create(dir / "package",
                                                     model::PackageMetadata::make("bench", "v1"));
        if (!writer) die("create", writer.error());
        model::DictionaryMetadata meta;
        meta.title = "Bench";
        meta.description = "A dictionary for the benchmark";
        if (auto r = writer->metadata(meta); !r) die("metadata", r.error());
        for (std::size_t i = 0, n = entry_count(); i < n; ++i) {
            if (auto r = writer->entry(make_entry(i)); !r) die("entry", r.error());
        }
        auto finished = std::move(*writer).finish();
        if (!finished) die("finish", finished.error());
        package = std::move(*finished);
        launch = worker_kit::testing::write_test_module(dir / "module", {"xq.fenowl.export.mdict",
                                                                         "export_contract",
                                                                         {"export.mdict"},
                                                                         WORDMERE_EXPORT_WORKER});
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::vector<double> g_reference_seconds;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_DslExportReference(benchmark::State& state) {
    const std::size_t n = entry_count();
    auto& f = fixture();
    for (auto _ : state) {
        storage::testing::TempFolder out;
        const auto start = Clock::now();
        auto reader = storage::PackageReader::open(f.package.path);
        if (!reader) die("open", reader.error());
        if (auto r = exporter::write_dsl_export(*reader, out.path(), {}, {}); !r) {
            die("export", r.error());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        g_reference_seconds.push_back(seconds);
        state.SetIterationTime(seconds);
        state.counters["entries_per_s"] = static_cast<double>(n) / seconds;
    }
}

void BM_MdictExportThroughWorker(benchmark::State& state) {
    const std::size_t n = entry_count();
    auto& f = fixture();
    for (auto _ : state) {
        storage::testing::TempFolder out;
        const contracts::wire::ExportStartBody body{
            contracts::wire::NativePathV1::from_path(f.package.path), "bench", "v1",
            f.package.manifest.content_sha256,
            contracts::wire::NativePathV1::from_path(out.path())};
        const auto start = Clock::now();
        model::CancelToken cancel;
        if (auto r = worker::run_module_export(f.launch, body, cancel); !r)
            die("export", r.error());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["entries_per_s"] = static_cast<double>(n) / seconds;
        if (const double ref = median(g_reference_seconds); ref > 0) {
            state.counters["x_dsl_export"] = seconds / ref;
        }
    }
}

double min_of(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double max_of(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

BENCHMARK(BM_DslExportReference)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", min_of)
    ->ComputeStatistics("max", max_of)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MdictExportThroughWorker)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", min_of)
    ->ComputeStatistics("max", max_of)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
