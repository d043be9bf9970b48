#pragma once

// search.sqlite: generations, a segment per dictionary version in each, a document per article
// with its headword forms and full-text row. One writer connection behind the index's mutex;
// readers have their own (searches keep theirs between searches) and pin the generation they read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/search/reader.hpp"
#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/database.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::search {

using model::AppError;
using model::CancelToken;
using model::Result;
using storage::DatabaseConnection;
using storage::DictionaryVersionKey;

inline constexpr std::string_view kSearchIndexFile = "search.sqlite";
inline constexpr std::string_view kRecoveryFolder = "recovery";
inline constexpr std::string_view kInitialGeneration = "initial";
inline constexpr std::int64_t kSearchIndexSchemaVersion = 1;

// Articles per transaction while a segment is written.
inline constexpr std::uint64_t kSegmentBatch = 256;
// VM instructions between two looks at the cancel token in index writes.
inline constexpr int kIndexProgressSteps = 1000;
// A snippet keeps this many characters (Unicode scalar values) of the article's zones.
inline constexpr std::size_t kSnippetChars = 240;

// Every search form the index stores (a headword form, a sort form) keeps at most this many bytes,
// cut at a character boundary; the query engine cuts a query's form the same way before it
// compares. Search cursors carry such a form, so this bounds the size of every cursor.
inline constexpr std::size_t kIndexedFormMaxBytes = 1024;
// Entry identifiers are UUIDs; anything longer than this is refused when a package is indexed,
// since the identifier travels in search cursors too.
inline constexpr std::size_t kIndexedEntryIdMaxBytes = 256;

struct SegmentStatus {
    std::string generation_id;
    std::string dictionary_id;
    std::string dictionary_version;
    bool headwords_ready = false;
    bool fts_ready = false;
    friend bool operator==(const SegmentStatus&, const SegmentStatus&) = default;
};

struct IndexMeta {
    std::string active_generation;
    std::int64_t revision = 0;
    friend bool operator==(const IndexMeta&, const IndexMeta&) = default;
};

// The generation id -> live pin count map shared by the index and its pins.
struct PinTable {
    std::mutex lock;
    std::map<std::string, std::uint64_t, std::less<>> counts;
};

// A counted hold on one generation: while it lives, collection leaves the generation alone.
class GenerationPin {
  public:
    GenerationPin() = default;
    GenerationPin(GenerationPin&& other) noexcept = default;
    GenerationPin& operator=(GenerationPin&& other) noexcept;
    GenerationPin(const GenerationPin&) = delete;
    GenerationPin& operator=(const GenerationPin&) = delete;
    ~GenerationPin() { release(); }

    const std::string& generation_id() const { return generation_id_; }
    void release();

  private:
    friend class SearchIndex;
    GenerationPin(std::shared_ptr<PinTable> table, std::string generation_id);
    std::shared_ptr<PinTable> table_;
    std::string generation_id_;
};

// What segment indexing reads of an opened dictionary package: the manifest's article count, the
// package record's identity and title, and the package's read-only connection to content.sqlite.
struct SegmentSource {
    std::string dictionary_id;
    std::string dictionary_version;
    std::string title;
    std::uint64_t entries = 0;
    DatabaseConnection* content = nullptr;

    // What an opened package gives: its manifest's count, identity and title, its connection.
    static SegmentSource of(storage::PackageReader& package);
};

// Called with (entries done, entries expected); a failure stops the phase with that failure.
using SegmentProgress = std::function<Result<void>(std::uint64_t done, std::uint64_t expected)>;

class SearchIndex {
  public:
    // Creates the folder, opens or creates search.sqlite in it and moves a damaged file aside
    // into "recovery" (with its -wal and -shm) before creating a fresh one.
    static Result<std::shared_ptr<SearchIndex>> open(const std::filesystem::path& folder);

    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;
    ~SearchIndex();

    const std::filesystem::path& path() const { return path_; }

    // A new "building" generation; the revision does not change.
    Result<std::string> begin_generation();
    // Makes `generation_id` active; it must hold exactly `versions`, every segment complete.
    Result<void> activate_generation(std::string_view generation_id,
                                     std::span<const DictionaryVersionKey> versions);
    // Removes every generation but the active one that no pin holds.
    Result<std::uint64_t> collect_inactive_generations();
    // Removes the version from every generation (also when nothing was indexed).
    Result<void> remove_dictionary_version(std::string_view dictionary_id,
                                           std::string_view dictionary_version);

    Result<std::string> active_generation();
    Result<std::optional<SegmentStatus>> segment_status(std::string_view generation_id,
                                                        std::string_view dictionary_id,
                                                        std::string_view dictionary_version);

    // Read-only, no SQLite mutex, busy timeout 5 s.
    Result<DatabaseConnection> open_read_connection() const;
    // The readers searches keep between them (see reader.hpp).
    ReaderPool& readers() { return readers_; }
    GenerationPin pin_generation(std::string_view generation_id);

    // The two phases of a segment: documents and headword forms, then full-text rows. The caller
    // runs the headwords phase to completion before the full-text phase of the same segment.
    Result<SegmentStatus> write_segment_headwords(storage::PackageReader& package,
                                                  std::string_view generation_id,
                                                  const CancelToken& cancel,
                                                  const SegmentProgress& progress);
    Result<SegmentStatus> write_segment_fulltext(storage::PackageReader& package,
                                                 std::string_view generation_id,
                                                 const CancelToken& cancel,
                                                 const SegmentProgress& progress);
    // The same over the parts of a package alone (benchmarks, tools).
    Result<SegmentStatus> write_segment_headwords(const SegmentSource& package,
                                                  std::string_view generation_id,
                                                  const CancelToken& cancel,
                                                  const SegmentProgress& progress);
    Result<SegmentStatus> write_segment_fulltext(const SegmentSource& package,
                                                 std::string_view generation_id,
                                                 const CancelToken& cancel,
                                                 const SegmentProgress& progress);

    // Flags shared with the typo-suggestion index.
    std::atomic<bool>& typo_check_requested() { return typo_check_requested_; }
    std::atomic<bool>& typo_sync_failed() { return typo_sync_failed_; }

    // The live pins of a generation (for tests and diagnostics).
    std::uint64_t pin_count(std::string_view generation_id) const;

  private:
    SearchIndex(std::filesystem::path path, DatabaseConnection writer);
    static Result<std::shared_ptr<SearchIndex>> open_database(const std::filesystem::path& folder);
    Result<SegmentStatus> write_segment(const SegmentSource& package,
                                        std::string_view generation_id, const CancelToken& cancel,
                                        const SegmentProgress& progress, bool fulltext);

    std::filesystem::path path_;
    std::mutex writer_lock_;
    DatabaseConnection writer_;
    std::shared_ptr<PinTable> pins_;
    ReaderPool readers_;
    std::atomic<bool> typo_sync_failed_{false};
    std::atomic<bool> typo_check_requested_{false};
};

inline constexpr std::string_view kIndexMetaQuery =
    "SELECT active_generation,revision FROM index_meta WHERE id=1";
// kIndexMetaQuery; one row is required.
Result<IndexMeta> read_index_meta(DatabaseConnection& conn);
// The same by a statement of kIndexMetaQuery prepared earlier; it is reset afterwards.
Result<IndexMeta> read_index_meta(sqlite3_stmt* prepared);
Result<std::optional<SegmentStatus>> read_segment_status(DatabaseConnection& conn,
                                                         std::string_view generation_id,
                                                         std::string_view dictionary_id,
                                                         std::string_view dictionary_version);
// Inside the caller's transaction.
Result<void> bump_index_revision(DatabaseConnection& conn);
Result<std::uint64_t> count_incomplete_segments(DatabaseConnection& conn,
                                                std::string_view generation_id);

// A random version 4 UUID, lowercase and hyphenated.
std::string random_uuid_v4();

// The snippet of an article: its zones' texts in order, each followed by one space, cut after
// kSnippetChars characters; not normalised.
std::string build_snippet(std::span<const std::string_view> zone_texts);

// `form` cut to at most kIndexedFormMaxBytes bytes at a character boundary.
std::string_view cut_indexed_form(std::string_view form);

}  // namespace wordmere::search
