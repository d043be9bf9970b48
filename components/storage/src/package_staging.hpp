#pragma once

// Where the package writer keeps the entries of an import until it finishes the package: an
// unnamed file of plain records, appended once and read back once, plus an index of source ids in
// memory for the parent look-up. The package tables are written only when every entry's final id
// is known, so every row goes to its table once, in key order.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "row_source.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/entry.hpp"

namespace wordmere::storage::detail {

struct StagedHeadword {
    std::string_view text;
    std::string_view normalized;
    model::HeadwordKind kind{};
};

struct StagedZone {
    model::ZoneKind kind{};
    std::string_view text;
    std::optional<std::string_view> source_tag;
};

struct StagedLink {
    std::string_view link_id;
    std::string_view data;
};

// One entry as read back; the views live until the next read.
struct StagedEntry {
    std::string_view identity_key;
    std::string_view source_id;
    std::optional<std::string_view> parent_source_id;
    std::int64_t parent_order = -1;  // source order of the parent, -1 for a top-level entry
    std::string_view fingerprint;
    std::string_view display_headword;
    std::string_view data;
    std::vector<StagedHeadword> headwords;
    std::vector<StagedZone> zones;
    std::vector<StagedLink> links;
};

// The source ids of an import's entries and their identity keys, in memory, for the look-ups
// the writer makes as each entry comes (a parent, a repeated id) while the entries themselves are
// on their way to the staging file.
class SourceIndex {
  public:
    SourceIndex();

    struct Found {
        std::uint64_t order = 0;
        std::array<char, 64> identity_key{};
    };
    // The entry with this source id.
    std::optional<Found> find(std::string_view source_id) const {
        return find(source_id, hash_of(source_id));
    }
    // The same, with the id's hash_of computed ahead (see prepare_lookup).
    std::optional<Found> find(std::string_view source_id, std::uint64_t hash) const;

    // The hash of `source_id` for find and add. Its slot of the index is fetched towards the
    // processor meanwhile: the index of a large import is far larger than the caches, and work
    // done between this call and the look-up hides the wait for memory.
    std::uint64_t prepare_lookup(std::string_view source_id) const;
    static std::uint64_t hash_of(std::string_view source_id);

    // The next entry (its order is count()); its source id must be new, `hash` its hash_of and
    // `identity_key` 64 characters long.
    void add(std::string_view source_id, std::uint64_t hash, std::string_view identity_key);
    std::uint64_t count() const { return ends_.size(); }

  private:
    // Open addressing on the hash; order + 1 in the second half, 0 for a free slot.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slots_;
    std::string texts_;                       // the source ids, one after another
    std::vector<std::uint64_t> ends_;         // where each one ends in texts_, by order
    std::vector<std::array<char, 64>> keys_;  // identity keys, by order
};

// Failures are errno values (EIO for a record that does not read back as written).
class EntryStaging {
  public:
    // The file is created in `folder` without a name, so nothing of it outlives the writer.
    static std::expected<EntryStaging, int> create(const std::filesystem::path& folder);

    EntryStaging(EntryStaging&&) noexcept = default;
    EntryStaging& operator=(EntryStaging&&) noexcept = default;

    // Appends the next entry (its source order is count()).
    int append(const model::ImportedEntry& entry, std::string_view identity_key,
               std::int64_t parent_order, std::string_view data,
               const std::vector<std::string>& normalized);
    std::uint64_t count() const { return offsets_.size(); }

    // Ends the appending: what is buffered goes to the file. Done once, before any reading back.
    int seal();
    // Reading back, front to back, from a position of its own: once sealed, scans on several
    // threads at once each read with their own cursor.
    struct Cursor {
        std::string chunk;  // a window of the file from chunk_at on
        std::uint64_t chunk_at = 0;
        std::uint64_t offset = 0;  // of the next record
    };
    // The entry at `at`, the next in source order; the views live until the next read at `at`.
    int next(Cursor& at, StagedEntry& out) const;

  private:
    EntryStaging() = default;
    int flush();
    int fill(Cursor& at, std::uint64_t offset, std::size_t size) const;

    base::UniqueFd fd_;
    std::string buffer_;                  // records not yet written; always whole records
    std::uint64_t written_ = 0;           // bytes in the file
    std::vector<std::uint64_t> offsets_;  // file offset of each record, by source order
};

// An entry on its way to the staging file, with what the writer found out about it as it came.
struct PendingEntry {
    model::ImportedEntry entry;
    std::array<char, 64> identity_key{};
    std::int64_t parent_order = -1;
};

// Stages entries on a thread of its own: the writer hands them over in batches, and the thread
// writes each one's JSON, the normal forms of its headwords and its record, in the order given,
// while the caller goes on. The entries go back to the caller's thread to be destroyed, which
// keeps the memory they came in where it was allocated. Failures are errno values; the first one
// stops the staging and is returned from then on.
class StagingQueue {
  public:
    explicit StagingQueue(EntryStaging& staging);
    StagingQueue(const StagingQueue&) = delete;
    StagingQueue& operator=(const StagingQueue&) = delete;
    // Stops the thread after the batch in hand; what is left is not staged.
    ~StagingQueue();

    // 0, or the failure of an entry handed over earlier.
    int push(PendingEntry entry);
    // Waits until everything handed over is staged: 0 or the first failure.
    int drain();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The staged entries seen from SQL, so that each package table is filled by one INSERT ... SELECT:
// the tables wm_staged_entries, wm_staged_headwords, wm_staged_zones and wm_staged_links, with the
// columns of the package tables they feed and every entry under its final id (`ids`, by source
// order), and wm_staged_keys (identity_key, fingerprint, source_order, parent_order) for the
// remap, which needs no ids. Each scan reads the sealed staging file front to back. Connections on
// different threads each use an object of their own over the same staging and ids.
class StagedTables {
  public:
    StagedTables(const EntryStaging& staging, const std::vector<std::array<char, 36>>& ids);
    ~StagedTables();
    StagedTables(const StagedTables&) = delete;
    StagedTables& operator=(const StagedTables&) = delete;

    // SQLITE_OK or SQLite's code; this object must outlive the connection's use of the tables.
    int register_on(sqlite3* db);
    void unregister(sqlite3* db);
    // An errno of the staging file, when a scan failed on it.
    int error() const { return state_.error; }
    // A scan met an entry whose parent has no id.
    bool orphan() const { return state_.orphan; }

    struct State {
        const EntryStaging& staging;
        const std::vector<std::array<char, 36>>& ids;
        int error = 0;
        bool orphan = false;
    };

  private:
    State state_;
    std::vector<std::unique_ptr<RowSource>> sources_;
};

}  // namespace wordmere::storage::detail
