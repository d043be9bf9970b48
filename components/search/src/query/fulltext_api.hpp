#pragma once

// The FTS5 extension interface of a connection, through which the query engine reaches the
// full-text table's tokenizer and registers its ranking function.

#include <sqlite3.h>

namespace wordmere::search {

// The connection's fts5_api, or null when it has no FTS5.
inline fts5_api* fulltext_api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        (void)sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    return api;
}

}  // namespace wordmere::search
