/*
 * Opens the SQLite registry of modules, creates its tables when the database is new, and reads
 * typed columns from its rows. The readers check the stored type before taking a value, so
 * SQLite's silent conversions cannot turn damaged data into a plausible result. They report a
 * DatabaseFailure with the column at fault, while opening maps such failures to application
 * errors. The integer and key helpers put values into the form used for storage.
 */
#include "wordmere/modules/registry_db.hpp"

#include <sqlite3.h>

#include "wordmere/base/utf8.hpp"

namespace wordmere::modules {

namespace code = model::code;
namespace message = model::message;
using storage::DatabaseFailureKind;
using storage::db_fail;

namespace {

// foreign_keys holds only for this connection, so it is set at each open. SQLite ignores that
// setting inside a transaction and cannot switch to WAL there, so the batch must run before the
// schema transaction starts.
constexpr std::string_view kPragmas =
    "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";

// The creation script, run as one batch inside one transaction; its last statement sets the
// version, so the version changes with the tables or not at all.
constexpr std::string_view kSchema =
    "CREATE TABLE module_state("
    "singleton INTEGER PRIMARY KEY CHECK(singleton=1),"
    "revision INTEGER NOT NULL CHECK(revision>=0),"
    "inventory_revision INTEGER NOT NULL CHECK(inventory_revision>=0),"
    "active_json TEXT NOT NULL,"
    "previous_json TEXT NOT NULL,"
    "previous_per_module_json TEXT NOT NULL);"
    "INSERT INTO module_state VALUES(1,0,0,'{}','{}','{}');"
    "CREATE TABLE module_versions("
    "ref_key TEXT PRIMARY KEY,"
    "entry_json TEXT NOT NULL,"
    "status TEXT NOT NULL CHECK(status IN ('cached','installed','quarantined')),"
    "signer TEXT NOT NULL);"
    "CREATE TABLE module_history("
    "revision INTEGER PRIMARY KEY,"
    "active_json TEXT NOT NULL);"
    "INSERT INTO module_history VALUES(0,'{}');"
    "CREATE TABLE module_operations("
    "id TEXT PRIMARY KEY,"
    "plan_json TEXT NOT NULL,"
    "state TEXT NOT NULL,"
    "error_json TEXT,"
    "completed_bytes INTEGER NOT NULL DEFAULT 0,"
    "total_bytes INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE module_trust_documents("
    "revision INTEGER PRIMARY KEY,"
    "bytes BLOB NOT NULL,"
    "signature BLOB NOT NULL);"
    "CREATE TABLE module_pins("
    "owner TEXT NOT NULL,"
    "ref_json TEXT NOT NULL,"
    "PRIMARY KEY(owner,ref_json));"
    "PRAGMA user_version=1;";

DatabaseFailure column_failure(DatabaseFailureKind kind, int column) {
    auto f = DatabaseFailure::of(kind);
    f.column = column;
    return f;
}

// Has to run before the value is read, since sqlite3_column_text may convert the column and change
// the type reported afterwards. With null_ok a NULL passes too, and the caller must tell it apart.
DbResult<void> expect_type(const Row& row, int column, int wanted, bool null_ok) {
    // SQLite leaves the result for an index out of range undefined, so the index is checked before
    // any column call.
    if (column < 0 || column >= row.column_count()) {
        return db_fail(column_failure(DatabaseFailureKind::invalid_column_index, column));
    }
    const int type = sqlite3_column_type(row.raw(), column);
    if (type == wanted || (null_ok && type == SQLITE_NULL)) return {};
    auto f = column_failure(DatabaseFailureKind::invalid_column_type, column);
    f.storage_class = type;
    if (const char* name = sqlite3_column_name(row.raw(), column)) f.text = name;
    return db_fail(std::move(f));
}

}  // namespace

// Only a full disk gets its own code, since the user can act on it; other failures share the
// general database code. The message is the same for both.
AppError registry_db_error(const DatabaseFailure& failure) {
    const bool full =
        failure.kind == DatabaseFailureKind::sqlite && failure.primary_code() == SQLITE_FULL;
    return AppError::make(full ? code::disk_full : code::module_database_error,
                          message::module_registry_failed);
}

// SQLite integers are signed 64-bit, so a large unsigned value would be stored as a negative one.
// It is refused here before it can reach a statement.
Result<std::int64_t> registry_integer(std::uint64_t value) {
    if (value > kMaxRegistryInteger) {
        return model::fail(code::module_integer_overflow, message::module_integer_overflow);
    }
    return static_cast<std::int64_t>(value);
}

DbResult<std::uint64_t> read_u64_column(const Row& row, int column) {
    if (auto t = expect_type(row, column, SQLITE_INTEGER, false); !t) {
        return db_fail(std::move(t.error()));
    }
    const std::int64_t value = sqlite3_column_int64(row.raw(), column);
    // Casting would turn -1 into 18446744073709551615, so a negative value is reported along with
    // what was found.
    if (value < 0) {
        auto f = column_failure(DatabaseFailureKind::integral_value_out_of_range, column);
        f.value = value;
        return db_fail(std::move(f));
    }
    return static_cast<std::uint64_t>(value);
}

DbResult<std::string> read_text_column(const Row& row, int column) {
    if (auto t = expect_type(row, column, SQLITE_TEXT, false); !t) {
        return db_fail(std::move(t.error()));
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), column));
    // Asked for after sqlite3_column_text, so the byte count belongs to the UTF-8 form. Building
    // the string from a length also keeps any zero bytes inside it.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), column));
    std::string text = data == nullptr ? std::string() : std::string(data, size);
    if (!base::is_valid_utf8(text)) {
        return db_fail(column_failure(DatabaseFailureKind::utf8, column));
    }
    return text;
}

DbResult<std::optional<std::string>> read_optional_text_column(const Row& row, int column) {
    if (auto t = expect_type(row, column, SQLITE_TEXT, true); !t) {
        return db_fail(std::move(t.error()));
    }
    // NULL gives nullopt, while stored empty text gives an empty string, so the two stay distinct.
    if (sqlite3_column_type(row.raw(), column) == SQLITE_NULL) return std::nullopt;
    auto text = read_text_column(row, column);
    if (!text) return db_fail(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

DbResult<std::string> read_blob_column(const Row& row, int column) {
    if (auto t = expect_type(row, column, SQLITE_BLOB, false); !t) {
        return db_fail(std::move(t.error()));
    }
    const auto* data = static_cast<const char*>(sqlite3_column_blob(row.raw(), column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), column));
    // SQLite returns a null pointer for a blob of length zero, so null here means empty data and
    // not a failure.
    return data == nullptr ? std::string() : std::string(data, size);
}

// Joins id, version, target and archive hash with slashes. Two archives of the same version and
// target get different keys through the hash; a change in the order or the separator would give
// existing versions new keys.
std::string module_ref_key(const contracts::ModuleRef& ref) {
    std::string key = ref.id;
    key += '/';
    key += ref.version.to_string();
    key += '/';
    key += ref.target;
    key += '/';
    key += ref.archive_sha256;
    return key;
}

Result<DatabaseConnection> open_registry(const std::filesystem::path& path) {
    auto opened = DatabaseConnection::open(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!opened) return std::unexpected(registry_db_error(opened.error()));
    DatabaseConnection conn = std::move(*opened);
    // Every failure below drops `conn`, which closes it before the error is returned.
    if (auto r = conn.set_busy_timeout(5000); !r) {
        return std::unexpected(registry_db_error(r.error()));
    }
    auto version = storage::read_schema_version(conn);
    if (!version) return std::unexpected(registry_db_error(version.error()));
    if (*version > kRegistrySchemaVersion) {
        return model::fail(code::unsupported_schema_version,
                           "Registry создан более новой версией Core");
    }
    // A negative version is no version this Core ever wrote: used unchanged it would fail every
    // later statement, so it is refused here with the file untouched.
    if (*version < 0) {
        return model::fail(code::unsupported_schema_version,
                           "Registry имеет неизвестную версию схемы");
    }
    if (auto r = conn.execute_batch(kPragmas); !r) {
        return std::unexpected(registry_db_error(r.error()));
    }
    // SQLite reports 0 for a database whose version was never set, such as a new file. If creation
    // fails, the transaction leaves it at 0 and the next open tries again.
    if (*version == 0) {
        auto created = in_registry_transaction(
            conn, [&]() -> Result<void> { return registry_mapped(conn.execute_batch(kSchema)); });
        if (!created) return std::unexpected(std::move(created.error()));
    }
    return conn;
}

}  // namespace wordmere::modules
