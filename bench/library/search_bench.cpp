// A search through the library service against the query engine's own time, over ten generated
// dictionaries of 100,000 articles each (1,000,000 headwords; WORDMERE_BENCH_ARTICLES_EACH sets
// another size, 1000000 for a library of ten million): the service copies the catalog snapshot
// and leases every ready version for the query, the engine alone does neither. Exact and
// 2-letter prefix queries, pages of 50, and the words most of the generated articles hold as the
// Reader asks for them; three runs, min / median / max of the median time per query, their ratio
// and the difference. Targets: the service within 1.2 times the engine; a common word under 10 ms.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../search/generator.hpp"
#include "bench_library.hpp"
#include "search_requests.hpp"
#include "state.hpp"
#include "three_runs.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/search/morphology.hpp"
#include "wordmere/search/query.hpp"
#include "work_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using namespace bench_search;
using bench::prefix_of;
using bench::search_request;

constexpr std::size_t kDictionaries = 10;
constexpr std::size_t kDefaultArticlesEach = 100'000;
constexpr std::size_t kQueries = 200;

std::size_t articles_each() {
    if (const char* v = std::getenv("WORDMERE_BENCH_ARTICLES_EACH")) return std::stoul(v);
    return kDefaultArticlesEach;
}

fs::path work_folder() {
    return bench::work_folder("library-search");
}

void BM_ServiceSearch(benchmark::State& state) {
    fs::remove_all(work_folder());
    const fs::path profile = work_folder() / "profile";
    fs::create_directories(profile);
    auto service = bench::open_bench_library(profile, work_folder() / "profile.lock");
    auto& lib = service.state();

    // The segments go straight into the library's own index; its cached snapshot is set to the
    // ten dictionaries as the catalog would list them once ready.
    auto generation = lib.search_index->active_generation();
    check(generation.has_value(), "generation");
    const Vocabulary latin(false, 20000, 11), cyrillic(true, 20000, 12);
    storage::CatalogSnapshot snapshot;
    snapshot.revision = 1;
    const model::CancelToken cancel;
    for (std::size_t i = 0; i < kDictionaries; ++i) {
        GeneratedDictionary d;
        d.dictionary_id = "dict" + std::to_string(i);
        d.title = "Dictionary " + std::to_string(i);
        d.cyrillic = i % 2 == 1;
        d.entries = articles_each();
        d.seed = 1000 + i;
        const fs::path package = work_folder() / d.dictionary_id;
        write_content(package, d, d.cyrillic ? cyrillic : latin);
        auto content =
            storage::DatabaseConnection::open(package / "content.sqlite", SQLITE_OPEN_READONLY);
        check(content.has_value(), "package");
        const search::SegmentSource source{d.dictionary_id, d.dictionary_version, d.title,
                                           d.entries, &*content};
        check(
            lib.search_index->write_segment_headwords(source, *generation, cancel, {}).has_value(),
            "headwords");
        check(lib.search_index->write_segment_fulltext(source, *generation, cancel, {}).has_value(),
              "full text");
        fs::remove_all(package);
        snapshot.dictionaries.push_back(
            {d.dictionary_id, d.dictionary_version, d.title, d.cyrillic ? "ru" : "en"});
    }
    {
        std::unique_lock lock(lib.catalog_snapshot_lock);
        lib.catalog_snapshot = snapshot;
    }

    std::vector<records::SearchRequest> requests;
    {
        auto conn = lib.search_index->open_read_connection();
        check(conn.has_value(), "reader");
        auto stmt = conn->prepare("SELECT form FROM headwords ORDER BY random() LIMIT 100");
        check(stmt.has_value(), "sample");
        while (*stmt->step()) {
            const auto form = *storage::sqlite_row_get_string(stmt->row(), 0);
            requests.push_back(search_request(form, records::SearchMode::exact));
            requests.push_back(search_request(prefix_of(form, 2), records::SearchMode::prefix));
        }
    }
    check(requests.size() >= kQueries / 2, "queries");

    // The words most articles of the generated text hold, which are headwords too, as the Reader
    // asks for them: combined, with word forms and typo suggestions. They wait for the analysers.
    std::vector<records::SearchRequest> common;
    for (const std::string w : {"run", "leave", "child", "water", "дом", "книга", "время"}) {
        auto r = search_request(w, records::SearchMode::combined);
        r.search_assist = {true, true};
        common.push_back(r);
    }
    search::start_morphology_loading();
    for (int i = 0; i < 600; ++i) {
        auto page = search::run_search_query(*lib.search_index, common.front(), snapshot, cancel);
        check(page.has_value(), "word forms");
        if (!page->morphology_pending) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    auto timed = [](auto&& run) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    struct Figures {
        std::vector<double> engine, service, added;
    };
    auto measure = [&](const std::vector<records::SearchRequest>& list, Figures& f) {
        for (const auto& r : list)
            check(service.search(r, cancel).has_value(), "warm-up");
        for (int run = 0; run < 3; ++run) {
            std::vector<double> engine, through;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const auto& r = list[i];
                auto alone = [&] {
                    engine.push_back(timed([&] {
                        auto page =
                            search::run_search_query(*lib.search_index, r, snapshot, cancel);
                        check(page.has_value(), "engine search");
                        benchmark::DoNotOptimize(page);
                    }));
                };
                auto through_service = [&] {
                    through.push_back(timed([&] {
                        auto page = service.search(r, cancel);
                        check(page.has_value(), "service search");
                        benchmark::DoNotOptimize(page);
                    }));
                };
                // The second of the two runs of a query finds its pages warm. Each goes first
                // half of the time for each kind of query: the requests alternate exact and
                // prefix, so turning the order at every request would give one side all the
                // cold prefix runs, the dearer ones, and the more so the larger the library.
                if ((i ^ (i >> 1)) % 2 == 0) {
                    alone();
                    through_service();
                } else {
                    through_service();
                    alone();
                }
            }
            f.engine.push_back(bench::median(engine));
            f.service.push_back(bench::median(through));
            f.added.push_back(f.service.back() - f.engine.back());
        }
    };
    auto print = [](const char* what, std::size_t queries, const Figures& f) {
        const auto e = bench::spread(f.engine), s = bench::spread(f.service),
                   a = bench::spread(f.added);
        std::printf("%s; median per query, ms (min / median / max of 3 runs, %zu queries each)\n",
                    what, queries);
        std::printf("  query engine alone   %7.3f / %7.3f / %7.3f\n", e.min, e.median, e.max);
        std::printf(
            "  through the service  %7.3f / %7.3f / %7.3f   ratio %.3f (target 1.2 at most)\n",
            s.min, s.median, s.max, s.median / e.median);
        std::printf("  added by the service %7.3f / %7.3f / %7.3f   (target below 1 ms)\n", a.min,
                    a.median, a.max);
        std::fflush(stdout);
    };
    Figures sampled, words;
    for (auto _ : state) {
        measure(requests, sampled);
        measure(common, words);
    }
    std::printf("%zu dictionaries of %zu articles\n", kDictionaries, articles_each());
    print("exact and 2-letter prefix queries of sampled headwords", requests.size(), sampled);
    print("common words as the Reader asks (target: under 10 ms through the service)",
          common.size(), words);
    state.counters["engine_ms"] = bench::median(sampled.engine);
    state.counters["service_ms"] = bench::median(sampled.service);
    state.counters["added_ms"] = bench::median(sampled.added);
    state.counters["common_service_ms"] = bench::median(words.service);
    fs::remove_all(work_folder());
}

}  // namespace

BENCHMARK(BM_ServiceSearch)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
