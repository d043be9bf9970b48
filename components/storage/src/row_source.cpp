/*
 * Presents a RowSource to SQLite as an eponymous virtual table. Registration hands SQLite a
 * heap-allocated pairing of schema and source; connecting declares the schema and copies the
 * source pointer into the table object. A scan then rewinds the source, steps it row by row and
 * asks it for column values. The position lives in the source rather than in the cursor, so two
 * open scans would disturb each other.
 */
#include "row_source.hpp"

#include <new>

namespace wordmere::storage::detail {

namespace {

struct Binding {
    const char* schema;
    RowSource* source;
};

struct Table : sqlite3_vtab {
    RowSource* source = nullptr;
};

// Holds just the row counter and the end flag; `done` starts true, so a cursor not yet filtered
// reads as ended.
struct Cursor : sqlite3_vtab_cursor {
    sqlite3_int64 rowid = 0;
    bool done = true;
};

RowSource& source_of(sqlite3_vtab_cursor* c) {
    return *static_cast<Table*>(c->pVtab)->source;
}

int x_connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    const auto* binding = static_cast<const Binding*>(aux);
    if (const int rc = sqlite3_declare_vtab(db, binding->schema); rc != SQLITE_OK) return rc;
    auto* t = new (std::nothrow) Table();
    if (t == nullptr) return SQLITE_NOMEM;
    t->source = binding->source;
    *out = t;
    return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab* vtab) {
    delete static_cast<Table*>(vtab);
    return SQLITE_OK;
}

// No constraint is claimed here, so SQLite tests every WHERE term itself and x_filter can ignore
// its arguments.
int x_best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    info->estimatedRows = static_cast<Table*>(vtab)->source->rows();
    info->estimatedCost = double(info->estimatedRows) + 1;
    return SQLITE_OK;
}

int x_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* c = new (std::nothrow) Cursor();
    if (c == nullptr) return SQLITE_NOMEM;
    *out = c;
    return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor* cursor) {
    delete static_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

int x_filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
    auto& c = *static_cast<Cursor*>(cursor);
    c.rowid = 0;
    // Set before rewinding, so that a failed rewind leaves the cursor at its end.
    c.done = true;
    if (const int rc = source_of(cursor).rewind(); rc != SQLITE_OK) return rc;
    // A scan must begin on its first row, hence the step here; an empty source sets `done` at
    // once.
    return source_of(cursor).next(c.done);
}

int x_next(sqlite3_vtab_cursor* cursor) {
    auto& c = *static_cast<Cursor*>(cursor);
    // Rowids count from 0 within a scan: after two steps the third row has rowid 2.
    ++c.rowid;
    return source_of(cursor).next(c.done);
}

int x_eof(sqlite3_vtab_cursor* cursor) {
    return static_cast<Cursor*>(cursor)->done ? 1 : 0;
}

int x_column(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int column) {
    return source_of(cursor).column(ctx, column);
}

int x_rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* out) {
    *out = static_cast<Cursor*>(cursor)->rowid;
    return SQLITE_OK;
}

sqlite3_module make_module() {
    // Zeroed, so methods not assigned below stay null; with no xUpdate the table is read-only.
    sqlite3_module m{};
    m.xCreate = nullptr;  // eponymous only
    m.xConnect = x_connect;
    m.xBestIndex = x_best_index;
    m.xDisconnect = x_disconnect;
    m.xDestroy = x_disconnect;
    m.xOpen = x_open;
    m.xClose = x_close;
    m.xFilter = x_filter;
    m.xNext = x_next;
    m.xEof = x_eof;
    m.xColumn = x_column;
    m.xRowid = x_rowid;
    return m;
}

// SQLite keeps the pointer to the module, not a copy, so it needs static storage.
const sqlite3_module kModule = make_module();

}  // namespace

int register_row_source(sqlite3* db, const char* name, const char* schema, RowSource* source) {
    auto* binding = new (std::nothrow) Binding{schema, source};
    if (binding == nullptr) return SQLITE_NOMEM;
    // SQLite releases the binding with the module, also when registering fails.
    return sqlite3_create_module_v2(db, name, &kModule, binding,
                                    [](void* p) { delete static_cast<Binding*>(p); });
}

void unregister_row_source(sqlite3* db, const char* name) {
    // A null module drops the one of that name, and its table with it.
    (void)sqlite3_create_module_v2(db, name, nullptr, nullptr, nullptr);
}

}  // namespace wordmere::storage::detail
