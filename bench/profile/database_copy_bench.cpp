// The online copy of a live database: a 1 GiB database (4 KiB pages, and 1 KiB pages where the
// step grows) copied through SQLite's backup in steps with pauses, beside a plain file copy of
// the same file in the same run. Three runs each; min, median and max are printed with the
// ratio to the file copy. The size can be lowered with WORDMERE_BENCH_DB_MIB.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "three_runs.hpp"
#include "wordmere/profile/file_ops.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;

std::size_t size_mib() {
    const char* text = std::getenv("WORDMERE_BENCH_DB_MIB");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 1024;
}

// Rows of 4,000 random bytes until the file holds `mib` MiB, in WAL mode like the library's.
void make_database(const fs::path& path, std::size_t mib, int page_size) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string setup = "PRAGMA page_size=" + std::to_string(page_size) +
                              "; PRAGMA journal_mode=WAL; CREATE TABLE t(b BLOB);";
    sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::size_t rows = mib * 1024 * 1024 / 4096;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (randomblob(4000))", -1, &stmt, nullptr);
    for (std::size_t i = 0; i < rows; ++i) {
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

template <typename F>
double seconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DatabaseCopy(benchmark::State& state) {
    const int page_size = static_cast<int>(state.range(0));
    storage::testing::TempFolder dir;
    make_database(dir / "source.sqlite", size_mib(), page_size);
    for (auto _ : state) {
        std::vector<double> online, plain;
        for (int run = 0; run < 3; ++run) {
            fs::remove(dir / "online.sqlite");
            fs::remove(dir / "plain.sqlite");
            online.push_back(seconds([&] {
                if (!profile::copy_sqlite_database(dir / "source.sqlite", dir / "online.sqlite")) {
                    std::abort();
                }
            }));
            plain.push_back(seconds([&] {
                if (!profile::copy_tree(dir / "source.sqlite", dir / "plain.sqlite")) std::abort();
            }));
        }
        const auto o = bench::spread(online), f = bench::spread(plain);
        std::printf(
            "%zu MiB, %d-byte pages, %d pages a step: online copy %.2f / %.2f / %.2f s "
            "(min/median/max), file copy %.2f / %.2f / %.2f s, ratio %.1f\n",
            size_mib(), page_size, profile::backup_pages_per_step(page_size), o.min, o.median,
            o.max, f.min, f.median, f.max, o.median / f.median);
        state.SetIterationTime(o.median);
        state.counters["online_median_s"] = o.median;
        state.counters["file_copy_median_s"] = f.median;
        state.counters["ratio"] = o.median / f.median;
    }
}

BENCHMARK(BM_DatabaseCopy)
    ->Arg(4096)
    ->Arg(1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
