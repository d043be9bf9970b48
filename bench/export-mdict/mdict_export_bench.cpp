// The MDict export of a 1,000,000-entry package (two headwords and a marked-up article of about
// 200 bytes each): the exporter's worker started by the Core's worker runtime, writing
// "dictionary.mdx" and "dictionary.mdd", then the Core's check that reads both files to their
// end. Prints entries per second beside a reference measured in the same run: the Core's own DSL
// export of the same package, in-process.
//
// WORDMERE_BENCH_ENTRIES sets another entry count (for profiling a shorter run).

#include <benchmark/benchmark.h>

#include <chrono>

#include "export_package.hpp"
#include "test_module.hpp"
#include "three_runs.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/worker/export_check.hpp"

namespace {

using namespace wordmere;
using bench::die;
using bench::entry_count;
using Clock = std::chrono::steady_clock;

// The package and the exporter's module folder, made once for all runs.
struct Fixture : bench::ExportPackageFolder {
    worker::WorkerLaunch launch = worker_kit::testing::write_test_module(
        dir / "module",
        {"xq.fenowl.export.mdict", "export_contract", {"export.mdict"}, WORDMERE_EXPORT_WORKER});
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

bench::ReferenceRuns g_reference;

void BM_DslExportReference(benchmark::State& state) {
    auto& f = fixture();
    g_reference.measure(state, {"entries_per_s", entry_count()},
                        [&] { return bench::dsl_export_seconds(f.package.path); });
}

void BM_MdictExportThroughWorker(benchmark::State& state) {
    auto& f = fixture();
    g_reference.measure_against(state, {"entries_per_s", entry_count()}, "x_dsl_export", [&] {
        storage::testing::TempFolder out;
        const contracts::wire::ExportStartBody body{
            contracts::wire::NativePathV1::from_path(f.package.path), "bench", "v1",
            f.package.manifest.content_sha256,
            contracts::wire::NativePathV1::from_path(out.path())};
        const auto start = Clock::now();
        model::CancelToken cancel;
        if (auto r = worker::run_module_export(f.launch, body, cancel); !r)
            die("export", r.error());
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}

BENCHMARK(BM_DslExportReference)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);
BENCHMARK(BM_MdictExportThroughWorker)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
