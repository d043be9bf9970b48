/*
 * Keeps the catalog's SQL as compile-time strings. Jobs are stored as JSON text in a single
 * column, so the later scripts reach their fields through JSON functions. Both of those scripts
 * use the jobs table and need the first schema in place.
 */
#pragma once

// The scripts of library.sqlite: its first schema and the steps that bring an older file up to
// the current version, kept apart from the code that runs them.

#include <string_view>

#include "common.hpp"

namespace wordmere::storage::detail {

// The CHECK allows catalog_meta one row, and OR IGNORE preserves its revision on a repeated run.
// The version is set to 1 unconditionally, so running this on a newer file would mark it as old.
inline constexpr std::string_view kCatalogSchemaV1 =
    "PRAGMA user_version=1;\n"
    "CREATE TABLE IF NOT EXISTS catalog_meta (id INTEGER PRIMARY KEY CHECK(id=1), revision "
    "INTEGER NOT NULL);\n"
    "INSERT OR IGNORE INTO catalog_meta VALUES(1,0);\n"
    "CREATE TABLE IF NOT EXISTS dictionaries (dictionary_id TEXT PRIMARY KEY, title TEXT NOT "
    "NULL, active_version TEXT NOT NULL, previous_version TEXT, status TEXT NOT NULL DEFAULT "
    "'ready');\n"
    "CREATE TABLE IF NOT EXISTS dictionary_versions (dictionary_id TEXT NOT NULL, "
    "dictionary_version TEXT NOT NULL, metadata TEXT NOT NULL, PRIMARY "
    "KEY(dictionary_id,dictionary_version));\n"
    "CREATE TABLE IF NOT EXISTS dictionary_groups (group_id TEXT PRIMARY KEY, title TEXT NOT "
    "NULL);\n"
    "CREATE TABLE IF NOT EXISTS group_members (group_id TEXT NOT NULL REFERENCES "
    "dictionary_groups(group_id) ON DELETE CASCADE, dictionary_id TEXT NOT NULL REFERENCES "
    "dictionaries(dictionary_id), PRIMARY KEY(group_id,dictionary_id));\n"
    "CREATE TABLE IF NOT EXISTS jobs (job_id TEXT PRIMARY KEY, data TEXT NOT NULL);\n";

// json_type gives SQL NULL only for a missing key, so a binding that is present, even as a JSON
// null, is left alone. A second run finds nothing to change.
inline constexpr std::string_view kCatalogMigrationV2 =
    "-- Сохраняем происхождение legacy-задач, не подменяя их новым parser.\n"
    "UPDATE jobs SET "
    "data=json_set(data,'$.import_binding',json('{\"binding_kind\":\"legacy_builtin\","
    "\"capability_id\":\"builtin.import.dsl\",\"capability_version\":\"0.1.0\","
    "\"import_contract\":1}'))\n"
    "WHERE json_extract(data,'$.kind')='import' AND json_type(data,'$.import_binding') IS NULL;\n"
    "PRAGMA user_version=2;\n";

// WITHOUT ROWID stores the rows in (job_id, ordinal) order, the order in which a page is read. The
// partial index serves only queries that repeat its kind condition and its expression.
inline constexpr std::string_view kCatalogDiagnosticsScript =
    "CREATE TABLE IF NOT EXISTS job_diagnostics (\n"
    "job_id TEXT NOT NULL REFERENCES jobs(job_id) ON DELETE CASCADE,\n"
    "ordinal INTEGER NOT NULL,\n"
    "data TEXT NOT NULL,\n"
    "PRIMARY KEY (job_id, ordinal)\n"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS jobs_import_dictionary\n"
    "ON jobs (json_extract(data, '$.dictionary_id'))\n"
    "WHERE json_extract(data, '$.kind') = 'import';\n";

}  // namespace wordmere::storage::detail
