#pragma once

// Two of SQLite's structural checks in a form that finds the same faults at a fraction of the cost
// and splits across connections: a table's rows against one of its indexes, and one foreign key.
// Each holds only for the plain kind of schema our packages use; the functions that offer them
// say when, and otherwise SQLite's own check runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage::detail {

// Which index of a table the index form of the check compares, with its key columns in order.
struct IndexForm {
    std::string index;
    std::vector<std::string> columns;
    // Also no two entries of one key free of NULLs, as a UNIQUE index promises.
    bool unique = false;
};

// The index form: the rows' keys, sorted by SQLite in the index's order, against the index walked
// in its own order, entry by entry (and, for a unique index, each entry against the one before).
// `ok` only when both give the same entries in the same order. Instead of the table form's
// look-up of every row at a random place of the index, a sort and two sequential walks.
void check_index(DatabaseConnection& conn, const std::string& table, const IndexForm& form,
                 std::optional<AppError>& failure, bool& ok);

// The index forms of `table`, one for each of its indexes: with the whole-file quick check they
// find every fault that SQLite's table form finds (which adds to it only the look-up of each row in
// each index, the count of each index's entries and the uniqueness of unique ones). Empty when the
// table has no index or one of a kind they do not hold for: an expression or a WHERE clause, a
// collation other than BINARY, a descending column, a table without a rowid or with a column that
// hides it, a virtual table.
DbResult<std::vector<IndexForm>> index_forms(DatabaseConnection& conn, const std::string& table);

// One foreign key of a table: its columns and the parent's, pair by pair.
struct ForeignKeyForm {
    std::string parent;
    std::vector<std::string> columns;
    std::vector<std::string> parent_columns;
};

// The foreign keys of `table` for the merge form of their check, or nothing when one of them is
// not of the kind it holds for: each pair of columns declared with one type and the BINARY
// collation, the parent an ordinary table with a unique index of exactly those columns (the index
// SQLite's own check looks the keys up in; without it that check fails, so it runs instead).
DbResult<std::optional<std::vector<ForeignKeyForm>>> foreign_key_forms(DatabaseConnection& conn,
                                                                       const std::string& table);

// The merge form: the rows of `table` whose key is free of NULLs and matches no row of the parent,
// found by walking both sides in key order (each of them through an index) instead of looking
// each child key up. It counts what "pragma_foreign_key_check" counts for that key once the
// tables' checks have passed, which the verdict requires anyway.
DbResult<std::uint64_t> count_orphans(DatabaseConnection& conn, const std::string& table,
                                      const ForeignKeyForm& form);

}  // namespace wordmere::storage::detail
