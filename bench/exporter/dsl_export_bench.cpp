// The DSL export of a 1,000,000-entry package (two headwords and a marked-up article of about
// 200 bytes each), from the package check to the last byte on the disk. Prints entries per second
// beside a reference measured in the same run: checking the package and reading the same entries
// page by page, which is the part of the export that no exporter code surrounds.
//
// WORDMERE_BENCH_ENTRIES sets another entry count (for profiling a shorter run).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "export_package.hpp"
#include "three_runs.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_verify.hpp"

namespace {

using namespace wordmere;
using bench::die;
using bench::entry_count;
using Clock = std::chrono::steady_clock;

bench::ExportPackageFolder& fixture() {
    static bench::ExportPackageFolder f;
    return f;
}

bench::ReferenceRuns g_reference;

void BM_CheckAndReadReference(benchmark::State& state) {
    auto& f = fixture();
    g_reference.measure(state, {"entries_per_s", entry_count()}, [&] {
        const auto start = Clock::now();
        auto reader = storage::PackageReader::open(f.package.path);
        if (!reader) die("open", reader.error());
        if (auto r = storage::verify_package_content(*reader, {}); !r) die("verify", r.error());
        std::size_t seen = 0;
        std::optional<std::int64_t> after;
        for (;;) {
            auto page = reader->entries_page(after, 32);
            if (!page) die("page", page.error());
            if (page->empty()) break;
            seen += page->size();
            after = page->back().source_order;
        }
        benchmark::DoNotOptimize(seen);
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}

void BM_DslExport(benchmark::State& state) {
    auto& f = fixture();
    g_reference.measure_against(state, {"entries_per_s", entry_count()}, "x_reference",
                                [&] { return bench::dsl_export_seconds(f.package.path); });
}

BENCHMARK(BM_CheckAndReadReference)->Apply(bench::three_timed_runs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DslExport)->Apply(bench::three_timed_runs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
