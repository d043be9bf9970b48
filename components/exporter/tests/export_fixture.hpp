/*
 * Builds entries and packages in temporary folders and imitates an import back-end. PackageContent
 * is the common form: write_package passes it through deliver into a PackageWriter, while
 * ScriptedBackend::run_import passes a copy of its content through the same deliver into the sink
 * it is given. Both routes therefore hand over metadata, entries and resources in the same order.
 * The back-end's mutex covers the copying of its script and the import counter, because imports
 * and test code may run on different threads.
 */
#pragma once

// What the exporter's tests share: packages built by the package writer (with metadata and
// resources), whole-file reads, and an import back-end that delivers scripted entries, so that
// the library and conversions can build packages of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wordmere/exporter/exporter_module.hpp"
#include "wordmere/library/import_backend.hpp"
#include "wordmere/model/entry.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::exporter::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An entry with the given headwords (the first primary) and article HTML.
inline model::ImportedEntry entry(const std::vector<std::string>& headwords,
                                  const std::string& html, std::size_t order = 0) {
    model::ImportedEntry e;
    // The order number keeps ids distinct when entries share a headword: order 0 with "a" gives
    // "s0-a", order 1 gives "s1-a".
    e.source_id = "s" + std::to_string(order) + "-" + (headwords.empty() ? "" : headwords[0]);
    e.source_name = "test.dsl";
    // Source lines count from one, while order counts from zero.
    e.source_line = order + 1;
    for (std::size_t i = 0; i < headwords.size(); ++i) {
        e.raw_headwords.push_back(headwords[i]);
        // Both text fields of a headword get the same string, and index 0 alone is marked primary.
        e.headwords.push_back(
            {headwords[i], headwords[i],
             i == 0 ? model::HeadwordKind::primary : model::HeadwordKind::alternate});
    }
    e.display_headword = headwords.empty() ? "" : headwords[0];
    e.html = html;
    // The single definition zone holds this literal word whatever the HTML says, so tests should
    // not expect the two to agree.
    e.zones = {{model::ZoneKind::definition, "text", std::nullopt}};
    e.source_fingerprint = "f" + std::to_string(order);
    return e;
}

inline std::vector<model::ImportedEntry> numbered_entries(std::size_t n) {
    std::vector<model::ImportedEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Passing i as the order gives each entry its own source id, line and fingerprint. For n =
        // 2 the headwords are "word0" and "word1".
        out.push_back(
            entry({"word" + std::to_string(i)}, "<p>meaning " + std::to_string(i) + "</p>", i));
    }
    return out;
}

struct PackageContent {
    model::DictionaryMetadata metadata;
    std::vector<model::ImportedEntry> entries;
    std::vector<std::pair<std::string, std::string>> resources;  // key, bytes
};

// Feeds a package's content into a sink, as an importer would.
inline model::Result<void> deliver(model::ImportSink& sink, const PackageContent& content,
                                   const fs::path& scratch) {
    // The first refusal by the sink ends the delivery and is returned as it is; what was delivered
    // before it is not taken back here.
    if (auto r = sink.metadata(content.metadata); !r) return r;
    for (const auto& e : content.entries) {
        if (auto r = sink.entry(e); !r) return r;
    }
    int n = 0;
    for (const auto& [key, bytes] : content.resources) {
        // Files are named by a counter and not by key, since a key such as "img\a.png" or
        // "snd/b.wav" may hold separators that would need folders of their own.
        const fs::path file = scratch / ("resource" + std::to_string(n++));
        storage::testing::write_file(file, bytes);
        if (auto r = sink.resource(key, file); !r) return r;
    }
    return {};
}

// A finished package in `folder` / "package", written by the package writer.
inline fs::path write_package(const fs::path& folder, const PackageContent& content) {
    const fs::path path = folder / "package";
    // The dictionary id comes from the folder's name, so packages written under differently named
    // folders get different ids: a folder "one" gives "dict-one".
    auto writer = storage::PackageWriter::create(
        path, model::PackageMetadata::make("dict-" + folder.filename().string(), "v1"));
    // ASSERT_TRUE works in functions returning void, so helpers that return a value report through
    // EXPECT_TRUE.
    EXPECT_TRUE(writer) << writer.error().to_text();
    storage::testing::TempFolder scratch;
    auto delivered = deliver(*writer, content, scratch.path());
    EXPECT_TRUE(delivered) << delivered.error().to_text();
    // Called on an rvalue: the writer is spent after this. The scratch folder object is still
    // alive here and is destroyed when the function returns.
    auto finished = std::move(*writer).finish();
    EXPECT_TRUE(finished) << finished.error().to_text();
    return path;
}

inline storage::PackageReader open_package(const fs::path& path) {
    auto reader = storage::PackageReader::open(path);
    EXPECT_TRUE(reader) << reader.error().to_text();
    return std::move(*reader);
}

// An exporter module that no worker runtime starts: tests hand its runs to fakes.
inline ExporterModule fake_exporter(const fs::path& root) {
    ExporterModule module;
    module.module_root = root;
    module.entrypoint = "bin/worker";
    return module;
}

// A back-end whose every import delivers `content`, optionally after waiting at a gate or
// failing instead.
class ScriptedBackend final : public library::ImportBackend {
  public:
    // Static, so that a test can name the same binding in a start_import call or a conversion
    // without having a back-end at hand.
    static library::ModuleBinding module_binding() {
        library::ModuleBinding b;
        b.module_ref.id = "xq.test.import.dsl";
        b.module_ref.version = contracts::Version{1, 0, 0, {}, {}};
        b.module_ref.target = "x86_64-unknown-linux-gnu";
        // 64 characters is the length of a SHA-256 digest in hex.
        b.module_ref.archive_sha256 = std::string(64, 'a');
        b.worker_protocol = 1;
        b.import_contract = 1;
        return b;
    }

    model::Result<std::vector<library::SourceFilter>> source_filters(std::string_view) override {
        return std::vector<library::SourceFilter>{};
    }
    model::Result<library::ImportBinding> resolve_importer(std::string_view) override {
        return library::ImportBinding{module_binding()};
    }
    model::Result<void> check_binding(const library::ImportBinding&) override { return {}; }
    model::Result<std::optional<library::ArchiveListing>> inspect_archive(
        const library::ImportBinding&, const library::StoredSource&, const library::ImportOptions&,
        const model::CancelToken&) override {
        // A success holding an empty optional: there is no archive listing, which is different
        // from an error.
        return std::optional<library::ArchiveListing>();
    }
    model::Result<library::ImportSummary> run_import(const library::ImportBinding&,
                                                     const library::StoredSource&,
                                                     const library::ImportOptions&,
                                                     model::ImportSink& sink,
                                                     const model::CancelToken& token) override {
        PackageContent current;
        std::function<model::Result<void>(const model::CancelToken&)> before;
        {
            // The lock covers the copy and the counter alone. The hook and the delivery run
            // without it, so an import waiting at a gate does not block import_count, and later
            // changes to the script do not reach an import already under way.
            std::lock_guard lock(mutex);
            current = content;
            before = before_import;
            // Counted before the hook runs, so an import that fails or is cancelled there counts
            // as well.
            ++imports;
        }
        if (before) {
            // A failing hook ends the import before the sink has received anything.
            if (auto r = before(token); !r) return std::unexpected(r.error());
        }
        storage::testing::TempFolder scratch;
        if (auto r = deliver(sink, current, scratch.path()); !r) return std::unexpected(r.error());
        return library::ImportSummary{current.entries.size(), current.resources.size(), 0};
    }

    int import_count() {
        std::lock_guard lock(mutex);
        return imports;
    }

    std::mutex mutex;
    PackageContent content;
    std::function<model::Result<void>(const model::CancelToken&)> before_import;
    int imports = 0;
};

// Polls until `done` holds, for up to a minute; whether it did.
inline bool eventually(const std::function<bool()>& done) {
    // 12000 rounds of 5 ms make 60 seconds of sleep; the time spent inside `done` comes on top.
    for (int i = 0; i < 12000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more check, so a change during the last sleep still counts.
    return done();
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    // The folder must exist: this form of directory_iterator throws otherwise.
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list such as
    // "Fake.mdd", "Fake.mdx".
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace wordmere::exporter::testing
