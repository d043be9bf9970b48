// Indexing a generated package into search.sqlite at 100,000 and at 1,000,000 articles: articles
// per second of the headwords phase, of the full-text phase and of both together, min/median/max
// of three runs each, and the cost of an article at 1,000,000 beside its cost at 100,000. Then
// the typo index of the same headwords (search-assist.sqlite, built by the typo thread's
// synchronisation once the headwords are ready), its time beside the search index's own.
// Targets: both phases together above 50,000 articles a second at 1,000,000, the cost of an
// article there no more than 1.2 times its cost at 100,000, and the typo index within 1.2 times
// the search index's time.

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
#include "wordmere/search/typo.hpp"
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
    std::vector<double> headwords, fulltext, both;    // articles a second, one per run
    std::vector<double> index_s, typo_s, typo_ratio;  // seconds, one per run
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
            const double index_seconds = headwords + fulltext;
            const double c1 = cpu_now();
            const auto t2 = std::chrono::steady_clock::now();
            const std::vector<wordmere::storage::DictionaryVersionKey> versions = {
                {d.dictionary_id, d.dictionary_version}};
            auto typo = wordmere::search::TypoIndex::sync(**index, versions, cancel);
            const double typo_seconds = seconds_since(t2);
            const double typo_cpu = cpu_now() - c1;
            if (!typo) {
                state.SkipWithError(typo.error().to_text().c_str());
                return;
            }
            f.index_s.push_back(index_seconds);
            f.typo_s.push_back(typo_seconds);
            f.typo_ratio.push_back(typo_seconds / index_seconds);
            std::printf(
                "typo index %zu articles: %.1f s (cpu %.1f s), %.2f times the search index's "
                "%.1f s; %.1f MiB\n",
                articles, typo_seconds, typo_cpu, typo_seconds / index_seconds, index_seconds,
                static_cast<double>(
                    file_bytes(wordmere::search::TypoIndex::database_path(**index)) +
                    file_bytes(wordmere::search::TypoIndex::database_path(**index).string() +
                               "-wal")) /
                    (1024.0 * 1024.0));
            std::fflush(stdout);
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
    {
        const auto i = wordmere::bench::spread(f.index_s), t = wordmere::bench::spread(f.typo_s),
                   r = wordmere::bench::spread(f.typo_ratio);
        std::printf(
            "typo index %zu articles, min/median/max of %d runs: %.1f/%.1f/%.1f s beside the "
            "search index's %.1f/%.1f/%.1f s, ratio %.2f/%.2f/%.2f (target 1.2 at most)\n",
            articles, kRuns, t.min, t.median, t.max, i.min, i.median, i.max, r.min, r.median,
            r.max);
    }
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
