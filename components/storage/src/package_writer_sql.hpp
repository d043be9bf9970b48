#pragma once

// The package writer's SQL: connection settings, its work table and the statements that fill the
// package tables from the staged entries, kept apart from the code that runs them.

#include <string_view>

namespace wordmere::storage::detail {

// Set before the schema creates the first table. Pages of 16 KiB: a package is written once and
// read in large runs, and against 4 KiB pages its tables were built a third faster and its
// structural check ran in two thirds of the time; SQLite reads any page size, so readers see no
// difference. The temporary database's cache matches the main one's.
inline constexpr std::string_view kWriterSettings =
    "PRAGMA temp.cache_size=-32768; PRAGMA page_size=16384;";

// The connection-local work table of the previous package's identities, and the first write
// transaction. The table has no index: the remap reads it once, sorted.
inline constexpr std::string_view kPackageWorkTable =
    "CREATE TEMP TABLE previous_identity(entry_id TEXT NOT NULL,identity_key TEXT NOT "
    "NULL,fingerprint TEXT NOT NULL,parent_id TEXT); BEGIN IMMEDIATE;";
// The package tables are written once every entry's final id is known, each filled by one
// INSERT ... SELECT from the staged entries, rows in source order (which is id order for fresh
// ids). An index over random-looking keys is dropped first and built by sorting once the rows are
// in; the statement that makes it again is the schema's own, so the package's schema reads
// exactly as created. Meanwhile foreign keys are not enforced (every child row takes its entry's
// id from the same table of ids, and the verification runs the foreign-key check on the finished
// file), a larger page cache holds the tables' growing edges, and nothing waits for the disk
// until the connection is closed: finish flushes the file once, before the manifest that vouches
// for it is written, and a staging folder without a manifest is never used.
// The caches stay small against the import's memory: rows go in key order, so a table needs only
// its edges at hand, and a page the cache lets go waits in the file system's cache, not on the
// disk. The three connections of this stage (64 MiB here, 32 MiB each side build) hold 128 MiB
// together; at 256 MiB each they held three quarters of a GiB for a million entries.
// The index builds sort with helper threads: SQLite hands a sort to them only in runs no larger
// than the page cache, so the cache is small while the indexes are built (a million entries'
// identity index: 2 s in one run, 0.7 s in runs of 8 MiB on four helpers).
//
// The package's own connection writes `entries` in one transaction, then takes in `headwords`,
// then builds the identity index of `entries`, then takes in the zones and links, each a
// transaction of its own. The structural check of a table starts at its commit and runs while the
// rest is written: nothing written after the commit changes a page of that table or of the
// indexes it had then. The identity index comes later, in new pages, so that the table's check,
// which fixes its view before the index exists, never looks it up at random places (its longest
// part); the index is compared with the rows in order instead, from its own commit. The headwords
// come first because their check takes longer than the index's.
inline constexpr std::string_view kWriteEntries =
    "PRAGMA foreign_keys=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536; BEGIN "
    "IMMEDIATE;"
    "DROP INDEX entry_identity;"
    "INSERT INTO entries(entry_id,source_id,source_order,parent_source_id,parent_id,identity_key,"
    "fingerprint,display_headword,data) SELECT * FROM wm_staged_entries;"
    "COMMIT;";
inline constexpr std::string_view kWriteIdentityIndex =
    "PRAGMA cache_size=-8192; BEGIN IMMEDIATE;"
    "CREATE INDEX entry_identity ON entries(identity_key, fingerprint);"
    "COMMIT; PRAGMA cache_size=-65536;";

// The other tables are built while `entries` is written, in files of their own (see SideBuild)
// and with the package's own definitions, and then copied over whole. Each side file is filled as
// `entries` is.
inline constexpr std::string_view kSideSettings =
    "PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA "
    "foreign_keys=OFF; PRAGMA cache_size=-32768; PRAGMA threads=2;";
inline constexpr std::string_view kFillHeadwords =
    "BEGIN; DROP INDEX heading_normalized;"
    "INSERT INTO headwords(entry_id,ordinal,text,normalized,kind) SELECT * FROM "
    "wm_staged_headwords;"
    "PRAGMA cache_size=-8192;"
    "CREATE INDEX heading_normalized ON headwords(normalized);"
    "COMMIT;";
inline constexpr std::string_view kFillOtherTables =
    "BEGIN;"
    "INSERT INTO zones(entry_id,ordinal,kind,text,source_tag) SELECT * FROM wm_staged_zones;"
    "INSERT INTO links(entry_id,link_id,data) SELECT * FROM wm_staged_links;"
    "COMMIT;";
// The copies: a plain INSERT ... SELECT * of a whole table into an empty one of the same
// definition, which SQLite carries out by copying the stored rows and index entries in order.
inline constexpr std::string_view kCopyHeadwords =
    "BEGIN IMMEDIATE; INSERT INTO main.headwords SELECT * FROM wm_side.headwords; COMMIT;";
inline constexpr std::string_view kCopyOtherTables =
    "BEGIN IMMEDIATE; INSERT INTO main.zones SELECT * FROM wm_side.zones;"
    "INSERT INTO main.links SELECT * FROM wm_side.links;"
    "COMMIT; PRAGMA threads=0; PRAGMA foreign_keys=ON; PRAGMA cache_size=-32768;";

}  // namespace wordmere::storage::detail
