/*
 * Wraps SQLite's C API in connection, statement and transaction types whose operations return a
 * DatabaseFailure. Column reads check the storage class first, so SQLite's silent conversions do
 * not come into play. A connection compiles statements, which are stepped until they are done; a
 * transaction points at its connection and rolls back unless committed. On top of these,
 * open_database sets up a storage database and ensure_schema then gives the open connection its
 * tables, both turning failures into AppError.
 */
#include "wordmere/storage/database.hpp"

#include <limits>
#include <mutex>

#include "messages.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::storage {

namespace {

DatabaseFailure column_failure(DatabaseFailureKind kind, int column) {
    auto f = DatabaseFailure::of(kind);
    f.column = column;
    return f;
}

// Asks for the type before the value is read, as SQLite leaves the type undefined once a value has
// been converted. An INTEGER 5 asked for as TEXT fails with storage_class SQLITE_INTEGER instead
// of reading as "5". The type is returned so that a caller passing `null_ok` can tell NULL from a
// value.
DbResult<int> checked_type(const Row& row, int column, int wanted, bool null_ok) {
    if (column < 0 || column >= row.column_count()) {
        return db_fail(column_failure(DatabaseFailureKind::invalid_column_index, column));
    }
    const int type = sqlite3_column_type(row.raw(), column);
    if (type == wanted || (null_ok && type == SQLITE_NULL)) return type;
    auto f = column_failure(DatabaseFailureKind::invalid_column_type, column);
    f.storage_class = type;
    if (const char* name = sqlite3_column_name(row.raw(), column)) f.text = name;
    return db_fail(std::move(f));
}

}  // namespace

// The message belongs to the connection and the next call on it may replace it, so this must run
// right after the failing call. Without a connection there is only SQLite's general text for the
// code.
DatabaseFailure DatabaseFailure::from_sqlite(int extended_code, sqlite3* db) {
    DatabaseFailure f;
    f.kind = DatabaseFailureKind::sqlite;
    f.extended_code = extended_code;
    if (db != nullptr) {
        if (const char* msg = sqlite3_errmsg(db)) f.text = msg;
    } else if (const char* msg = sqlite3_errstr(extended_code)) {
        f.text = msg;
    }
    return f;
}

DatabaseFailure DatabaseFailure::of(DatabaseFailureKind kind) {
    DatabaseFailure f;
    f.kind = kind;
    return f;
}

AppError map_database_error(DatabaseFailure failure) {
    const bool full =
        failure.kind == DatabaseFailureKind::sqlite && failure.primary_code() == SQLITE_FULL;
    return AppError::make(full ? model::code::disk_full : model::code::database_error,
                          model::message::database_failed);
}

// ---- column reads

DbResult<std::string_view> sqlite_row_get_string_view(const Row& row, int column) {
    // The view points into SQLite's memory and ends with the next step, reset or finalize;
    // sqlite_row_get_string copies it for longer use.
    auto type = checked_type(row, column, SQLITE_TEXT, false);
    if (!type) return db_fail(std::move(type.error()));
    // Text before bytes: sqlite3_column_text settles the UTF-8 form whose length
    // sqlite3_column_bytes then gives. That length also keeps a NUL inside the text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), column));
    std::string_view text = data == nullptr ? std::string_view() : std::string_view(data, size);
    if (!base::is_valid_utf8(text)) {
        return db_fail(column_failure(DatabaseFailureKind::utf8, column));
    }
    return text;
}

DbResult<std::string> sqlite_row_get_string(const Row& row, int column) {
    auto view = sqlite_row_get_string_view(row, column);
    if (!view) return db_fail(std::move(view.error()));
    return std::string(*view);
}

DbResult<std::optional<std::string>> sqlite_row_get_text(const Row& row, int column) {
    auto type = checked_type(row, column, SQLITE_TEXT, true);
    if (!type) return db_fail(std::move(type.error()));
    if (*type == SQLITE_NULL) return std::optional<std::string>();
    auto text = sqlite_row_get_string(row, column);
    if (!text) return db_fail(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

DbResult<std::int64_t> sqlite_row_get_int(const Row& row, int column) {
    auto type = checked_type(row, column, SQLITE_INTEGER, false);
    if (!type) return db_fail(std::move(type.error()));
    return static_cast<std::int64_t>(sqlite3_column_int64(row.raw(), column));
}

DbResult<std::uint32_t> sqlite_row_get_u32(const Row& row, int column) {
    auto v = sqlite_row_get_int(row, column);
    if (!v) return db_fail(std::move(v.error()));
    // Compared as signed 64-bit before narrowing: 4294967295 passes, while 4294967296, which would
    // wrap to 0, fails with the value kept in the failure.
    if (*v < 0 || *v > std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        auto f = column_failure(DatabaseFailureKind::integral_value_out_of_range, column);
        f.value = *v;
        return db_fail(std::move(f));
    }
    return static_cast<std::uint32_t>(*v);
}

DbResult<bool> sqlite_row_get_bool(const Row& row, int column) {
    auto v = sqlite_row_get_int(row, column);
    if (!v) return db_fail(std::move(v.error()));
    return *v != 0;
}

DbResult<std::uint64_t> sqlite_row_get(const Row& row, int column) {
    auto v = sqlite_row_get_int(row, column);
    if (!v) return db_fail(std::move(v.error()));
    // A negative number is refused rather than wrapped: -1 would become 18446744073709551615.
    if (*v < 0) {
        auto f = column_failure(DatabaseFailureKind::integral_value_out_of_range, column);
        f.value = *v;
        return db_fail(std::move(f));
    }
    return static_cast<std::uint64_t>(*v);
}

// ---- statements

DatabaseFailure Statement::failure(int rc) const {
    return DatabaseFailure::from_sqlite(rc, stmt_ != nullptr ? sqlite3_db_handle(stmt_) : nullptr);
}

DbResult<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The extended code of the failure is the one sqlite3_step returned (extended codes are on).
    return db_fail(failure(rc));
}

// For statements that yield no rows. Every path resets the statement, so it can run again and
// holds no lock afterwards.
DbResult<std::int64_t> Statement::run() {
    auto s = step();
    if (!s) {
        reset();
        return db_fail(std::move(s.error()));
    }
    if (*s) {
        reset();
        return db_fail(DatabaseFailure::of(DatabaseFailureKind::execute_returned_rows));
    }
    // The count is the connection's, for its latest INSERT, UPDATE or DELETE, so it is read
    // straight after the step.
    const auto changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
    reset();
    return static_cast<std::int64_t>(changed);
}

// ---- connections

DatabaseConnection& DatabaseConnection::operator=(DatabaseConnection&& other) noexcept {
    // A self-move would otherwise close the handle being kept. The old handle is closed before
    // progress_ is replaced, because its progress handler points at the token held there.
    if (this != &other) {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        progress_ = std::move(other.progress_);
    }
    return *this;
}

DatabaseConnection::~DatabaseConnection() {
    // close_v2 defers the close until statements still alive elsewhere are finalized.
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Unlike the destructor, this reports a close that fails, as sqlite3_close does with SQLITE_BUSY
// while statements are alive. The handle is given up either way, so a second call finds null and
// succeeds.
DbResult<void> DatabaseConnection::close() {
    if (db_ == nullptr) return {};
    sqlite3* db = std::exchange(db_, nullptr);
    const int rc = sqlite3_close(db);
    progress_.reset();
    if (rc != SQLITE_OK) {
        auto f = DatabaseFailure::from_sqlite(rc, nullptr);
        // The handle is still open (statements outlive it); hand it to close_v2 so it goes once
        // they are finalized.
        sqlite3_close_v2(db);
        return db_fail(std::move(f));
    }
    return {};
}

DbResult<DatabaseConnection> DatabaseConnection::open(const std::filesystem::path& path,
                                                      int flags) {
    return open(path, flags, nullptr);
}

namespace {

// Process-wide settings, made once before SQLite's first use. SQLite counts every allocation
// under one global lock unless told not to; nothing here reads those counts, and connections
// reading side by side on several threads (the checks of a package) waited on that lock: four
// threads reading one table's rows took 1.0 s with it and 0.24 s without. If SQLite was started
// already the call is refused and it only costs speed.
void configure_sqlite() {
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

DbResult<DatabaseConnection> DatabaseConnection::open(const std::filesystem::path& path, int flags,
                                                      const char* vfs) {
    configure_sqlite();
    std::string name = path.native();
    // c_str() below ends at the first NUL, so such a path would open a different, shorter name.
    if (name.find('\0') != std::string::npos) {
        return db_fail(DatabaseFailure::of(DatabaseFailureKind::invalid_path));
    }
    // With URI names on, a relative name starting with "file:" would be read as a URI; anchor it
    // to the current folder so that a path is always a path.
    if ((flags & SQLITE_OPEN_URI) != 0 && name.starts_with("file:")) name.insert(0, "./");
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, vfs);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the extended code
        // and the message, so both are read before it is closed.
        const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        auto f = DatabaseFailure::from_sqlite(code, db);
        sqlite3_close_v2(db);
        return db_fail(std::move(f));
    }
    sqlite3_extended_result_codes(db, 1);
    DatabaseConnection conn;
    conn.db_ = db;
    return conn;
}

DbResult<Statement> DatabaseConnection::prepare_flags(std::string_view sql, unsigned flags) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), flags, &stmt, &tail);
    if (rc != SQLITE_OK) return db_fail(DatabaseFailure::from_sqlite(rc, db_));
    Statement result(stmt);
    if (stmt == nullptr) {
        // Only white space or comments: there is nothing to run.
        return db_fail(DatabaseFailure::from_sqlite(SQLITE_MISUSE, nullptr));
    }
    const char* end = sql.data() + sql.size();
    // SQLite compiles only the first statement and points `tail` behind it. "SELECT 1; SELECT 2"
    // is refused, while "SELECT 1; " passes because compiling the rest gives neither a statement
    // nor an error.
    if (tail != nullptr && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* rest = nullptr;
        rc = sqlite3_prepare_v2(db_, tail, int(end - tail), &next, &rest);
        // Anything that SQLite reads as a further statement, well-formed or not, is refused.
        if (next != nullptr || rc != SQLITE_OK) {
            sqlite3_finalize(next);
            return db_fail(DatabaseFailure::of(DatabaseFailureKind::multiple_statements));
        }
    }
    return result;
}

DbResult<Statement> DatabaseConnection::prepare(std::string_view sql) {
    return prepare_flags(sql, 0);
}

DbResult<Statement> DatabaseConnection::prepare_persistent(std::string_view sql) {
    return prepare_flags(sql, SQLITE_PREPARE_PERSISTENT);
}

// Each statement is compiled only after the one before it has run, so a script can create a table
// and then fill it. No transaction is opened here: without one from the caller, statements that
// ran before a failure stay done.
DbResult<void> DatabaseConnection::execute_batch(std::string_view sql) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db_, p, int(end - p), &raw, &tail);
        if (rc != SQLITE_OK) return db_fail(DatabaseFailure::from_sqlite(rc, db_));
        if (raw == nullptr) break;  // only white space or comments were left
        Statement stmt(raw);
        // Step to the end, as a statement that yields rows is not done after its first one.
        for (;;) {
            auto s = stmt.step();
            if (!s) return db_fail(std::move(s.error()));
            if (!*s) break;
        }
        p = tail;
    }
    return {};
}

DbResult<void> DatabaseConnection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return db_fail(DatabaseFailure::from_sqlite(rc, db_));
    return {};
}

DbResult<DatabaseTransaction> DatabaseConnection::transaction() {
    // DEFERRED takes no lock yet; the first read or write does, so a busy database shows up there
    // and not here. The returned object points at this connection, which must stay in place until
    // that object is gone.
    if (auto r = execute_batch("BEGIN DEFERRED"); !r) return db_fail(std::move(r.error()));
    return DatabaseTransaction(this);
}

// SQLite calls back about every `steps` virtual machine instructions, and a non-zero answer ends
// the running statement with SQLITE_INTERRUPT. The token is copied to the heap so that its address
// stays the same when the connection is moved.
void DatabaseConnection::install_cancel_handler(const CancelToken& token, int steps) {
    progress_ = std::make_unique<CancelToken>(token);
    sqlite3_progress_handler(
        db_, steps,
        [](void* context) -> int {
            return static_cast<CancelToken*>(context)->is_cancelled() ? 1 : 0;
        },
        progress_.get());
}

void DatabaseConnection::remove_cancel_handler() {
    if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    progress_.reset();
}

// ---- transactions

DatabaseTransaction::~DatabaseTransaction() {
    // SQLite ends a transaction by itself after some errors, such as a full disk, and a ROLLBACK
    // would then fail, so the state is asked first.
    if (conn_ != nullptr && conn_->in_transaction()) {
        // Nothing can be done about a failed rollback here; the connection ends it when closed.
        (void)conn_->execute_batch("ROLLBACK");
    }
}

DbResult<void> DatabaseTransaction::commit() {
    // Leaves the destructor nothing to undo; a transaction is therefore committed once at most.
    DatabaseConnection* conn = std::exchange(conn_, nullptr);
    auto r = conn->execute_batch("COMMIT");
    // A COMMIT refused as busy leaves the transaction open, so it is rolled back here, while `r`
    // still carries the COMMIT's own failure.
    if (!r && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
    return r;
}

// ---- storage databases

Result<DatabaseConnection> open_database(const std::filesystem::path& path) {
    // NOMUTEX leaves out SQLite's own locking of the connection, so only one thread may use it at
    // a time.
    auto conn = DatabaseConnection::open(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::unexpected(map_database_error(std::move(conn.error())));
    if (auto r = conn->set_busy_timeout(5000); !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    // foreign_keys holds for this connection only and has no effect inside a transaction, so it is
    // set at each open. journal_mode yields a row, which execute_batch steps past.
    if (auto r = conn->execute_batch(
            "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    return std::move(*conn);
}

DbResult<std::int64_t> read_schema_version(DatabaseConnection& conn) {
    auto stmt = conn.prepare("PRAGMA user_version");
    if (!stmt) return db_fail(std::move(stmt.error()));
    return stmt->query_row([](const Row& row) { return sqlite_row_get_int(row, 0); });
}

// Version 0 is a database without a schema and 1 the current one; other numbers, negative ones
// included, are refused. The script must set user_version to 1 itself, since nothing here does,
// and must hold no BEGIN or COMMIT of its own.
Result<void> ensure_schema(DatabaseConnection& conn, std::string_view script) {
    auto version = read_schema_version(conn);
    if (!version) return std::unexpected(map_database_error(std::move(version.error())));
    if (*version == 1) return {};
    if (*version != 0) {
        return model::fail(model::code::unsupported_schema_version, detail::message::newer_schema);
    }
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(map_database_error(std::move(tx.error())));
    // On failure `tx` goes out of scope uncommitted, so whatever the script had made is rolled
    // back.
    if (auto r = conn.execute_batch(script); !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    return mapped(tx->commit());
}

bool is_valid_identifier(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    for (const char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<void> validate_identifier(std::string_view text) {
    if (is_valid_identifier(text)) return {};
    return model::fail(model::code::invalid_identifier, "Некорректный идентификатор пакета");
}

Result<std::int64_t> to_sql_integer(std::uint64_t value) {
    // 9223372036854775807 is the largest SQLite INTEGER; one more would turn negative in the cast,
    // and sqlite_row_get would refuse it on reading.
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return model::fail(model::code::integer_out_of_range,
                           detail::message::integer_out_of_range);
    }
    return static_cast<std::int64_t>(value);
}

DbResult<std::uint64_t> query_count_row(Statement& stmt) {
    // Nothing is bound here, and SQLite reads an unbound parameter as NULL, which could give a
    // wrong count without an error.
    if (const int n = stmt.parameter_count(); n != 0) {
        auto f = DatabaseFailure::of(DatabaseFailureKind::invalid_parameter_count);
        f.given = 0;
        f.expected = n;
        return db_fail(std::move(f));
    }
    return stmt.query_row([](const Row& row) { return sqlite_row_get(row, 0); });
}

}  // namespace wordmere::storage
