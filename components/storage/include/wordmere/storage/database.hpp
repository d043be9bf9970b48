#pragma once

// The thin database layer under every storage database: a connection, prepared statements with
// checked binding, typed column reads, transactions that roll back when dropped, and the one rule
// that turns any failure of this layer into an AppError.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::storage {

using model::AppError;
using model::CancelToken;
using model::Result;

enum class DatabaseFailureKind {
    sqlite,
    no_rows,
    invalid_column_index,
    invalid_column_type,
    integral_value_out_of_range,
    utf8,
    invalid_parameter_count,
    execute_returned_rows,
    multiple_statements,
    invalid_path,
};

// A failure of the database layer before it is mapped. Only what a diagnosis needs is kept; none
// of it ever reaches the user (map_database_error drops it).
struct DatabaseFailure {
    DatabaseFailureKind kind = DatabaseFailureKind::sqlite;
    int extended_code = 0;   // sqlite: the extended result code
    std::string text;        // sqlite: SQLite's message; invalid column type: the column's name
    int column = -1;         // column failures
    std::int64_t value = 0;  // integral value out of range: the value
    int storage_class = 0;   // invalid column type: SQLITE_INTEGER, SQLITE_TEXT, ...
    int given = 0;           // invalid parameter count
    int expected = 0;

    int primary_code() const { return extended_code & 0xff; }
    bool is_no_rows() const { return kind == DatabaseFailureKind::no_rows; }

    static DatabaseFailure from_sqlite(int extended_code, sqlite3* db);
    static DatabaseFailure of(DatabaseFailureKind kind);
};

template <typename T>
using DbResult = std::expected<T, DatabaseFailure>;

inline std::unexpected<DatabaseFailure> db_fail(DatabaseFailure failure) {
    return std::unexpected(std::move(failure));
}

// "disk_full" for SQLITE_FULL, "database_error" for everything else; one message for both.
AppError map_database_error(DatabaseFailure failure);

// Lifts a database-layer result into an AppError result.
template <typename T>
Result<T> mapped(DbResult<T> r) {
    if (r) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*r);
        }
    }
    return std::unexpected(map_database_error(std::move(r.error())));
}

// One result row of a statement; valid until the statement is stepped, reset or dropped.
class Row {
  public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    int column_count() const { return sqlite3_column_count(stmt_); }
    sqlite3_stmt* raw() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_;
};

DbResult<std::string> sqlite_row_get_string(const Row& row, int column);
// The same without a copy; the view lives as long as the row.
DbResult<std::string_view> sqlite_row_get_string_view(const Row& row, int column);
DbResult<std::optional<std::string>> sqlite_row_get_text(const Row& row, int column);
DbResult<std::int64_t> sqlite_row_get_int(const Row& row, int column);
DbResult<std::uint32_t> sqlite_row_get_u32(const Row& row, int column);
DbResult<bool> sqlite_row_get_bool(const Row& row, int column);
// Non-negative INTEGER as an unsigned 64-bit number.
DbResult<std::uint64_t> sqlite_row_get(const Row& row, int column);

// A value bound to an absent optional parameter.
struct SqlNull {};
inline constexpr SqlNull sql_null{};

class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            finalize();
            stmt_ = std::exchange(other.stmt_, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { finalize(); }

    void finalize() {
        if (stmt_ != nullptr) sqlite3_finalize(std::exchange(stmt_, nullptr));
    }
    int parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
    sqlite3_stmt* raw() const { return stmt_; }

    // Binds ?1.. in order after checking that exactly as many values are given as the statement
    // takes. Texts and blobs are copied by SQLite, so temporaries are fine.
    template <typename... Args>
    DbResult<void> bind(const Args&... args) {
        reset();
        if (const int expected = parameter_count(); expected != int(sizeof...(Args))) {
            auto f = DatabaseFailure::of(DatabaseFailureKind::invalid_parameter_count);
            f.given = int(sizeof...(Args));
            f.expected = expected;
            return db_fail(std::move(f));
        }
        int index = 0;
        int rc = SQLITE_OK;
        ((rc == SQLITE_OK ? (rc = bind_one(++index, args)) : rc), ...);
        if (rc != SQLITE_OK) return db_fail(failure(rc));
        return {};
    }

    // Steps once: true when a row is ready (read it with row()), false when done.
    DbResult<bool> step();
    Row row() const { return Row(stmt_); }
    void reset() { sqlite3_reset(stmt_); }

    // Binds, runs for its effect (a row is a failure) and resets; gives the changed-row count.
    template <typename... Args>
    DbResult<std::int64_t> execute(const Args&... args) {
        if (auto b = bind(args...); !b) return db_fail(std::move(b.error()));
        return run();
    }

    // Binds, steps once and hands the first row to `read`; no row is the no-rows failure.
    template <typename F, typename... Args>
    auto query_row(F&& read, const Args&... args)
        -> DbResult<typename std::invoke_result_t<F, const Row&>::value_type> {
        if (auto b = bind(args...); !b) return db_fail(std::move(b.error()));
        auto s = step();
        if (!s) {
            reset();
            return db_fail(std::move(s.error()));
        }
        if (!*s) {
            reset();
            return db_fail(DatabaseFailure::of(DatabaseFailureKind::no_rows));
        }
        auto value = read(row());
        reset();
        return value;
    }

    // Steps through every row of an already bound statement, stopping at the first failure.
    template <typename F>
    DbResult<void> for_each_row(F&& visit) {
        for (;;) {
            auto s = step();
            if (!s) {
                reset();
                return db_fail(std::move(s.error()));
            }
            if (!*s) break;
            if (auto v = visit(row()); !v) {
                reset();
                return db_fail(std::move(v.error()));
            }
        }
        reset();
        return {};
    }

    // Runs an already bound statement for its effect.
    DbResult<std::int64_t> run();

  private:
    DatabaseFailure failure(int rc) const;
    int bind_one(int i, SqlNull) { return sqlite3_bind_null(stmt_, i); }
    int bind_one(int i, std::nullopt_t) { return sqlite3_bind_null(stmt_, i); }
    int bind_one(int i, std::int64_t v) { return sqlite3_bind_int64(stmt_, i, v); }
    int bind_one(int i, int v) { return sqlite3_bind_int64(stmt_, i, v); }
    int bind_one(int i, double v) { return sqlite3_bind_double(stmt_, i, v); }
    int bind_one(int i, std::string_view v) {
        return sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int bind_one(int i, const std::string& v) { return bind_one(i, std::string_view(v)); }
    int bind_one(int i, const char* v) { return bind_one(i, std::string_view(v)); }
    int bind_one(int i, std::span<const std::byte> v) {
        return sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT);
    }
    template <typename T>
    int bind_one(int i, const std::optional<T>& v) {
        return v ? bind_one(i, *v) : sqlite3_bind_null(stmt_, i);
    }

    sqlite3_stmt* stmt_ = nullptr;
};

class DatabaseTransaction;

// One open SQLite connection of the storage. Used by one thread at a time.
class DatabaseConnection {
  public:
    DatabaseConnection() = default;
    DatabaseConnection(DatabaseConnection&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), progress_(std::move(other.progress_)) {}
    DatabaseConnection& operator=(DatabaseConnection&& other) noexcept;
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;
    ~DatabaseConnection();

    // Opens with the given SQLite flags and extended result codes on; nothing else is set. A path
    // holding NUL is refused as an invalid path.
    static DbResult<DatabaseConnection> open(const std::filesystem::path& path, int flags);
    // The same through the named SQLite file-system layer ("unix-none": no file locks).
    static DbResult<DatabaseConnection> open(const std::filesystem::path& path, int flags,
                                             const char* vfs);

    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // Exactly one statement; anything but white space or comments after it is refused.
    DbResult<Statement> prepare(std::string_view sql);
    // Kept for the life of the connection (a loop that runs it many times).
    DbResult<Statement> prepare_persistent(std::string_view sql);
    // Every statement of the text in order, each stepped until it is done.
    DbResult<void> execute_batch(std::string_view sql);
    // Prepares one statement, binds the values and runs it for its effect.
    template <typename... Args>
    DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return db_fail(std::move(stmt.error()));
        return stmt->execute(args...);
    }

    DbResult<void> set_busy_timeout(int milliseconds);
    // "BEGIN DEFERRED".
    DbResult<DatabaseTransaction> transaction();
    bool in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

    // Interrupts any running statement within `steps` VM instructions once the token is
    // cancelled; stays until removed or the connection closes.
    void install_cancel_handler(const CancelToken& token, int steps);
    void remove_cancel_handler();

    // Closes now and reports the failure; the connection is closed (or abandoned) either way.
    DbResult<void> close();

  private:
    DbResult<Statement> prepare_flags(std::string_view sql, unsigned flags);

    sqlite3* db_ = nullptr;
    std::unique_ptr<CancelToken> progress_;
};

// A transaction on a connection; rolls back when dropped uncommitted.
class DatabaseTransaction {
  public:
    DatabaseTransaction(DatabaseTransaction&& other) noexcept
        : conn_(std::exchange(other.conn_, nullptr)) {}
    DatabaseTransaction& operator=(DatabaseTransaction&&) = delete;
    DatabaseTransaction(const DatabaseTransaction&) = delete;
    DatabaseTransaction& operator=(const DatabaseTransaction&) = delete;
    ~DatabaseTransaction();

    // "COMMIT"; when that fails and the transaction is still open, "ROLLBACK" follows and the
    // commit's own failure is returned.
    DbResult<void> commit();

  private:
    friend class DatabaseConnection;
    explicit DatabaseTransaction(DatabaseConnection* conn) : conn_(conn) {}
    DatabaseConnection* conn_;
};

// Opens (creating) a storage database: busy timeout 5 s, foreign keys on, WAL, synchronous FULL.
Result<DatabaseConnection> open_database(const std::filesystem::path& path);
// "PRAGMA user_version".
DbResult<std::int64_t> read_schema_version(DatabaseConnection& conn);
// Version 0: runs the script (which sets user_version itself) in one transaction; 1: nothing;
// anything else: "unsupported_schema_version".
Result<void> ensure_schema(DatabaseConnection& conn, std::string_view script);

// 1 to 128 bytes of [A-Za-z0-9_-].
Result<void> validate_identifier(std::string_view text);
bool is_valid_identifier(std::string_view text);
// Up to 2^63-1; larger values are "integer_out_of_range".
Result<std::int64_t> to_sql_integer(std::uint64_t value);
// The first column of the first row of a parameterless query as an unsigned number.
DbResult<std::uint64_t> query_count_row(Statement& stmt);

}  // namespace wordmere::storage
