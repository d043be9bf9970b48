#include "check_forms.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace wordmere::storage::detail {

namespace {

// A name of the schema as an SQL identifier.
std::string sql_name(std::string_view name) {
    // An inner quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// "a","b" from names.
std::string name_list(const std::vector<std::string>& names, std::string_view each = {}) {
    // The suffix goes after every name, as in "a" COLLATE BINARY,"b" COLLATE BINARY.
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ",";
        out += sql_name(name);
        out += each;
    }
    return out;
}

// Whether column `i` holds the same value, of the same type, in both rows.
bool same_value(sqlite3_stmt* a, sqlite3_stmt* b, int i) {
    // Types are compared first, so integer 1 and real 1.0 differ here, though compare_values calls
    // them equal.
    const int type = sqlite3_column_type(a, i);
    if (type != sqlite3_column_type(b, i)) return false;
    switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(a, i) == sqlite3_column_int64(b, i);
        case SQLITE_FLOAT: {
            // Comparing bits is stricter than ==: 0.0 and -0.0 count as different.
            const double x = sqlite3_column_double(a, i);
            const double y = sqlite3_column_double(b, i);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: {
            // Text and blobs alike, byte for byte, as stored.
            const void* x = sqlite3_column_blob(a, i);
            const int n = sqlite3_column_bytes(a, i);
            const void* y = sqlite3_column_blob(b, i);
            // SQLite gives a null pointer for an empty blob, so memcmp is skipped at length zero.
            return n == sqlite3_column_bytes(b, i) && (n == 0 || std::memcmp(x, y, n) == 0);
        }
    }
}

// One value of a row, kept after the statement has stepped on.
struct Kept {
    // The type says which of the other members is valid.
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;

    // Copies the value, since SQLite's pointers die with the next step. Members of other types are
    // not cleared and may hold data from an earlier row, so always go by type.
    void take(sqlite3_stmt* stmt, int i) {
        type = sqlite3_column_type(stmt, i);
        if (type == SQLITE_INTEGER) integer = sqlite3_column_int64(stmt, i);
        if (type == SQLITE_FLOAT) real = sqlite3_column_double(stmt, i);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            bytes.assign(p == nullptr ? "" : p,
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        }
    }
};

// -1, 0 or 1 as an integer compares with a real, exactly (no rounding of either).
int compare_integer_real(std::int64_t i, double r) {
    // Both bounds are exact powers of two, so the cast below cannot overflow. The upper test needs
    // >= because 2^63 itself is one past the largest int64.
    if (r < -9223372036854775808.0) return 1;
    if (r >= 9223372036854775808.0) return -1;
    // Comparing whole parts as integers avoids rounding: 2^53+1 against the real 2^53 gives 1,
    // while as doubles they would be equal. When the whole parts match, the fraction decides: 2
    // against 2.5 gives -1, and -2 against -2.5 gives 1.
    const auto whole = static_cast<std::int64_t>(r);  // toward zero
    if (i != whole) return i < whole ? -1 : 1;
    const double rest = r - std::trunc(r);
    return rest > 0 ? -1 : rest < 0 ? 1 : 0;
}

// SQLite's order of two values under the BINARY collation: NULL, then numbers by value, then
// texts, then blobs, each by bytes.
int compare_values(const Kept& a, const Kept& b) {
    auto rank = [](int type) {
        switch (type) {
            case SQLITE_NULL:
                return 0;
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                return 1;
            case SQLITE_TEXT:
                return 2;
            default:
                return 3;
        }
    };
    // Integers and reals share a rank, so they are ordered among each other by value and not by
    // type.
    if (const int ra = rank(a.type), rb = rank(b.type); ra != rb) return ra < rb ? -1 : 1;
    switch (a.type) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            // Two integers are never turned into doubles, which would merge neighbours beyond
            // 2^53.
            if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) {
                return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
            }
            if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) {
                return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
            }
            if (a.type == SQLITE_INTEGER) return compare_integer_real(a.integer, b.real);
            // The helper takes the integer first, so the operands are swapped and the sign is
            // turned back.
            return -compare_integer_real(b.integer, a.real);
        default: {
            // The common prefix decides first and then the length, so "ab" comes before "abc".
            // memcmp gives unsigned byte order, as BINARY does.
            const std::size_t n = std::min(a.bytes.size(), b.bytes.size());
            if (const int c = n == 0 ? 0 : std::memcmp(a.bytes.data(), b.bytes.data(), n); c != 0) {
                return c < 0 ? -1 : 1;
            }
            return a.bytes.size() < b.bytes.size() ? -1 : a.bytes.size() > b.bytes.size() ? 1 : 0;
        }
    }
}

// A key of `n` values, kept from a statement's current row.
struct KeptKey {
    std::vector<Kept> values;

    void take(sqlite3_stmt* stmt, std::size_t n) {
        // Resizing to the same count keeps the old elements, so their string buffers are reused
        // from row to row.
        values.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            values[i].take(stmt, static_cast<int>(i));
    }
    bool has_null() const {
        return std::any_of(values.begin(), values.end(),
                           [](const Kept& v) { return v.type == SQLITE_NULL; });
    }
    // The other key must hold at least as many values. Two NULLs compare as equal here, so a
    // caller that needs SQL's view of NULL must handle it separately.
    int compare(const KeptKey& other) const {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (const int c = compare_values(values[i], other.values[i]); c != 0) return c;
        return 0;
    }
};

// The rows of a statement on its own, stepped one by one.
DbResult<bool> step(DatabaseConnection& conn, sqlite3_stmt* stmt) {
    // False means the end of the rows. Callers must not step again after that, because SQLite
    // would start the statement over.
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return db_fail(DatabaseFailure::from_sqlite(rc, conn.handle()));
}

// Rows of a pragma about `name`, handed to `visit`.
template <typename F>
DbResult<void> pragma_rows(DatabaseConnection& conn, std::string_view sql, const std::string& name,
                           F&& visit) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_fail(std::move(stmt.error()));
    // Bound, never spliced: the names come from the file under check.
    if (auto b = stmt->bind(name); !b) return db_fail(std::move(b.error()));
    return stmt->for_each_row(std::forward<F>(visit));
}

DbResult<std::string> text_at(const Row& row, int column) {
    // NULL and an empty text look the same to the caller; where the difference matters, the column
    // type has to be tested as well.
    if (sqlite3_column_type(row.raw(), column) == SQLITE_NULL) return std::string();
    return sqlite_row_get_string(row, column);
}

// Whether `table` is an ordinary table of the main schema with a rowid that a query can name.
DbResult<bool> plain_rowid_table(DatabaseConnection& conn, const std::string& table) {
    bool plain = false;
    auto listed =
        pragma_rows(conn, "SELECT type, wr FROM pragma_table_list(?1) WHERE schema='main'", table,
                    [&](const Row& row) -> DbResult<void> {
                        auto type = text_at(row, 0);
                        if (!type) return db_fail(std::move(type.error()));
                        plain = *type == "table" && sqlite3_column_int(row.raw(), 1) == 0;
                        return {};
                    });
    if (!listed) return db_fail(std::move(listed.error()));
    if (!plain) return false;
    auto columns = pragma_rows(conn, "SELECT name FROM pragma_table_xinfo(?1)", table,
                               [&](const Row& row) -> DbResult<void> {
                                   auto name = text_at(row, 0);
                                   if (!name) return db_fail(std::move(name.error()));
                                   std::string lower = *name;
                                   // SQLite ignores ASCII case in names, so RowId hides it as
                                   // well. The unsigned char parameter keeps tolower from getting
                                   // a negative value.
                                   std::transform(lower.begin(), lower.end(), lower.begin(),
                                                  [](unsigned char c) { return std::tolower(c); });
                                   if (lower == "rowid") plain = false;
                                   return {};
                               });
    if (!columns) return db_fail(std::move(columns.error()));
    return plain;
}

// An index of a table as the pragmas describe it.
struct ListedIndex {
    std::string name;
    bool unique = false;
    bool partial = false;
};

// The list includes the indexes that SQLite creates itself for UNIQUE and PRIMARY KEY constraints.
// An INTEGER PRIMARY KEY has none, being the rowid itself.
DbResult<std::vector<ListedIndex>> list_indexes(DatabaseConnection& conn,
                                                const std::string& table) {
    std::vector<ListedIndex> out;
    auto rows =
        pragma_rows(conn, "SELECT name, \"unique\", partial FROM pragma_index_list(?1)", table,
                    [&](const Row& row) -> DbResult<void> {
                        auto name = text_at(row, 0);
                        if (!name) return db_fail(std::move(name.error()));
                        out.push_back({std::move(*name), sqlite3_column_int(row.raw(), 1) != 0,
                                       sqlite3_column_int(row.raw(), 2) != 0});
                        return {};
                    });
    if (!rows) return db_fail(std::move(rows.error()));
    return out;
}

// The key columns of an index, in order, when each is a plain column in ascending BINARY order.
DbResult<std::optional<std::vector<std::string>>> plain_key(DatabaseConnection& conn,
                                                            const std::string& index) {
    std::vector<std::string> columns;
    bool plain = true;
    // key=1 leaves out the rowid that SQLite appends to each entry, and seqno gives the order of
    // the key columns.
    auto rows = pragma_rows(
        conn, "SELECT cid, name, desc, coll FROM pragma_index_xinfo(?1) WHERE key=1 ORDER BY seqno",
        index, [&](const Row& row) -> DbResult<void> {
            auto name = text_at(row, 1);
            if (!name) return db_fail(std::move(name.error()));
            auto coll = text_at(row, 3);
            if (!coll) return db_fail(std::move(coll.error()));
            // A negative cid stands for an expression or the rowid, neither of which is a named
            // column. Descending order or another collation would break the order that the walks
            // expect.
            if (sqlite3_column_int(row.raw(), 0) < 0 || sqlite3_column_int(row.raw(), 2) != 0 ||
                *coll != "BINARY" || name->empty()) {
                plain = false;
            }
            columns.push_back(std::move(*name));
            return {};
        });
    if (!rows) return db_fail(std::move(rows.error()));
    if (!plain || columns.empty()) return std::optional<std::vector<std::string>>();
    return std::optional(std::move(columns));
}

// A column's declared type (upper case) and collation; nothing when SQLite cannot say.
struct Declared {
    std::string type;
    std::string collation;
};
// The type is upper-cased so that "text" and "TEXT" match later.
std::optional<Declared> declared(DatabaseConnection& conn, const std::string& table,
                                 const std::string& column) {
    const char* type = nullptr;
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(conn.handle(), "main", table.c_str(), column.c_str(), &type,
                                      &collation, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    // The strings belong to SQLite, so they are copied at once. A column declared without a type
    // gives a null pointer, which becomes an empty text.
    Declared out{type == nullptr ? "" : type, collation == nullptr ? "" : collation};
    std::transform(out.type.begin(), out.type.end(), out.type.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return out;
}

}  // namespace

// There are three outcomes: a database error sets failure, a full match sets ok, and a mismatch
// returns with neither touched. ok is never cleared here, so the caller must pass it in as false.
void check_index(DatabaseConnection& conn, const std::string& table, const IndexForm& form,
                 std::optional<AppError>& failure, bool& ok) {
    auto failed = [&](DatabaseFailure f) { failure = map_package_database_error(std::move(f)); };
    if (form.columns.empty()) return;
    // The rowid at the end makes the order total, so rows with equal keys come in the same order
    // from both statements. BINARY is spelled out because a column's own collation may be a
    // different one.
    const std::string key = name_list(form.columns, " COLLATE BINARY") + ",rowid";
    const std::string select =
        "SELECT " + name_list(form.columns) + ",rowid FROM " + sql_name(table);
    // The rows as the table holds them (no index may stand in for it), sorted; and the index
    // alone, whose order already is the one asked for.
    auto rows = conn.prepare(select + " NOT INDEXED ORDER BY " + key);
    if (!rows) return failed(std::move(rows.error()));
    // INDEXED BY makes the prepare fail, rather than pick another plan, when the index cannot
    // serve the query. That ends up in failure, not as a mismatch.
    auto entries =
        conn.prepare(select + " INDEXED BY " + sql_name(form.index) + " ORDER BY " + key);
    if (!entries) return failed(std::move(entries.error()));
    // The sort runs beside the other checks: two helpers for it.
    (void)conn.execute_batch("PRAGMA threads=2;");
    sqlite3_stmt* a = rows->raw();
    sqlite3_stmt* b = entries->raw();
    const std::size_t columns = form.columns.size();
    // One more than the key columns, for the rowid.
    const int n = static_cast<int>(columns) + 1;
    KeptKey previous;
    KeptKey current;
    bool first = true;
    for (;;) {
        auto ra = step(conn, a);
        if (!ra) return failed(std::move(ra.error()));
        auto rb = step(conn, b);
        if (!rb) return failed(std::move(rb.error()));
        if (*ra != *rb) return;  // one holds more than the other
        if (!*ra) break;
        // Since both sides should give the same sequence, the first difference settles it. An
        // entry ("b", 3) where the table has ("b", 2) differs in the rowid and ends the walk
        // without ok.
        for (int i = 0; i < n; ++i)
            if (!same_value(a, b, i)) return;
        // Matching the table is not enough for a unique index: keys "x" at rowids 1 and 2 would
        // agree on both sides and still break uniqueness.
        if (form.unique) {
            // Sorted, two entries of one key stand side by side; NULLs are never equal.
            current.take(b, columns);
            if (!first && !current.has_null() && current.compare(previous) == 0) return;
            // The swap hands the older key's buffers to the next take instead of copying.
            std::swap(previous, current);
            first = false;
        }
    }
    // A walk that SQLite sorted would not show the index's own order.
    if (sqlite3_stmt_status(b, SQLITE_STMTSTATUS_SORT, 0) != 0) return;
    // Reached only when each row matched, no unique key was repeated and the index delivered its
    // entries in order without a sort.
    ok = true;
}

// All or nothing: one partial index or one key that is not plain empties the result, even after
// other forms were collected. An empty list therefore means either no indexes or a table these
// checks do not cover.
DbResult<std::vector<IndexForm>> index_forms(DatabaseConnection& conn, const std::string& table) {
    std::vector<IndexForm> out;
    auto plain = plain_rowid_table(conn, table);
    if (!plain) return db_fail(std::move(plain.error()));
    if (!*plain) return out;
    auto indexes = list_indexes(conn, table);
    if (!indexes) return db_fail(std::move(indexes.error()));
    for (auto& index : *indexes) {
        if (index.partial) return std::vector<IndexForm>();
        auto key = plain_key(conn, index.name);
        if (!key) return db_fail(std::move(key.error()));
        if (!*key) return std::vector<IndexForm>();
        out.push_back(IndexForm{std::move(index.name), std::move(**key), index.unique});
    }
    return out;
}

// An empty list means that the table has no foreign keys, while nullopt means that at least one
// has a shape count_orphans cannot judge.
DbResult<std::optional<std::vector<ForeignKeyForm>>> foreign_key_forms(DatabaseConnection& conn,
                                                                       const std::string& table) {
    using Forms = std::optional<std::vector<ForeignKeyForm>>;
    std::vector<ForeignKeyForm> forms;
    std::vector<int> ids;
    bool plain = true;
    auto rows = pragma_rows(
        conn,
        "SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
        table, [&](const Row& row) -> DbResult<void> {
            const int id = sqlite3_column_int(row.raw(), 0);
            auto parent = text_at(row, 1);
            if (!parent) return db_fail(std::move(parent.error()));
            auto from = text_at(row, 2);
            if (!from) return db_fail(std::move(from.error()));
            // SQLite gives NULL here when the constraint names no parent columns. It is tested
            // before text_at, which would turn it into an empty name.
            if (sqlite3_column_type(row.raw(), 3) == SQLITE_NULL)
                plain = false;  // the parent's key
            auto to = text_at(row, 3);
            if (!to) return db_fail(std::move(to.error()));
            // The rows come sorted by id and seq, so a new id starts a new form. Rows (0,0),
            // (0,1), (1,0) make two forms, the first with two columns.
            if (ids.empty() || ids.back() != id) {
                ids.push_back(id);
                forms.push_back(ForeignKeyForm{std::move(*parent), {}, {}});
            }
            forms.back().columns.push_back(std::move(*from));
            forms.back().parent_columns.push_back(std::move(*to));
            return {};
        });
    if (!rows) return db_fail(std::move(rows.error()));
    if (!plain) return Forms();
    for (const auto& form : forms) {
        auto parent_plain = plain_rowid_table(conn, form.parent);
        if (!parent_plain) return db_fail(std::move(parent_plain.error()));
        if (!*parent_plain) return Forms();
        for (std::size_t i = 0; i < form.columns.size(); ++i) {
            const auto child = declared(conn, table, form.columns[i]);
            const auto parent = declared(conn, form.parent, form.parent_columns[i]);
            // With one declared type and BINARY on both sides, comparing stored values needs no
            // conversion between child and parent. The types are compared as text, so INT against
            // INTEGER is turned away.
            if (!child || !parent || child->type != parent->type || child->collation != "BINARY" ||
                parent->collation != "BINARY") {
                return Forms();
            }
        }
        // A unique index of exactly the parent's columns, as SQLite's check requires.
        auto indexes = list_indexes(conn, form.parent);
        if (!indexes) return db_fail(std::move(indexes.error()));
        // Column order does not matter for uniqueness: an index on (b,a) also covers a key on
        // (a,b), so both lists are sorted before they are compared.
        std::vector<std::string> wanted = form.parent_columns;
        std::sort(wanted.begin(), wanted.end());
        bool found = false;
        for (const auto& index : *indexes) {
            // A partial index guarantees uniqueness only for the rows it covers.
            if (!index.unique || index.partial) continue;
            auto key = plain_key(conn, index.name);
            if (!key) return db_fail(std::move(key.error()));
            // Unlike in index_forms, an unsuitable index is merely passed over, since another may
            // still match.
            if (!*key) continue;
            std::sort((*key)->begin(), (*key)->end());
            if (**key == wanted) found = true;
        }
        // A parent key that is an INTEGER PRIMARY KEY ends here too, unless a separate unique
        // index covers it, because it has no entry in the index list.
        if (!found) return Forms();
    }
    return Forms(std::move(forms));
}

// Expects a form from foreign_key_forms, whose column lists run in parallel. Each child row
// without a parent counts, so three rows with the same missing key add three.
DbResult<std::uint64_t> count_orphans(DatabaseConnection& conn, const std::string& table,
                                      const ForeignKeyForm& form) {
    // A child key with a NULL in any column refers to nothing under SQL's rules and cannot be an
    // orphan. Two columns give WHERE "a" IS NOT NULL AND "b" IS NOT NULL.
    std::string not_null;
    for (const auto& column : form.columns) {
        not_null += not_null.empty() ? " WHERE " : " AND ";
        not_null += sql_name(column) + " IS NOT NULL";
    }
    auto children =
        conn.prepare("SELECT " + name_list(form.columns) + " FROM " + sql_name(table) + not_null +
                     " ORDER BY " + name_list(form.columns, " COLLATE BINARY"));
    if (!children) return db_fail(std::move(children.error()));
    // Parent keys with NULLs may stay in: NULL sorts lowest, and such a key never equals a child
    // without NULLs.
    auto parents =
        conn.prepare("SELECT " + name_list(form.parent_columns) + " FROM " + sql_name(form.parent) +
                     " ORDER BY " + name_list(form.parent_columns, " COLLATE BINARY"));
    if (!parents) return db_fail(std::move(parents.error()));
    sqlite3_stmt* c = children->raw();
    sqlite3_stmt* p = parents->raw();
    const std::size_t n = form.columns.size();
    std::uint64_t orphans = 0;
    KeptKey child;
    KeptKey parent;
    auto more_parents = step(conn, p);
    if (!more_parents) return db_fail(std::move(more_parents.error()));
    // One parent is held ready before the first child; with an empty parent table nothing is
    // loaded and every child counts as an orphan.
    if (*more_parents) parent.take(p, n);
    for (;;) {
        auto more = step(conn, c);
        if (!more) return db_fail(std::move(more.error()));
        if (!*more) break;
        child.take(c, n);
        // Both sides ascend: the parents below this child cannot match a later one either.
        int order = -1;
        // The end test comes first, so a finished parent statement is neither compared nor stepped
        // again. A matching parent is not passed over, which lets repeated child keys match it
        // too. With parents 1, 3, 5 and children 1, 1, 2, 5, 6, child 2 stops at parent 3 and
        // child 6 runs out of parents, so the count is 2.
        while (*more_parents && (order = parent.compare(child)) < 0) {
            more_parents = step(conn, p);
            if (!more_parents) return db_fail(std::move(more_parents.error()));
            if (*more_parents) parent.take(p, n);
        }
        // Either the parents ran out, or the one now held is above the child, which means that no
        // parent equals it.
        if (!*more_parents || order != 0) ++orphans;
    }
    return orphans;
}

}  // namespace wordmere::storage::detail
