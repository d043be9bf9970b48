/*
 * Keeps user data in a "user.sqlite" database inside a given folder. Opening creates the folder,
 * opens the database and applies the schema before a store exists, so the setting methods can rely
 * on their table. Failures come back as AppError values.
 */
#include "wordmere/storage/user_data.hpp"

#include <system_error>

namespace wordmere::storage {

// IF NOT EXISTS leaves existing tables and their rows alone when the text is run again. A favorite
// is unique per dictionary and entry, while history has its own id, so one entry can appear there
// many times.
const std::string_view kUserDataSchema =
    "PRAGMA user_version=1;\n"
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY, dictionary_id TEXT NOT NULL, "
    "entry_id TEXT NOT NULL, visited_at TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS favorites (dictionary_id TEXT NOT NULL, entry_id TEXT NOT NULL, "
    "created_at TEXT NOT NULL, PRIMARY KEY(dictionary_id,entry_id));\n"
    "CREATE TABLE IF NOT EXISTS notes (note_id TEXT PRIMARY KEY, dictionary_id TEXT NOT NULL, "
    "entry_id TEXT NOT NULL, text TEXT NOT NULL, link_status TEXT NOT NULL DEFAULT "
    "'resolved');\n";

Result<UserDataStore> UserDataStore::open(const std::filesystem::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error here; `ec` is set when it cannot be created.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    auto conn = open_database(folder / "user.sqlite");
    if (!conn) return std::unexpected(std::move(conn.error()));
    if (auto r = ensure_schema(*conn, kUserDataSchema); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return UserDataStore(std::move(*conn));
}

// Inserts or replaces in one statement: putting "a" then "b" under one key leaves a single row
// holding "b".
Result<void> UserDataStore::put_setting(std::string_view key, std::string_view value) {
    auto stmt = conn_.prepare(
        "INSERT INTO settings VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
    auto r = stmt->execute(key, value);
    if (!r) return std::unexpected(map_database_error(std::move(r.error())));
    return {};
}

Result<std::optional<std::string>> UserDataStore::get_setting(std::string_view key) {
    auto stmt = conn_.prepare("SELECT value FROM settings WHERE key=?1");
    if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
    auto value = stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); }, key);
    if (!value) {
        // A key never stored is a success with an empty optional, which keeps it distinct from a
        // stored empty text and from a database failure.
        if (value.error().is_no_rows()) return std::optional<std::string>();
        return std::unexpected(map_database_error(std::move(value.error())));
    }
    return std::optional<std::string>(std::move(*value));
}

}  // namespace wordmere::storage
