// Developer tool: indexes a folder of dictionary packages into a search index and runs search
// requests against it, the request and the page in the JSON forms of the command records.
//
//   wordmere-search-dev index <index-folder> <packages-folder>
//       every package folder under <packages-folder> (or that folder itself) goes into the active
//       generation, both phases; then the typo index is brought in line
//   wordmere-search-dev search <index-folder> [<request.json>]
//       one SearchRequest (standard input without a file); prints the SearchPage or the failure
//   wordmere-search-dev time <index-folder> <request.json> <count>
//       the same request <count> times over; prints the fastest, median and slowest time (for a
//       profiler to watch one kind of search alone)
//
// Every dictionary whose headwords are ready counts as ready; there are no groups, and the
// catalog revision is 1. A search that asks for word forms waits for the analysers to load.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error_json.hpp"
#include "wordmere/records/search.hpp"
#include "wordmere/search/morphology.hpp"
#include "wordmere/search/query.hpp"
#include "wordmere/search/typo.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = wordmere::records;
namespace se = wordmere::search;
using wordmere::model::CancelToken;

int fail(const std::string& text) {
    std::fprintf(stderr, "wordmere-search-dev: %s\n", text.c_str());
    return 1;
}

// The ready dictionaries: every version whose headwords are indexed in the active generation.
wordmere::model::Result<wordmere::storage::CatalogSnapshot> snapshot_of(se::SearchIndex& index) {
    auto conn = index.open_read_connection();
    if (!conn) return std::unexpected(conn.error());
    auto stmt = conn->prepare(
        "SELECT s.dictionary_id,s.dictionary_version,(SELECT dictionary_title FROM documents d "
        "WHERE d.generation_id=s.generation_id AND d.dictionary_id=s.dictionary_id AND "
        "d.dictionary_version=s.dictionary_version LIMIT 1) FROM segments s WHERE "
        "s.generation_id=(SELECT active_generation FROM index_meta) AND s.headwords_ready=1 ORDER "
        "BY s.dictionary_id");
    if (!stmt) return std::unexpected(wordmere::storage::map_database_error(stmt.error()));
    wordmere::storage::CatalogSnapshot snapshot;
    snapshot.revision = 1;
    while (true) {
        auto has = stmt->step();
        if (!has) return std::unexpected(wordmere::storage::map_database_error(has.error()));
        if (!*has) break;
        const auto row = stmt->row();
        snapshot.dictionaries.push_back(
            {*wordmere::storage::sqlite_row_get_string(row, 0),
             *wordmere::storage::sqlite_row_get_string(row, 1),
             wordmere::storage::sqlite_row_get_text(row, 2).value_or(std::nullopt).value_or(""),
             ""});
    }
    return snapshot;
}

int index_packages(const fs::path& index_folder, const fs::path& packages) {
    auto index = se::SearchIndex::open(index_folder);
    if (!index) return fail(index.error().to_text());
    auto generation = (*index)->active_generation();
    if (!generation) return fail(generation.error().to_text());
    std::vector<fs::path> folders;
    if (fs::exists(packages / "manifest.json")) {
        folders.push_back(packages);
    } else {
        for (const auto& e : fs::directory_iterator(packages)) {
            if (e.is_directory() && fs::exists(e.path() / "manifest.json")) folders.push_back(e);
        }
    }
    std::sort(folders.begin(), folders.end());
    const CancelToken cancel;
    for (const auto& folder : folders) {
        auto reader = wordmere::storage::PackageReader::open(folder);
        if (!reader) return fail(folder.string() + ": " + reader.error().to_text());
        const auto& package = reader->manifest().package;
        std::fprintf(stderr, "%s %s: %llu articles\n", package.dictionary_id.c_str(),
                     package.dictionary_version.c_str(),
                     static_cast<unsigned long long>(reader->manifest().entries));
        if (auto r = (*index)->write_segment_headwords(*reader, *generation, cancel, {}); !r) {
            return fail(r.error().to_text());
        }
        if (auto r = (*index)->write_segment_fulltext(*reader, *generation, cancel, {}); !r) {
            return fail(r.error().to_text());
        }
    }
    auto snapshot = snapshot_of(**index);
    if (!snapshot) return fail(snapshot.error().to_text());
    std::vector<wordmere::storage::DictionaryVersionKey> versions;
    for (const auto& d : snapshot->dictionaries) {
        versions.push_back({d.dictionary_id, d.dictionary_version});
    }
    if (auto r = se::TypoIndex::sync(**index, versions, cancel); !r) {
        return fail(r.error().to_text());
    }
    std::fprintf(stderr, "%zu dictionaries ready\n", versions.size());
    return 0;
}

// The first page of a request, once the word forms it asks for have loaded; the index and the
// snapshot stay for more searches.
struct FirstPage {
    std::shared_ptr<se::SearchIndex> index;
    rec::SearchRequest request;
    wordmere::storage::CatalogSnapshot snapshot;
    wordmere::model::Result<rec::SearchPage> page;
};

// What failed before the search, as text.
std::expected<FirstPage, std::string> first_page(const fs::path& index_folder,
                                                 const std::string& text) {
    auto request = wordmere::json::from_text<rec::SearchRequest>(text);
    if (!request) return std::unexpected("request: " + request.error().text());
    auto index = se::SearchIndex::open(index_folder);
    if (!index) return std::unexpected(index.error().to_text());
    auto snapshot = snapshot_of(**index);
    if (!snapshot) return std::unexpected(snapshot.error().to_text());
    se::start_morphology_loading();
    const CancelToken cancel;
    auto page = se::run_search_query(**index, *request, *snapshot, cancel);
    // A one-off search would always come too early for the analysers: wait for them.
    for (int i = 0; i < 300 && page && page->morphology_pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        page = se::run_search_query(**index, *request, *snapshot, cancel);
    }
    return FirstPage{*index, std::move(*request), std::move(*snapshot), std::move(page)};
}

int search(const fs::path& index_folder, const std::string& text) {
    auto first = first_page(index_folder, text);
    if (!first) return fail(first.error());
    if (!first->page) {
        std::cout << wordmere::model::app_error_to_json(first->page.error()) << "\n";
        return 1;
    }
    std::cout << wordmere::json::to_text_pretty(*first->page) << "\n";
    return 0;
}

int time_search(const fs::path& index_folder, const std::string& text, int count) {
    auto first = first_page(index_folder, text);
    if (!first) return fail(first.error());
    if (!first->page) return fail(first->page.error().to_text());
    const CancelToken cancel;
    std::vector<double> ms;
    std::size_t hits = 0;
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto page = se::run_search_query(*first->index, first->request, first->snapshot, cancel);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (!page) return fail(page.error().to_text());
        hits = page->hits.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%d searches, %zu hits: fastest %.3f ms, median %.3f ms, slowest %.3f ms\n", count,
                hits, ms.front(), ms[ms.size() / 2], ms.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "index") return index_packages(args[1], args[2]);
    if ((args.size() == 2 || args.size() == 3) && args[0] == "search") {
        std::string text;
        if (args.size() == 3) {
            std::ifstream in(args[2], std::ios::binary);
            if (!in) return fail("cannot read " + args[2]);
            text.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            text.assign(std::istreambuf_iterator<char>(std::cin), {});
        }
        return search(args[1], text);
    }
    if (args.size() == 4 && args[0] == "time") {
        std::ifstream in(args[2], std::ios::binary);
        if (!in) return fail("cannot read " + args[2]);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        return time_search(args[1], text, std::max(1, std::atoi(args[3].c_str())));
    }
    std::fprintf(stderr,
                 "usage: wordmere-search-dev index <index-folder> <packages-folder>\n"
                 "       wordmere-search-dev search <index-folder> [<request.json>]\n"
                 "       wordmere-search-dev time <index-folder> <request.json> <count>\n");
    return 2;
}
