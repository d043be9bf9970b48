#pragma once

// The library catalog as its first schema left it, written out here apart from the migration code,
// so that the tests of an upgrade start from what an older version really stored.

namespace wordmere::storage::testing {

inline constexpr const char* kCatalogSchemaV1 =
    "PRAGMA user_version=1;"
    "CREATE TABLE catalog_meta (id INTEGER PRIMARY KEY CHECK(id=1), revision INTEGER NOT NULL);"
    "INSERT INTO catalog_meta VALUES(1,0);"
    "CREATE TABLE dictionaries (dictionary_id TEXT PRIMARY KEY, title TEXT NOT NULL, "
    "active_version TEXT NOT NULL, previous_version TEXT, status TEXT NOT NULL DEFAULT 'ready');"
    "CREATE TABLE dictionary_versions (dictionary_id TEXT NOT NULL, dictionary_version TEXT NOT "
    "NULL, metadata TEXT NOT NULL, PRIMARY KEY(dictionary_id,dictionary_version));"
    "CREATE TABLE dictionary_groups (group_id TEXT PRIMARY KEY, title TEXT NOT NULL);"
    "CREATE TABLE group_members (group_id TEXT NOT NULL REFERENCES dictionary_groups(group_id) "
    "ON DELETE CASCADE, dictionary_id TEXT NOT NULL REFERENCES dictionaries(dictionary_id), "
    "PRIMARY KEY(group_id,dictionary_id));"
    "CREATE TABLE jobs (job_id TEXT PRIMARY KEY, data TEXT NOT NULL);";

}  // namespace wordmere::storage::testing
