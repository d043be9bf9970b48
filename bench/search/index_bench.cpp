// Indexing a 1,000,000-article package into search.sqlite: articles per second of the headwords
// phase, of the full-text phase and of both together, and the size of the index on disk.
// Target: both phases together above 50,000 articles a second.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "generator.hpp"
#include "wordmere/search/index.hpp"

namespace {

using namespace bench_search;
using wordmere::search::SearchIndex;
using wordmere::search::SegmentSource;

// WORDMERE_BENCH_ARTICLES overrides the count, for a quicker look while tuning.
const std::size_t kArticles = [] {
    const char* n = std::getenv("WORDMERE_BENCH_ARTICLES");
    return n != nullptr ? static_cast<std::size_t>(std::strtoull(n, nullptr, 10)) : 1'000'000;
}();

std::filesystem::path work_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "wordmere-bench-search-index";
}

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IndexPackage(benchmark::State& state) {
    const auto folder = work_folder();
    const GeneratedDictionary d{"generated", "v1", "Generated", false, kArticles, 7};
    // WORDMERE_BENCH_REUSE keeps the generated package between runs while tuning.
    const bool reuse = std::getenv("WORDMERE_BENCH_REUSE") != nullptr &&
                       std::filesystem::exists(folder / "package" / "content.sqlite");
    if (!reuse) {
        std::filesystem::remove_all(folder);
        const Vocabulary vocabulary(false, 20000, 11);
        write_content(folder / "package", d, vocabulary);
    }
    auto content = wordmere::storage::DatabaseConnection::open(
        folder / "package" / "content.sqlite", SQLITE_OPEN_READONLY);
    check(content.has_value(), "open package");
    const SegmentSource source{d.dictionary_id, d.dictionary_version, d.title, kArticles,
                               &*content};

    for (auto _ : state) {
        std::filesystem::remove_all(folder / "index");
        auto index = SearchIndex::open(folder / "index");
        check(index.has_value(), "open index");
        const wordmere::model::CancelToken cancel;
        const double c0 = cpu_now();
        const auto t0 = std::chrono::steady_clock::now();
        auto h = (*index)->write_segment_headwords(source, "initial", cancel, {});
        const double headwords = seconds_since(t0);
        const double headwords_cpu = cpu_now() - c0;
        if (!h) {
            state.SkipWithError(h.error().to_text().c_str());
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        auto f = (*index)->write_segment_fulltext(source, "initial", cancel, {});
        const double fulltext = seconds_since(t1);
        const double fulltext_cpu = cpu_now() - c0 - headwords_cpu;
        if (!f) {
            state.SkipWithError(f.error().to_text().c_str());
            return;
        }
        index->reset();  // the last connection checkpoints the WAL into the file
        const auto bytes = file_bytes(folder / "index" / "search.sqlite") +
                           file_bytes(folder / "index" / "search.sqlite-wal");
        const double n = static_cast<double>(kArticles);
        state.counters["headwords_per_s"] = n / headwords;
        state.counters["fulltext_per_s"] = n / fulltext;
        state.counters["both_per_s"] = n / (headwords + fulltext);
        state.counters["index_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
        std::printf(
            "index %zu articles: headwords %.0f/s (%.1f s, cpu %.1f s), full text %.0f/s "
            "(%.1f s, cpu %.1f s), both %.0f/s; index %.1f MiB, package %.1f MiB\n",
            kArticles, n / headwords, headwords, headwords_cpu, n / fulltext, fulltext,
            fulltext_cpu, n / (headwords + fulltext),
            static_cast<double>(bytes) / (1024.0 * 1024.0),
            static_cast<double>(file_bytes(folder / "package" / "content.sqlite")) /
                (1024.0 * 1024.0));
    }
    if (std::getenv("WORDMERE_BENCH_REUSE") == nullptr) std::filesystem::remove_all(folder);
}
BENCHMARK(BM_IndexPackage)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
