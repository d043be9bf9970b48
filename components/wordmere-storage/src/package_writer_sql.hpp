#pragma once

#include <string_view>

namespace wordmere::storage::detail {

// The connection-local work table of the previous package's identities, and the first write
// transaction. The table is filled in identity-key order, the order in which the remap walks it.
inline constexpr std::string_view kPackageWorkTable =
    "CREATE TEMP TABLE previous_identity(entry_id TEXT NOT NULL,identity_key TEXT NOT "
    "NULL,fingerprint TEXT NOT NULL,parent_id TEXT); BEGIN IMMEDIATE;";
inline constexpr std::string_view kPreviousRows =
    "SELECT entry_id,identity_key,fingerprint,parent_id FROM entries ORDER BY "
    "+identity_key,+fingerprint";

// Entries are staged in the connection's temporary database while the import runs and reach the
// package tables in one pass when the package is finished. By then every entry's final id is
// known (a fresh id, or the previous version's id through the remap), so each row is written
// once, in id order, instead of being written under a fresh random id and moved afterwards:
// random keys spread the writes of every batch over the whole of each index.
inline constexpr std::string_view kStagingTables =
    "CREATE TEMP TABLE stage_entries(source_order INTEGER PRIMARY KEY, source_id TEXT NOT NULL "
    "UNIQUE, parent_source_id TEXT, parent_order INTEGER, identity_key TEXT NOT NULL, "
    "fingerprint TEXT NOT NULL, display_headword TEXT NOT NULL, data TEXT NOT NULL);"
    "CREATE TEMP TABLE stage_headwords(source_order INTEGER NOT NULL, ordinal INTEGER NOT NULL, "
    "text TEXT NOT NULL, normalized TEXT NOT NULL, kind TEXT NOT NULL);"
    "CREATE TEMP TABLE stage_zones(source_order INTEGER NOT NULL, ordinal INTEGER NOT NULL, kind "
    "TEXT NOT NULL, text TEXT NOT NULL, source_tag TEXT);"
    "CREATE TEMP TABLE stage_links(source_order INTEGER NOT NULL, link_id TEXT NOT NULL, data "
    "TEXT NOT NULL);";

inline constexpr std::string_view kStageEntry =
    "INSERT INTO stage_entries VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
inline constexpr std::string_view kStageHeadword =
    "INSERT INTO stage_headwords VALUES(?1,?2,?3,?4,?5)";
inline constexpr std::string_view kStageZone = "INSERT INTO stage_zones VALUES(?1,?2,?3,?4,?5)";
inline constexpr std::string_view kStageLink = "INSERT INTO stage_links VALUES(?1,?2,?3)";
inline constexpr std::string_view kParentLookup =
    "SELECT source_order,identity_key FROM stage_entries WHERE source_id=?1";

// Re-imports only: the identity of every staged entry, read back sorted by key for the remap.
inline constexpr std::string_view kStageKeys =
    "CREATE TEMP TABLE stage_keys(identity_key TEXT NOT NULL, fingerprint TEXT NOT NULL, "
    "source_order INTEGER NOT NULL, parent_order INTEGER);"
    "CREATE TEMP TABLE remap_rows(old_id TEXT NOT NULL, new_id TEXT, status TEXT NOT NULL);";
inline constexpr std::string_view kStageKey = "INSERT INTO stage_keys VALUES(?1,?2,?3,?4)";
inline constexpr std::string_view kNewKeys =
    "SELECT identity_key,fingerprint,source_order,parent_order FROM stage_keys ORDER BY "
    "identity_key,fingerprint";
// previous_identity was filled in the same order.
inline constexpr std::string_view kOldKeys =
    "SELECT entry_id,identity_key,fingerprint,parent_id FROM previous_identity ORDER BY rowid";
inline constexpr std::string_view kRemapRow = "INSERT INTO remap_rows VALUES(?1,?2,?3)";
inline constexpr std::string_view kRemapStore =
    "INSERT INTO identity_remap SELECT old_id,new_id,status FROM remap_rows ORDER BY old_id;";

// The package tables filled from the staged rows; wm_entry_id(order) gives each entry's final id.
// The two indexes over random-looking keys are built by sorting once the rows are in.
inline constexpr std::string_view kBuildTables =
    "DROP INDEX entry_identity; DROP INDEX heading_normalized;"
    "INSERT INTO entries(entry_id,source_id,source_order,parent_source_id,parent_id,identity_key,"
    "fingerprint,display_headword,data) SELECT wm_entry_id(source_order),source_id,source_order,"
    "parent_source_id,CASE WHEN parent_order IS NULL THEN NULL ELSE wm_entry_id(parent_order) "
    "END,identity_key,fingerprint,display_headword,data FROM stage_entries ORDER BY source_order;"
    "INSERT INTO headwords SELECT wm_entry_id(source_order),ordinal,text,normalized,kind FROM "
    "stage_headwords ORDER BY rowid;"
    "INSERT INTO zones SELECT wm_entry_id(source_order),ordinal,kind,text,source_tag FROM "
    "stage_zones ORDER BY rowid;"
    "INSERT INTO links SELECT wm_entry_id(source_order),link_id,data FROM stage_links ORDER BY "
    "rowid;"
    "CREATE INDEX entry_identity ON entries(identity_key, fingerprint);"
    "CREATE INDEX heading_normalized ON headwords(normalized);";

}  // namespace wordmere::storage::detail
