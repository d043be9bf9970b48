/*
 * Shows staged package entries to SQLite as four read-only virtual tables, so that plain SQL can
 * read them without a copy in the database. Each table walks the same staged stream from its start
 * and yields one row per entry, headword, zone or link. A scan goes from x_filter through settle
 * to x_column, and x_next steps within the entry before another is read. Read errors and orphaned
 * parents are noted in the shared StagedTables, since SQLite itself carries only a result code and
 * a message.
 */
#include <cstring>
#include <new>

#include "model_io.hpp"
#include "package_staging.hpp"

namespace wordmere::storage::detail {

namespace {

// The values index kSchemas and kNames, and registration counts through them from 0 to 3, so all
// three lists must keep the same order.
enum class Kind { entries, headwords, zones, links };

struct Table : sqlite3_vtab {
    StagedTables* tables = nullptr;
    Kind kind = Kind::entries;
};

// Holds one whole entry at a time. The position in the staged stream belongs to the shared staging
// object, not to the cursor, so two scans must not be interleaved.
struct Cursor : sqlite3_vtab_cursor {
    StagedEntry row;
    std::uint64_t order = 0;  // source order of `row`
    std::size_t item = 0;     // headword, zone or link within `row`
    std::int64_t rowid = 0;
    bool eof = true;
};

// What a module hands to x_connect: the shared state and which of the four tables to build.
struct Binding {
    StagedTables* tables;
    Kind kind;
};

// Column numbers in x_column follow these declarations, so a column added or moved here must be
// changed there as well.
constexpr const char* kSchemas[] = {
    "CREATE TABLE x(entry_id,source_id,source_order,parent_source_id,parent_id,identity_key,"
    "fingerprint,display_headword,data)",
    "CREATE TABLE x(entry_id,ordinal,text,normalized,kind)",
    "CREATE TABLE x(entry_id,ordinal,kind,text,source_tag)",
    "CREATE TABLE x(entry_id,link_id,data)",
};
constexpr const char* kNames[] = {"wm_staged_entries", "wm_staged_headwords", "wm_staged_zones",
                                  "wm_staged_links"};

Table& table_of(sqlite3_vtab_cursor* c) {
    return *static_cast<Table*>(c->pVtab);
}

// Number of rows the current entry gives in a table of this kind; an entry without links gives
// none in the links table.
std::size_t items(const Cursor& c, Kind kind) {
    switch (kind) {
        case Kind::entries:
            return 1;
        case Kind::headwords:
            return c.row.headwords.size();
        case Kind::zones:
            return c.row.zones.size();
        case Kind::links:
            return c.row.links.size();
    }
    return 0;
}

// Keeps the original error for the caller of the statement and ends the scan. SQLite frees the
// message itself, so it must come from sqlite3_mprintf, and an earlier one is freed first.
int fail_read(Cursor& c, int error) {
    Table& t = table_of(&c);
    t.tables->error = error;
    sqlite3_free(t.zErrMsg);
    t.zErrMsg = sqlite3_mprintf("staged entries unreadable");
    c.eof = true;
    return SQLITE_IOERR;
}

// Moves to the next entry that has an item of the table's kind.
int settle(Cursor& c) {
    Table& t = table_of(&c);
    const std::uint64_t count = t.tables->staging->count();
    // A loop, because several entries in a row may have no item. With 2, 0 and 1 headwords,
    // leaving the first entry passes over the second and stops at item 0 of the third.
    while (c.order < count && c.item >= items(c, t.kind)) {
        // Stops before reading past the last entry; the order then equals the count, which marks
        // the end below.
        if (++c.order == count) break;
        if (const int e = t.tables->staging->next(c.row); e != 0) return fail_read(c, e);
        c.item = 0;
    }
    c.eof = c.order >= count;
    return SQLITE_OK;
}

int x_connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    const auto* binding = static_cast<const Binding*>(aux);
    if (const int rc = sqlite3_declare_vtab(db, kSchemas[int(binding->kind)]); rc != SQLITE_OK) {
        return rc;
    }
    // The empty parentheses zero the SQLite base as well, so zErrMsg starts as null and fail_read
    // can free it.
    auto* t = new (std::nothrow) Table();
    if (t == nullptr) return SQLITE_NOMEM;
    t->tables = binding->tables;
    t->kind = binding->kind;
    *out = t;
    return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab* vtab) {
    delete static_cast<Table*>(vtab);
    return SQLITE_OK;
}

// No constraint is claimed, so each query is a full scan and SQLite applies the WHERE terms
// itself. The estimate still tells the planner how large the scan is.
int x_best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    const auto* t = static_cast<Table*>(vtab);
    info->estimatedRows = static_cast<sqlite3_int64>(t->tables->staging->count());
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

// SQLite may call this again on an open cursor, for example for the inner side of a join, so all
// positions are reset and the stream is rewound.
int x_filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
    auto& c = *static_cast<Cursor*>(cursor);
    Table& t = table_of(cursor);
    c.order = 0;
    c.item = 0;
    c.rowid = 0;
    c.eof = true;
    if (const int e = t.tables->staging->rewind(); e != 0) return fail_read(c, e);
    if (t.tables->staging->count() == 0) return SQLITE_OK;
    // The first entry must be loaded before settle, which looks at the items of the current row.
    if (const int e = t.tables->staging->next(c.row); e != 0) return fail_read(c, e);
    return settle(c);
}

int x_next(sqlite3_vtab_cursor* cursor) {
    auto& c = *static_cast<Cursor*>(cursor);
    ++c.item;
    // Counts rows over the whole scan, not within one entry, so rowids stay distinct when the item
    // number goes back to 0.
    ++c.rowid;
    return settle(c);
}

int x_eof(sqlite3_vtab_cursor* cursor) {
    return static_cast<Cursor*>(cursor)->eof ? 1 : 0;
}

int x_rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* out) {
    *out = static_cast<Cursor*>(cursor)->rowid;
    return SQLITE_OK;
}

// The texts stay where they are until the cursor moves, and SQLite copies them into the row it
// builds before it asks for the next one.
void text(sqlite3_context* ctx, std::string_view v) {
    sqlite3_result_text64(ctx, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// An absent value becomes SQL NULL, which keeps it distinct from an empty text.
void text(sqlite3_context* ctx, std::optional<std::string_view> v) {
    if (v) {
        text(ctx, *v);
    } else {
        sqlite3_result_null(ctx);
    }
}

int x_column(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int column) {
    auto& c = *static_cast<Cursor*>(cursor);
    Table& t = table_of(cursor);
    const auto& ids = *t.tables->ids;
    // The ids are looked up by source order, so an entry beyond the end of the list has no id to
    // give.
    if (c.order >= ids.size()) return SQLITE_CORRUPT;
    // Column 0 is entry_id in all four schemas, so it is answered before the kinds part ways.
    if (column == 0) {
        text(ctx, std::string_view(ids[c.order].data(), 36));
        return SQLITE_OK;
    }
    const StagedEntry& r = c.row;
    switch (t.kind) {
        case Kind::entries:
            switch (column) {
                case 1:
                    text(ctx, r.source_id);
                    break;
                case 2:
                    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(c.order));
                    break;
                case 3:
                    text(ctx, r.parent_source_id);
                    break;
                case 4:
                    // A parent must come earlier in source order than its child. For the entry at
                    // order 5, a parent at 2 gives that entry's id, while 5, 7 or a negative order
                    // sets the orphan flag and fails the statement.
                    if (!r.parent_source_id) {
                        sqlite3_result_null(ctx);
                    } else if (r.parent_order < 0 ||
                               static_cast<std::uint64_t>(r.parent_order) >= c.order) {
                        t.tables->orphan = true;
                        return SQLITE_CONSTRAINT;
                    } else {
                        text(ctx, std::string_view(ids[std::size_t(r.parent_order)].data(), 36));
                    }
                    break;
                case 5:
                    text(ctx, r.identity_key);
                    break;
                case 6:
                    text(ctx, r.fingerprint);
                    break;
                case 7:
                    text(ctx, r.display_headword);
                    break;
                default:
                    text(ctx, r.data);
                    break;
            }
            break;
        case Kind::headwords: {
            // The item is in range here, because settle stops only on an entry that still has one.
            const auto& h = r.headwords[c.item];
            switch (column) {
                case 1:
                    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(c.item));
                    break;
                case 2:
                    text(ctx, h.text);
                    break;
                case 3:
                    text(ctx, h.normalized);
                    break;
                default:
                    text(ctx, headword_kind_json(h.kind));
                    break;
            }
            break;
        }
        case Kind::zones: {
            const auto& z = r.zones[c.item];
            switch (column) {
                case 1:
                    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(c.item));
                    break;
                case 2:
                    text(ctx, zone_kind_json(z.kind));
                    break;
                case 3:
                    text(ctx, z.text);
                    break;
                default:
                    text(ctx, z.source_tag);
                    break;
            }
            break;
        }
        case Kind::links: {
            const auto& l = r.links[c.item];
            // The links schema has just two columns after entry_id, so whatever is not 1 is the
            // data.
            text(ctx, column == 1 ? l.link_id : l.data);
            break;
        }
    }
    return SQLITE_OK;
}

sqlite3_module make_module() {
    // Callbacks not set below stay null; without xUpdate SQLite treats the tables as read-only.
    sqlite3_module m{};
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous only: nothing is ever stored about these tables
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

// SQLite keeps the pointer to this structure rather than a copy, so it has static storage.
const sqlite3_module kModule = make_module();

}  // namespace

// Gives SQLITE_OK or the first failure; tables registered before a failure stay registered. The
// connection keeps the given pointer, so the shared state must outlive any use of the tables.
int register_staged_tables(sqlite3* db, StagedTables* tables) {
    for (int kind = 0; kind < 4; ++kind) {
        auto* binding = new (std::nothrow) Binding{tables, Kind(kind)};
        if (binding == nullptr) return SQLITE_NOMEM;
        // SQLite owns the binding from this call on and runs the deleter even when registration
        // fails, so freeing it on the error path would free it twice.
        const int rc = sqlite3_create_module_v2(db, kNames[kind], &kModule, binding,
                                                [](void* p) { delete static_cast<Binding*>(p); });
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace wordmere::storage::detail
