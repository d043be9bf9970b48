#include "structure_run.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>

#include "messages.hpp"
#include "writer_checks.hpp"

namespace wordmere::storage::detail {

namespace fs = std::filesystem;

namespace {

// The first column of the first row, as text, of a verdict statement.
DbResult<std::string> verdict_text(DatabaseConnection& conn, std::string_view sql,
                                   const std::string* table) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_fail(std::move(stmt.error()));
    if (table == nullptr) {
        return stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); });
    }
    // Bound, never spliced: the names come from the file under check.
    return stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); }, *table);
}

// A name of the schema as an SQL identifier.
std::string sql_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// Whether column `i` holds the same value, of the same type, in both rows.
bool same_value(sqlite3_stmt* a, sqlite3_stmt* b, int i) {
    const int type = sqlite3_column_type(a, i);
    if (type != sqlite3_column_type(b, i)) return false;
    switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(a, i) == sqlite3_column_int64(b, i);
        case SQLITE_FLOAT: {
            const double x = sqlite3_column_double(a, i);
            const double y = sqlite3_column_double(b, i);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: {
            // Text and blobs alike, byte for byte, as stored.
            const void* x = sqlite3_column_blob(a, i);
            const int n = sqlite3_column_bytes(a, i);
            const void* y = sqlite3_column_blob(b, i);
            return n == sqlite3_column_bytes(b, i) && (n == 0 || std::memcmp(x, y, n) == 0);
        }
    }
}

}  // namespace

void check_table(DatabaseConnection& conn, const std::string& table,
                 std::optional<AppError>& failure, bool& ok) {
    auto text = verdict_text(conn, "SELECT * FROM pragma_integrity_check(?1)", &table);
    if (!text) {
        failure = map_database_error(std::move(text.error()));
    } else {
        ok = *text == "ok";
    }
}

void check_index(DatabaseConnection& conn, const std::string& table,
                 const detail::EarlyTableCheck::IndexForm& form, std::optional<AppError>& failure,
                 bool& ok) {
    auto failed = [&](DatabaseFailure f) { failure = map_database_error(std::move(f)); };
    if (form.columns.empty()) return;
    std::string key;
    for (const auto& column : form.columns)
        key += sql_name(column) + ",";
    key += "rowid";
    const std::string from = " FROM " + sql_name(table);
    // The rows as the table holds them (no index may stand in for it), sorted; and the index
    // alone, whose order already is the one asked for.
    auto rows = conn.prepare("SELECT " + key + from + " NOT INDEXED ORDER BY " + key);
    if (!rows) return failed(std::move(rows.error()));
    auto entries = conn.prepare("SELECT " + key + from + " INDEXED BY " + sql_name(form.index) +
                                " ORDER BY " + key);
    if (!entries) return failed(std::move(entries.error()));
    // The sort runs beside the writer and the other checks: two helpers for it.
    (void)conn.execute_batch("PRAGMA threads=2;");
    sqlite3_stmt* a = rows->raw();
    sqlite3_stmt* b = entries->raw();
    const int n = static_cast<int>(form.columns.size()) + 1;
    for (;;) {
        const int ra = sqlite3_step(a);
        if (ra != SQLITE_ROW && ra != SQLITE_DONE) {
            return failed(DatabaseFailure::from_sqlite(ra, conn.handle()));
        }
        const int rb = sqlite3_step(b);
        if (rb != SQLITE_ROW && rb != SQLITE_DONE) {
            return failed(DatabaseFailure::from_sqlite(rb, conn.handle()));
        }
        if (ra != rb) return;  // one holds more than the other
        if (ra == SQLITE_DONE) break;
        for (int i = 0; i < n; ++i)
            if (!same_value(a, b, i)) return;
    }
    // A walk that SQLite sorted would not show the index's own order.
    if (sqlite3_stmt_status(b, SQLITE_STMTSTATUS_SORT, 0) != 0) return;
    ok = true;
}

void map_for_checks(DatabaseConnection& conn, std::uint64_t bytes) {
    const auto size =
        static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::uint64_t(1) << 40));
    (void)conn.execute_batch("PRAGMA mmap_size=" + std::to_string(size));
}

template <typename F>
void StructureRun::on_own_connection(F&& work) {
    auto own = DatabaseConnection::open(file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!own) return;
    sqlite3_progress_handler(own->handle(), 500, &Interrupt::check, &interrupt_);
    map_for_checks(*own, bytes_);
    work(*own);
    sqlite3_progress_handler(own->handle(), 0, nullptr, nullptr);
}

std::optional<AppError> StructureRun::start(DatabaseConnection& conn) {
    auto stmt = conn.prepare("SELECT name FROM sqlite_schema WHERE type='table' ORDER BY rowid");
    if (!stmt) return map_database_error(std::move(stmt.error()));
    auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto name = sqlite_row_get_string(row, 0);
        if (!name) return db_fail(std::move(name.error()));
        std::vector<EarlyTableCheck*> taken;
        for (auto* e : early_)
            if (e->table() == *name) taken.push_back(e);
        checks_.push_back(TableCheck{std::move(*name), std::nullopt, false, std::move(taken)});
        return {};
    });
    if (!rows) return map_database_error(std::move(rows.error()));
    // The foreign-key check, table by table, reads as long as the whole-file check: it runs
    // beside it, the three child tables side by side. What its threads leave (no thread, no
    // connection) the primary runs after its own check. What a thread throws ends the process: a
    // check it left unfinished would read as passed.
    fk_.resize(checks_.size());
    for (int i = 0; i < 3; ++i) {
        auto thread = base::spawn("wordmere-fkey", [this]() noexcept {
            on_own_connection([this](DatabaseConnection& own) { drain_foreign_keys(own); });
        });
        if (!thread) break;
        foreign_keys_.push_back(std::move(*thread));
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t wanted = std::min<std::size_t>({3, checks_.size(), cores});
    for (std::size_t i = 0; i < wanted; ++i) {
        auto thread = base::spawn("wordmere-check", [this]() noexcept { help(); });
        if (!thread) break;  // fewer helpers; the primary takes what is left
        helpers_.push_back(std::move(*thread));
    }
    return std::nullopt;
}

void StructureRun::run_primary(DatabaseConnection& conn) {
    std::int64_t mapped_before = 0;
    if (auto st = conn.prepare("PRAGMA mmap_size"); st) {
        if (auto v = st->query_row([](const Row& row) { return sqlite_row_get_int(row, 0); }); v) {
            mapped_before = *v;
        }
    }
    map_for_checks(conn, bytes_);
    if (auto text = verdict_text(conn, "PRAGMA quick_check", nullptr); !text) {
        quick_failure_ = map_database_error(std::move(text.error()));
    } else {
        quick_ok_ = *text == "ok";
    }
    drain(conn);
    drain_foreign_keys(conn);
    foreign_keys_.clear();  // joins them
    (void)conn.execute_batch("PRAGMA mmap_size=" + std::to_string(mapped_before));
}

void StructureRun::join() {
    helpers_.clear();  // joins them
    foreign_keys_.clear();
}

std::optional<AppError> StructureRun::failure() {
    const AppError broken =
        AppError::make(model::code::invalid_package, detail::message::broken_structure);
    if (quick_failure_) return quick_failure_;
    if (!quick_ok_) return broken;
    for (auto& check : checks_) {
        if (!check.early.empty()) {
            // Together they are the table's check: the first failure in their order.
            check.ok = true;
            for (auto* e : check.early) {
                auto verdict = e->wait();
                if (!check.failure && check.ok) {
                    check.failure = std::move(verdict.failure);
                    check.ok = verdict.ok;
                }
            }
        }
        if (check.failure) return check.failure;
        if (!check.ok) return broken;
    }
    std::uint64_t orphans = 0;
    for (auto& fk : fk_) {
        if (fk.failure) return fk.failure;
        orphans += fk.rows;
    }
    if (orphans != 0) return broken;
    return std::nullopt;
}

void StructureRun::drain_foreign_keys(DatabaseConnection& conn) {
    for (;;) {
        const std::size_t i = fk_next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= checks_.size()) return;
        check_foreign_keys(conn, checks_[i].table, fk_[i]);
    }
}

void StructureRun::check_foreign_keys(DatabaseConnection& conn, const std::string& table,
                                      ForeignKeyCheck& out) {
    auto fk = conn.prepare("SELECT COUNT(*) FROM pragma_foreign_key_check(?1)");
    if (!fk) {
        out.failure = map_database_error(std::move(fk.error()));
        return;
    }
    // The name bound, never spliced: it comes from the file under check.
    auto rows = fk->query_row([](const Row& row) { return sqlite_row_get(row, 0); }, table);
    if (!rows) {
        out.failure = map_database_error(std::move(rows.error()));
    } else {
        out.rows = *rows;
    }
}

void StructureRun::help() {
    on_own_connection([this](DatabaseConnection& own) { drain(own); });
}

void StructureRun::drain(DatabaseConnection& conn) {
    for (;;) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= checks_.size()) return;
        TableCheck& check = checks_[i];
        if (!check.early.empty()) continue;
        check_table(conn, check.table, check.failure, check.ok);
    }
}

}  // namespace wordmere::storage::detail
