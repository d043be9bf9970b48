#pragma once

// Parts of the content verification started on their own, for the package writer: once
// content.sqlite is closed nothing changes it, so its structural checks and its digest run beside
// the writer's own digest and the manifest instead of after them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/storage/package_reader.hpp"

namespace wordmere::storage::detail {

// The table form of the structural check for one table of a database file that is still being
// written: started as soon as that table and its indexes are complete and committed, it runs while
// the writer goes on with the other tables, and StructureCheck takes its verdict in place of its
// own check of that table.
//
// It reads without file locks, since the writer's commits would wait for a reader's lock. That
// is sound under three conditions, which the writer keeps: the check fixes its view of the file
// (its read transaction, with SQLite's private copy of the first page, and the schema) before the
// constructor returns, and the writer stays idle until then; nothing the writer does afterwards
// writes to that table or its indexes (no updates, no deletes, no vacuum), so their pages stay as
// they were committed; and a check of one table reads only the b-trees of that table and its
// indexes, never the free list or the rest of the file. The finished file is checked once more,
// whole, when it is published.
class EarlyTableCheck {
  public:
    // Starts checking `table` of `file` (about `bytes` bytes) under `token`; returns once the
    // check's view of the file is fixed.
    EarlyTableCheck(std::filesystem::path file, std::uint64_t bytes, std::string table,
                    CancelToken token);
    EarlyTableCheck(const EarlyTableCheck&) = delete;
    EarlyTableCheck& operator=(const EarlyTableCheck&) = delete;
    // Stops the check if it still runs and waits for it.
    ~EarlyTableCheck();

    // Whether this SQLite offers reading without file locks; without it nothing is checked
    // early.
    static bool available();

    const std::string& table() const;
    void stop();
    struct Verdict {
        std::optional<AppError> failure;  // the check itself failed
        bool ok = false;                  // its verdict was exactly "ok"
    };
    // Waits for the check and closes its connection; the writer's must be closed by then.
    Verdict wait();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// One open of content.sqlite: its size and its digest, both of the same file.
struct ContentRead {
    std::optional<AppError> open_failure;
    std::uint64_t size = 0;
    std::optional<AppError> digest_failure;
    std::string digest;  // empty when the file was not hashed
};

// Step 5 of the verification run ahead over the resource rows of content.sqlite: a key of every
// row checked, in the order read, and the failure of the last one when it failed. Rows beyond
// them are left to the verification.
struct ResourceFilesRead {
    std::vector<std::uint64_t> rows;
    std::optional<AppError> failure;  // of the last row in `rows`
};

class StructureCheck {
  public:
    // Starts the checks of the database file `file` (about `bytes` bytes) on connections of its
    // own, under `token`, the reading of its size and digest, and the check of the resource
    // files of the package it lies in. The tables that `early` check are taken from them; they
    // must outlive this object.
    StructureCheck(std::filesystem::path file, std::uint64_t bytes, CancelToken token,
                   std::vector<EarlyTableCheck*> early = {});
    StructureCheck(const StructureCheck&) = delete;
    StructureCheck& operator=(const StructureCheck&) = delete;
    // Stops what still runs and waits for it.
    ~StructureCheck();

    // Stops the running checks: an earlier check has failed and their result is not needed.
    void stop();
    // Waits for the checks; nothing when they all passed.
    std::optional<AppError> wait();
    // Waits for the file's size and digest.
    const ContentRead& content();
    // Waits for the resource files' check.
    const ResourceFilesRead& resource_files();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// verify_package_content with the structural checks taken from `structure`, which was started
// on this package's content.sqlite: the same checks, and the same failure reported first.
Result<void> verify_package_content_with(PackageReader& reader, const CancelToken& token,
                                         StructureCheck& structure);

}  // namespace wordmere::storage::detail
