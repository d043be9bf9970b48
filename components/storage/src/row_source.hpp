#pragma once

// Rows that C++ code hands out one at a time, seen from SQL as a read-only table, so that the
// package writer fills a table with one INSERT ... SELECT instead of one statement per row.

#include <sqlite3.h>

namespace wordmere::storage::detail {

class RowSource {
  public:
    virtual ~RowSource() = default;
    // Back to before the first row; SQLITE_OK or an SQLite code.
    virtual int rewind() = 0;
    // To the next row; `done` once there is none. SQLITE_OK or an SQLite code.
    virtual int next(bool& done) = 0;
    // The current row's value in `column`. Texts may be handed over without a copy: SQLite takes
    // them into the row it builds before it asks for the next one.
    virtual int column(sqlite3_context* ctx, int column) = 0;
    // An estimate of the number of rows, for the query planner.
    virtual sqlite3_int64 rows() const = 0;
};

// The table `name` (eponymous: nothing about it is stored) with the columns of `schema`, a
// "CREATE TABLE x(...)" text, reading `source`. One scan at a time; `source` and `schema` must
// outlive the connection's use of the table.
int register_row_source(sqlite3* db, const char* name, const char* schema, RowSource* source);
// Removes the table again, so that nothing on the connection keeps pointing at the source.
void unregister_row_source(sqlite3* db, const char* name);

}  // namespace wordmere::storage::detail
