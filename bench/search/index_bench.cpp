// Indexing a generated package into search.sqlite at 100,000 and at 1,000,000 articles: articles
// per second of the headwords phase, of the full-text phase and of both together, min/median/max
// of three runs each, and the cost of an article at 1,000,000 beside its cost at 100,000.
// Targets: both phases together above 50,000 articles a second at 1,000,000, and the cost of an
// article there no more than 1.2 times its cost at 100,000.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "generator.hpp"
#include "three_runs.hpp"
#include "wordmere/search/index.hpp"
#include "work_folder.hpp"

namespace {

using namespace bench_search;
using wordmere::search::SearchIndex;
using wordmere::search::SegmentSource;

// WORDMERE_BENCH_ARTICLES runs that one size alone, for a quicker look while tuning.
const char* kOneSize = std::getenv("WORDMERE_BENCH_ARTICLES");
constexpr int kRuns = 3;

std::filesystem::path work_folder() {
    return wordmere::bench::work_folder("search-index");
}

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    std::vector<double> headwords, fulltext, both;  // articles a second, one per run
};

std::map<std::size_t, Figures>& figures() {
    static std::map<std::size_t, Figures> all;
    return all;
}

using wordmere::bench::median;

std::string spread_text(const std::vector<double>& v) {
    const auto s = wordmere::bench::spread(v);
    char text[80];
    std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f", s.min, s.median, s.max);
    return text;
}

void BM_IndexPackage(benchmark::State& state) {
    const auto articles = static_cast<std::size_t>(state.range(0));
    const auto folder = work_folder();
    const auto package = folder / ("package-" + std::to_string(articles));
    const GeneratedDictionary d{"generated", "v1", "Generated", false, articles, 7};
    // WORDMERE_BENCH_REUSE keeps the generated packages between runs while tuning.
    const bool reuse = std::getenv("WORDMERE_BENCH_REUSE") != nullptr &&
                       std::filesystem::exists(package / "content.sqlite");
    if (!reuse) {
        std::filesystem::remove_all(package);
        const Vocabulary vocabulary(false, 20000, 11);
        write_content(package, d, vocabulary);
    }
    auto content = wordmere::storage::DatabaseConnection::open(package / "content.sqlite",
                                                               SQLITE_OPEN_READONLY);
    check(content.has_value(), "open package");
    const SegmentSource source{d.dictionary_id, d.dictionary_version, d.title, articles, &*content};

    auto& f = figures()[articles];
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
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
            auto ft = (*index)->write_segment_fulltext(source, "initial", cancel, {});
            const double fulltext = seconds_since(t1);
            const double fulltext_cpu = cpu_now() - c0 - headwords_cpu;
            if (!ft) {
                state.SkipWithError(ft.error().to_text().c_str());
                return;
            }
            index->reset();  // the last connection checkpoints the WAL into the file
            const auto bytes = file_bytes(folder / "index" / "search.sqlite") +
                               file_bytes(folder / "index" / "search.sqlite-wal");
            const double n = static_cast<double>(articles);
            f.headwords.push_back(n / headwords);
            f.fulltext.push_back(n / fulltext);
            f.both.push_back(n / (headwords + fulltext));
            std::printf(
                "index %zu articles: headwords %.0f/s (%.1f s, cpu %.1f s), full text %.0f/s "
                "(%.1f s, cpu %.1f s), both %.0f/s; index %.1f MiB, package %.1f MiB\n",
                articles, n / headwords, headwords, headwords_cpu, n / fulltext, fulltext,
                fulltext_cpu, n / (headwords + fulltext),
                static_cast<double>(bytes) / (1024.0 * 1024.0),
                static_cast<double>(file_bytes(package / "content.sqlite")) / (1024.0 * 1024.0));
            std::fflush(stdout);
        }
    }
    state.counters["both_per_s"] = median(f.both);
    std::printf(
        "index %zu articles, min/median/max of %d runs: headwords %s/s, full text %s/s, "
        "both %s/s\n",
        articles, kRuns, spread_text(f.headwords).c_str(), spread_text(f.fulltext).c_str(),
        spread_text(f.both).c_str());
    const auto small = figures().find(100'000);
    if (articles == 1'000'000 && small != figures().end()) {
        // The cost of an article is the inverse of the rate; medians of both sizes.
        std::printf(
            "cost of an article at 1,000,000 over its cost at 100,000 (both phases): %.2f\n",
            median(small->second.both) / median(f.both));
    }
    std::fflush(stdout);
    if (std::getenv("WORDMERE_BENCH_REUSE") == nullptr) std::filesystem::remove_all(package);
}

void sizes(benchmark::internal::Benchmark* b) {
    if (kOneSize != nullptr) {
        b->Arg(static_cast<std::int64_t>(std::strtoull(kOneSize, nullptr, 10)));
        return;
    }
    b->Arg(100'000)->Arg(1'000'000);
}
BENCHMARK(BM_IndexPackage)->Apply(sizes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
