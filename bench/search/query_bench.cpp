// First-page latency of the query engine over ten generated dictionaries of 100,000 articles
// each (five Latin, five Cyrillic; 1,000,000 headwords): exact, 2- and 4-letter prefix, word-form
// and full-text queries, each a page of 50, and the next page of a 2-letter prefix by its cursor.
// Exact, prefix and full text run side by side with a bare prepared statement that reads the same
// page from the same index (the two take turns query by query, and their pages must be equal);
// three rounds print the engine's median over the bare statement's, min/median/max.
// Common words (the most frequent of the generated text, which are headwords too) go as the
// Reader sends them (combined, word forms and typo suggestions) and in full-text mode, beside the
// reading of the page's own documents one by one: what a page costs, whatever the matches; each
// word's own figures are printed too.
// Targets: within 2x of the bare statement; a next page no slower than the first; a common word
// within 5x of reading its page.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "generator.hpp"
#include "search_requests.hpp"
#include "three_runs.hpp"
#include "wordmere/search/candidates.hpp"
#include "wordmere/search/morphology.hpp"
#include "wordmere/search/query.hpp"
#include "work_folder.hpp"

namespace {

using namespace bench_search;
using wordmere::bench::prefix_of;
using wordmere::bench::search_request;
using wordmere::model::CancelToken;
using wordmere::records::SearchMode;
using wordmere::records::SearchPage;
using wordmere::records::SearchRequest;
using wordmere::search::SearchIndex;

constexpr std::size_t kDictionaries = 10;
constexpr std::size_t kArticlesEach = 100'000;
constexpr std::uint32_t kPage = 50;
constexpr std::size_t kQueries = 200;

std::filesystem::path work_folder() {
    return wordmere::bench::work_folder("search-query");
}

struct Library {
    std::shared_ptr<SearchIndex> index;
    wordmere::storage::CatalogSnapshot snapshot;
    std::vector<std::string> forms;  // sampled headword forms of the index
    std::vector<std::string> words;  // sampled definition words
};

GeneratedDictionary dictionary(std::size_t i) {
    GeneratedDictionary d;
    d.dictionary_id = "dict" + std::to_string(i);
    d.title = "Dictionary " + std::to_string(i);
    d.cyrillic = i % 2 == 1;
    d.entries = kArticlesEach;
    d.seed = 1000 + i;
    return d;
}

Library build_library() {
    const auto folder = work_folder();
    // WORDMERE_BENCH_REUSE keeps the generated library between runs while tuning.
    const bool reuse = std::getenv("WORDMERE_BENCH_REUSE") != nullptr &&
                       std::filesystem::exists(folder / "index" / "search.sqlite");
    if (!reuse) std::filesystem::remove_all(folder);
    Library lib;
    auto index = SearchIndex::open(folder / "index");
    check(index.has_value(), "open index");
    lib.index = *index;
    const Vocabulary latin(false, 20000, 11), cyrillic(true, 20000, 12);
    const CancelToken cancel;
    for (std::size_t i = 0; i < kDictionaries; ++i) {
        const auto d = dictionary(i);
        lib.snapshot.dictionaries.push_back(
            {d.dictionary_id, d.dictionary_version, d.title, d.cyrillic ? "ru" : "en"});
        if (reuse) continue;
        const auto package = folder / d.dictionary_id;
        write_content(package, d, d.cyrillic ? cyrillic : latin);
        auto content = wordmere::storage::DatabaseConnection::open(package / "content.sqlite",
                                                                   SQLITE_OPEN_READONLY);
        check(content.has_value(), "open package");
        const wordmere::search::SegmentSource source{d.dictionary_id, d.dictionary_version, d.title,
                                                     d.entries, &*content};
        check(lib.index->write_segment_headwords(source, "initial", cancel, {}).has_value(),
              "headwords");
        check(lib.index->write_segment_fulltext(source, "initial", cancel, {}).has_value(),
              "full text");
        std::filesystem::remove_all(package);
    }
    std::sort(lib.snapshot.dictionaries.begin(), lib.snapshot.dictionaries.end(),
              [](const auto& a, const auto& b) { return a.dictionary_id < b.dictionary_id; });
    lib.snapshot.revision = 1;

    auto conn = lib.index->open_read_connection();
    check(conn.has_value(), "reader");
    auto stmt = conn->prepare("SELECT form FROM headwords ORDER BY random() LIMIT 200");
    check(stmt.has_value(), "sample");
    while (*stmt->step()) {
        lib.forms.push_back(*wordmere::storage::sqlite_row_get_string(stmt->row(), 0));
    }
    Random r(99);
    for (std::size_t i = 0; i < kQueries; ++i) {
        const auto& v = i % 2 == 0 ? latin : cyrillic;
        lib.words.push_back(v.uniform(r));
    }
    return lib;
}

// Removes the generated library at exit unless it is kept for the next run.
struct Cleanup {
    ~Cleanup() {
        if (std::getenv("WORDMERE_BENCH_REUSE") == nullptr) {
            std::error_code ec;
            std::filesystem::remove_all(work_folder(), ec);
        }
    }
};

Library& library() {
    static Cleanup cleanup;
    static Library lib = build_library();
    return lib;
}

SearchPage run(const SearchRequest& r) {
    const CancelToken cancel;
    auto page = wordmere::search::run_search_query(*library().index, r, library().snapshot, cancel);
    check(page.has_value(), "search");
    return std::move(*page);
}

void report(benchmark::State& state, std::vector<double> ms, const char* name) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, (ms.size() * 99) / 100)];
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["queries"] = static_cast<double>(ms.size());
    std::printf("%-22s median %7.3f ms  p99 %7.3f ms  (%zu queries)\n", name, median, p99,
                ms.size());
    std::fflush(stdout);
}

// Runs each request three times (the first time untimed) and reports the timed ones.
void measure(benchmark::State& state, const std::vector<SearchRequest>& requests,
             const char* name) {
    std::vector<double> ms;
    for (auto _ : state) {
        for (const auto& r : requests) {
            (void)run(r);
            for (int k = 0; k < 2; ++k) {
                const auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(run(r));
                ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
            }
        }
    }
    report(state, std::move(ms), name);
}

// The first page as the bare statements give it: the same columns as a hit, for an index whose
// every dictionary is selected and ready, so that the joins of the scope and the segment flags
// have nothing to remove.
constexpr std::string_view kBareColumns =
    "SELECT d.dictionary_id,d.dictionary_version,d.entry_id,d.headword,d.dictionary_title,"
    "d.snippet ";
constexpr std::string_view kBareExact =
    "FROM headwords h INDEXED BY headword_form JOIN documents d ON d.id=h.doc_id WHERE "
    "h.form=?1 AND d.generation_id=?2 ORDER BY d.dictionary_id,d.entry_id LIMIT ?3";
constexpr std::string_view kBarePrefix =
    "FROM headwords h INDEXED BY headword_form JOIN documents d ON d.id=h.doc_id WHERE "
    "h.form>=?1 AND h.form<?2 AND d.generation_id=?3 AND NOT EXISTS(SELECT 1 FROM headwords "
    "prior WHERE prior.doc_id=h.doc_id AND prior.form>=?1 AND prior.form<h.form) ORDER BY "
    "h.form,d.dictionary_id,d.entry_id LIMIT ?4";
// The full text ranks its first run of matches (all of them for a word with no more than a run).
constexpr std::string_view kBareFulltext =
    "FROM fulltext JOIN documents d ON d.id=fulltext.rowid WHERE fulltext MATCH ?1 AND "
    "fulltext.rowid<coalesce((SELECT rowid FROM fulltext WHERE fulltext MATCH ?1 ORDER BY rowid "
    "LIMIT 1 OFFSET 1024),9223372036854775807) AND d.generation_id=?2 ORDER BY "
    "bm25(fulltext,8.0,3.0,3.0,1.0,1.0),d.sort_form,d.dictionary_id,d.entry_id LIMIT ?3";
static_assert(wordmere::search::kFulltextRun == 1024);

struct PageRow {
    std::string dictionary_id, dictionary_version, entry_id, headword, title, snippet;
    friend bool operator==(const PageRow&, const PageRow&) = default;
};

class BareStatement {
  public:
    explicit BareStatement(std::string_view from) {
        auto conn = library().index->open_read_connection();
        check(conn.has_value(), "bare reader");
        conn_ = std::move(*conn);
        auto stmt = conn_.prepare_persistent(std::string(kBareColumns) + std::string(from));
        check(stmt.has_value(), "bare prepare");
        stmt_ = std::move(*stmt);
    }

    template <typename... Args>
    std::vector<PageRow> page(const Args&... args) {
        check(stmt_.bind(args...).has_value(), "bare bind");
        std::vector<PageRow> rows;
        for (;;) {
            auto has = stmt_.step();
            check(has.has_value(), "bare step");
            if (!*has) break;
            const auto row = stmt_.row();
            auto text = [&](int i) { return *wordmere::storage::sqlite_row_get_string(row, i); };
            rows.push_back({text(0), text(1), text(2), text(3), text(4), text(5)});
        }
        stmt_.reset();
        return rows;
    }

  private:
    wordmere::storage::DatabaseConnection conn_;
    wordmere::storage::Statement stmt_;
};

std::vector<PageRow> rows_of(const SearchPage& page) {
    std::vector<PageRow> rows;
    for (const auto& h : page.hits) {
        rows.push_back({h.entry.dictionary_id, h.entry.dictionary_version, h.entry.entry_id,
                        h.headword, h.dictionary_title, h.snippet});
    }
    return rows;
}

// The engine and the bare statement take turns on each request (who goes first alternates), three
// rounds after one untimed warm-up; each round gives the ratio of the two medians. `each` also
// prints every request's own times over the rounds, beside the bare statement's.
template <typename Bare>
void side_by_side(benchmark::State& state, const std::vector<SearchRequest>& requests, Bare&& bare,
                  const char* name, bool each = false) {
    using Clock = std::chrono::steady_clock;
    auto ms_since = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::vector<double> all, ratios, engine_medians, bare_medians;
    std::vector<std::vector<double>> ours_of(requests.size()), theirs_of(requests.size());
    for (auto _ : state) {
        for (const auto& r : requests) {
            auto rows = bare(r);
            rows.resize(std::min<std::size_t>(rows.size(), kPage));
            check(rows_of(run(r)) == rows, "the engine's page equals the bare statement's");
        }
        for (int round = 0; round < 3; ++round) {
            std::vector<double> ours, theirs;
            for (std::size_t i = 0; i < requests.size(); ++i) {
                const auto& r = requests[i];
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn + i + static_cast<std::size_t>(round)) % 2 == 0) {
                        const auto t0 = Clock::now();
                        benchmark::DoNotOptimize(run(r));
                        ours.push_back(ms_since(t0));
                        ours_of[i].push_back(ours.back());
                    } else {
                        const auto t0 = Clock::now();
                        benchmark::DoNotOptimize(bare(r));
                        theirs.push_back(ms_since(t0));
                        theirs_of[i].push_back(theirs.back());
                    }
                }
            }
            all.insert(all.end(), ours.begin(), ours.end());
            engine_medians.push_back(wordmere::bench::median(ours));
            bare_medians.push_back(wordmere::bench::median(theirs));
            ratios.push_back(engine_medians.back() / bare_medians.back());
        }
    }
    const auto ratio = wordmere::bench::spread(ratios);
    const auto engine_p50 = wordmere::bench::spread(engine_medians);
    const auto bare_p50 = wordmere::bench::spread(bare_medians);
    state.counters["ratio_median"] = ratio.median;
    report(state, std::move(all), name);
    std::printf(
        "%-22s engine p50 %.3f/%.3f/%.3f ms, bare p50 %.3f/%.3f/%.3f ms, ratio %.2f/%.2f/%.2f "
        "(min/median/max of 3 rounds)\n",
        "", engine_p50.min, engine_p50.median, engine_p50.max, bare_p50.min, bare_p50.median,
        bare_p50.max, ratio.min, ratio.median, ratio.max);
    for (std::size_t i = 0; each && i < requests.size(); ++i) {
        const auto ours = wordmere::bench::spread(ours_of[i]);
        const auto theirs = wordmere::bench::spread(theirs_of[i]);
        std::printf("%-22s «%s» %.3f/%.3f/%.3f ms, bare %.3f/%.3f/%.3f ms (min/median/max)\n", "",
                    requests[i].query.c_str(), ours.min, ours.median, ours.max, theirs.min,
                    theirs.median, theirs.max);
    }
    std::fflush(stdout);
}

const std::string kGeneration = "initial";

void BM_Exact(benchmark::State& state) {
    std::vector<SearchRequest> rs;
    for (const auto& f : library().forms)
        rs.push_back(search_request(f, SearchMode::exact, kPage));
    BareStatement bare(kBareExact);
    side_by_side(
        state, rs,
        [&](const SearchRequest& r) {
            return bare.page(r.query, kGeneration, static_cast<std::int64_t>(kPage) + 1);
        },
        "exact");
}

void BM_Prefix(benchmark::State& state) {
    const auto chars = static_cast<std::size_t>(state.range(0));
    std::vector<SearchRequest> rs;
    for (const auto& f : library().forms)
        rs.push_back(search_request(prefix_of(f, chars), SearchMode::prefix, kPage));
    BareStatement bare(kBarePrefix);
    side_by_side(
        state, rs,
        [&](const SearchRequest& r) {
            const auto bound = wordmere::search::prefix_upper_bound(r.query);
            check(bound.has_value(), "prefix bound");
            return bare.page(r.query, *bound, kGeneration, static_cast<std::int64_t>(kPage) + 1);
        },
        chars == 2 ? "prefix, 2 letters" : "prefix, 4 letters");
}

void BM_WordForms(benchmark::State& state) {
    wordmere::search::start_morphology_loading();
    std::vector<SearchRequest> rs;
    for (const bool cyrillic : {false, true}) {
        for (const auto& q : inflected_queries(cyrillic)) {
            auto r = search_request(q, SearchMode::combined, kPage);
            r.search_assist.morphology = true;
            rs.push_back(r);
        }
    }
    // The analysers load on their own thread; measure once they are there.
    for (int i = 0; i < 600 && run(rs.back()).morphology_pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    measure(state, rs, "word forms (combined)");
}

void BM_FullText(benchmark::State& state) {
    std::vector<SearchRequest> rs;
    for (const auto& w : library().words)
        rs.push_back(search_request(w, SearchMode::full_text, kPage));
    BareStatement bare(kBareFulltext);
    side_by_side(
        state, rs,
        [&](const SearchRequest& r) {
            return bare.page("\"" + r.query + "\"", kGeneration,
                             static_cast<std::int64_t>(kPage) + 1);
        },
        "full text");
}

// The words of the generated text that most articles hold (the first of its vocabulary, which
// the Zipf sampler draws most): «run» is in four of ten Latin articles, «leave» in two, «child»
// in one; «дом» and «книга» likewise in the Cyrillic ones.
const std::vector<std::string> kCommonWords = {"run", "leave", "child", "water",
                                               "дом", "книга", "время"};

// The page's documents read one by one through the documents' unique index: the cost of a page
// of hits whatever produced it.
constexpr std::string_view kBareDocument =
    "FROM documents d WHERE d.generation_id=?1 AND d.dictionary_id=?2 AND "
    "d.dictionary_version=?3 AND d.entry_id=?4";

std::vector<PageRow> read_page(BareStatement& document, const SearchPage& page) {
    std::vector<PageRow> out;
    for (const auto& h : page.hits) {
        auto rows = document.page(kGeneration, h.entry.dictionary_id, h.entry.dictionary_version,
                                  h.entry.entry_id);
        check(rows.size() == 1, "the hit's document");
        out.push_back(std::move(rows.front()));
    }
    return out;
}

void common_words(benchmark::State& state, SearchMode mode, const char* name) {
    if (mode == SearchMode::combined) {
        wordmere::search::start_morphology_loading();
    }
    std::vector<SearchRequest> rs;
    for (const auto& w : kCommonWords) {
        auto r = search_request(w, mode, kPage);
        if (mode == SearchMode::combined) r.search_assist = {true, true};
        rs.push_back(r);
    }
    for (int i = 0; i < 600 && run(rs.front()).morphology_pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Each page is read once here, untimed: the reference reads the documents of that page.
    std::map<std::string, SearchPage> pages;
    for (const auto& r : rs) {
        const auto& page = pages[r.query] = run(r);
        check(page.hits.size() == kPage, "a full first page");
    }
    BareStatement document(kBareDocument);
    side_by_side(
        state, rs, [&](const SearchRequest& r) { return read_page(document, pages.at(r.query)); },
        name, true);
}

void BM_CommonWordsAsTheReaderAsks(benchmark::State& state) {
    common_words(state, SearchMode::combined, "common words, Reader");
}

void BM_CommonWordsInFullText(benchmark::State& state) {
    common_words(state, SearchMode::full_text, "common words, full text");
}

void BM_NextPage(benchmark::State& state) {
    std::vector<SearchRequest> firsts, nexts;
    for (const auto& f : library().forms) {
        auto r = search_request(prefix_of(f, 2), SearchMode::prefix, kPage);
        const auto page = run(r);
        if (!page.next_cursor) continue;
        firsts.push_back(r);
        r.cursor = page.next_cursor;
        nexts.push_back(r);
    }
    measure(state, nexts, "next page, 2 letters");
}

BENCHMARK(BM_Exact)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prefix)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordForms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextPage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWordsAsTheReaderAsks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWordsInFullText)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
