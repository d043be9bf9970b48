#pragma once

// The package writer's structural checks, started on their own: a table's check while the rest of
// the file is still being written, and, once content.sqlite is closed and nothing changes it, the
// rest of its checks and its digest beside the writer's own digest and the manifest.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package_file_checks.hpp"
#include "structure_run.hpp"
#include "wordmere/storage/database.hpp"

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
// changes a page of that table or of the indexes it had then (no updates, no deletes, no vacuum;
// an index made later is built in pages that belong to none of them), so their pages stay as
// they were committed; and a check of one table reads only the b-trees of that table and of the
// indexes in its view, never the free list or the rest of the file. The finished file is checked
// once more, whole, when it is published.
//
// The other form compares one index of a table with the table's rows, as the table form does for
// each of its indexes: it is for an index built after the table's own check fixed its view, which
// therefore never saw it. The index's pages are checked by SQLite's walk over every b-tree of the
// file (PRAGMA quick_check, after the close). Instead of the table form's look-up of every row at
// a random place of the index, the longest part of that form, SQLite sorts the rows' keys and
// the sorted keys are compared with a walk of the index, in its own order: equal throughout, the
// index holds exactly one entry for each row, in order. This holds for an index of plain columns
// without collations or sort directions of its own (check_forms.hpp).
class EarlyTableCheck {
  public:
    // Which index of the table the other form compares, with its key columns in order.
    using IndexForm = detail::IndexForm;
    // Starts checking `table` of `file` (about `bytes` bytes) under `token`; returns once the
    // check's view of the file is fixed.
    EarlyTableCheck(std::filesystem::path file, std::uint64_t bytes, std::string table,
                    CancelToken token);
    // Starts comparing `index` with the rows of `table`, as above.
    EarlyTableCheck(std::filesystem::path file, std::uint64_t bytes, std::string table,
                    IndexForm index, CancelToken token);
    EarlyTableCheck(const EarlyTableCheck&) = delete;
    EarlyTableCheck& operator=(const EarlyTableCheck&) = delete;
    // Stops the check if it still runs and waits for it.
    ~EarlyTableCheck();

    // Whether this SQLite offers reading without file locks; without it nothing is checked
    // early.
    static bool available();

    // The table whose check this is, or takes part in.
    const std::string& table() const;
    void stop();
    struct Verdict {
        std::optional<AppError> failure;  // the check itself failed
        bool ok = false;                  // its verdict was exactly "ok"
    };
    // Waits for the check and closes its connection; the writer's must be closed by then.
    Verdict wait();

  private:
    EarlyTableCheck(std::filesystem::path file, std::uint64_t bytes, std::string table,
                    std::optional<IndexForm> index, CancelToken token);
    struct State;
    std::unique_ptr<State> state_;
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
    // files of the package it lies in. A table that checks in `early` take is not checked again:
    // they are its check, together, in their order. They must outlive this object.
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

}  // namespace wordmere::storage::detail
