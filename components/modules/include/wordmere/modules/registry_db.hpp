#pragma once

// The module registry `registry.sqlite`: opening it (schema version 1), the rules every registry
// statement follows (ref keys, unsigned numbers in signed columns, typed row reads) and the one
// mapping of its failures to "disk_full" or "module_database_error".

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::modules {

using model::AppError;
using model::Result;
using storage::DatabaseConnection;
using storage::DatabaseFailure;
using storage::DbResult;
using storage::Row;

inline constexpr std::int64_t kRegistrySchemaVersion = 1;
inline constexpr std::uint64_t kMaxRegistryInteger =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Opens or creates the registry: SQLite's own mutex off (the manager's registry mutex serialises
// every use), busy timeout 5 s, the pragmas at every open, the schema for a new file. A version
// above 1 is refused untouched, and so is a negative one (a foreign or damaged file).
Result<DatabaseConnection> open_registry(const std::filesystem::path& path);

// "disk_full" for SQLITE_FULL, "module_database_error" for every other failure, a missing row,
// a wrong column type or a negative unsigned number included; SQLite's text is dropped.
AppError registry_db_error(const DatabaseFailure& failure);

template <typename T>
Result<T> registry_mapped(DbResult<T> r) {
    if (r) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*r);
        }
    }
    return std::unexpected(registry_db_error(r.error()));
}

// A statement run for its effect; the changed-row count is dropped.
inline Result<void> registry_done(DbResult<std::int64_t> r) {
    if (!r) return std::unexpected(registry_db_error(r.error()));
    return {};
}

// An unsigned quantity about to be bound: above 2^63 - 1 is "module_integer_overflow".
Result<std::int64_t> registry_integer(std::uint64_t value);

// Column reads of registry rows: text must be TEXT and UTF-8, blobs BLOB, unsigned numbers a
// non-negative INTEGER; anything else is a database failure.
DbResult<std::uint64_t> read_u64_column(const Row& row, int column);
DbResult<std::string> read_text_column(const Row& row, int column);
DbResult<std::optional<std::string>> read_optional_text_column(const Row& row, int column);
DbResult<std::string> read_blob_column(const Row& row, int column);

// id/version/target/archive_sha256, the version in its full SemVer text.
std::string module_ref_key(const contracts::ModuleRef& ref);

// Runs `body` inside "BEGIN DEFERRED" … "COMMIT"; any failure (of the body or of the commit)
// rolls back while a transaction is open and returns the first failure.
template <typename F>
Result<void> in_registry_transaction(DatabaseConnection& conn, F&& body) {
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(registry_db_error(tx.error()));
    if (auto r = body(); !r) return std::unexpected(std::move(r.error()));
    if (auto c = tx->commit(); !c) return std::unexpected(registry_db_error(c.error()));
    return {};
}

}  // namespace wordmere::modules
