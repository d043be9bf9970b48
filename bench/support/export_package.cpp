/*
 * Builds a package of generated entries and times one DSL export of a package. The metadata and
 * then the entries go through one PackageWriter, whose finish yields the FinishedPackage; the
 * export opens a package by its path through a reader of its own. The two halves share no state,
 * so the package has to be finished before it is exported. A failed step prints its name and error
 * and aborts, so callers have no error to check.
 */
#include "export_package.hpp"

#include "bench_entry.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wordmere/exporter/dsl_export.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::bench {

namespace {

// About 200 bytes of markup, with a link to the next entry.
std::string article(std::size_t i) {
    const std::string word = "w" + std::to_string(i);
    // The link target is the next entry's first headword: entry 0 links to w1.
    return "<p><b>" + word +
           "</b> <i>n.</i> a meaning &amp; its [note]</p><p class=\"dsl-example\">" + word +
           " in a sentence, with <a href=\"entry://w" + std::to_string(i + 1) +
           "\">the next</a> word</p>";
}

}  // namespace

void die(const char* what, const model::AppError& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.to_text().c_str());
    std::abort();
}

std::size_t entry_count() {
    if (const char* v = std::getenv("WORDMERE_BENCH_ENTRIES")) return std::stoul(v);
    return 1000000;
}

storage::FinishedPackage write_export_package(const std::filesystem::path& folder) {
    auto writer =
        storage::PackageWriter::create(folder, model::PackageMetadata::make("bench", "v1"));
    if (!writer) die("create", writer.error());
    model::DictionaryMetadata meta;
    meta.title = "Bench";
    meta.description = "A dictionary for the benchmark";
    if (auto r = writer->metadata(meta); !r) die("metadata", r.error());
    // The count is read from the environment once, before the first entry, and holds for the whole
    // loop.
    for (std::size_t i = 0, n = entry_count(); i < n; ++i) {
        if (auto r = writer->entry(bench_entry(i, article(i))); !r) die("entry", r.error());
    }
    auto finished = std::move(*writer).finish();
    if (!finished) die("finish", finished.error());
    return std::move(*finished);
}

// Opening the package counts towards the time; making the output folder does not, and its removal
// comes after the clock is read.
double dsl_export_seconds(const std::filesystem::path& package) {
    storage::testing::TempFolder out;
    const auto start = std::chrono::steady_clock::now();
    auto reader = storage::PackageReader::open(package);
    if (!reader) die("open", reader.error());
    if (auto r = exporter::write_dsl_export(*reader, out.path(), {}, {}); !r) {
        die("export", r.error());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace wordmere::bench
