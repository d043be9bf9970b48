#pragma once

// SQLite's structural check of one database file, split so that it runs on several connections at
// once and checks the same; the verification and the package writer's checks both run it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check_forms.hpp"
#include "common.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage::detail {

class EarlyTableCheck;

// The table form of the structural check for `table`: its own failure, or whether it said "ok".
void check_table(DatabaseConnection& conn, const std::string& table,
                 std::optional<AppError>& failure, bool& ok);
// The structural reads touch every page, most of them more than once: mapped, they cost no
// system call and no copy. SQLite maps at most its compiled limit and reads the rest; a failure
// only costs speed.
void map_for_checks(DatabaseConnection& conn, std::uint64_t bytes);

// "PRAGMA quick_check" walks every b-tree of the file (pages used once, free list, cells, NOT NULL
// and CHECK constraints) and the table form of the check compares, table by table, every row with
// the entries of that table's indexes, which is all the full check adds. A package's time goes
// almost all into its three large tables: each index of a table is compared on its own (the index
// form, where it holds; else the table form), all of them side by side.
//
// One run over one file: a primary connection (the reader's, or one of the run's own) runs the
// whole-file check; beside it, on read-only connections of their own, one thread runs the
// foreign-key check and helpers take the table checks. The primary takes what they leave.
class StructureRun {
  public:
    // A table that checks in `early` take is not checked again: they are its check, together, in
    // their order.
    StructureRun(std::filesystem::path file, std::uint64_t bytes, Interrupt& interrupt,
                 std::vector<EarlyTableCheck*> early = {})
        : file_(std::move(file)), bytes_(bytes), interrupt_(interrupt), early_(std::move(early)) {}
    StructureRun(const StructureRun&) = delete;
    StructureRun& operator=(const StructureRun&) = delete;
    ~StructureRun() { join(); }

    // Lists the tables through `conn` and starts the helpers; a failure to list is the run's.
    std::optional<AppError> start(DatabaseConnection& conn);
    // The primary's share, on `conn`, whose mapping setting comes back afterwards.
    void run_primary(DatabaseConnection& conn);
    void join();
    // After join: the first failure in the order of the checks (the whole file, its tables in
    // schema order, the foreign keys).
    std::optional<AppError> failure();

  private:
    // One index compared with its table's rows.
    struct IndexCheck {
        IndexForm form;
        std::optional<AppError> failure;  // the statement itself failed
        bool ok = false;                  // the same entries in the same order
    };
    struct TableCheck {
        std::string table;
        std::optional<AppError> failure;      // the statement itself failed
        bool ok = false;                      // its verdict was exactly "ok"
        std::vector<EarlyTableCheck*> early;  // the checks that took this table instead
        std::vector<IndexCheck> indexes;      // together the table's check; none: the table form
        // The merge forms of its foreign keys; none: the pragma.
        std::optional<std::vector<ForeignKeyForm>> foreign_keys;
    };
    // One piece of the table checks: an index form, or a table form (`index` past the end).
    struct Work {
        std::size_t table;
        std::size_t index;
    };
    // The foreign-key check of one table: the rows of it that break one of its foreign keys.
    struct ForeignKeyCheck {
        std::optional<AppError> failure;  // the statement itself failed
        std::uint64_t rows = 0;
    };
    void drain_foreign_keys(DatabaseConnection& conn);
    static void check_foreign_keys(DatabaseConnection& conn, const TableCheck& table,
                                   ForeignKeyCheck& out);
    // Runs `work` on a read-only connection of its own, set up for the checks; nothing when the
    // file cannot be opened (the work is then left to the primary).
    template <typename F>
    void on_own_connection(F&& work);
    void help();
    void drain(DatabaseConnection& conn);

    std::filesystem::path file_;
    std::uint64_t bytes_;
    Interrupt& interrupt_;
    std::vector<EarlyTableCheck*> early_;
    std::vector<TableCheck> checks_;  // filled before the helpers start
    std::vector<Work> work_;          // likewise
    std::atomic<std::size_t> next_{0};
    std::vector<base::Thread<void>> helpers_;
    std::optional<AppError> quick_failure_;
    bool quick_ok_ = false;
    std::vector<base::Thread<void>> foreign_keys_;
    std::vector<ForeignKeyCheck> fk_;  // by table, as checks_
    std::atomic<std::size_t> fk_next_{0};
};

}  // namespace wordmere::storage::detail
