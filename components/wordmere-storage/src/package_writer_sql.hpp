#pragma once

#include <string_view>

namespace wordmere::storage::detail {

// The connection-local work table of the previous package's identities, and the first write
// transaction.
inline constexpr std::string_view kPackageWorkTable =
    "CREATE TEMP TABLE previous_identity(entry_id TEXT PRIMARY KEY,identity_key TEXT NOT "
    "NULL,fingerprint TEXT NOT NULL,parent_id TEXT); CREATE INDEX previous_key ON "
    "previous_identity(identity_key,fingerprint); BEGIN IMMEDIATE;";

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

// The identity remap over the staged entries. The same decision as a pairwise match with counts,
// computed with one grouping per side so that it stays linear when many entries share a key:
// a pair matches when its key occurs once on each side, or when its (key, fingerprint) occurs
// once on each side; a pair is valid when neither side has a parent, or when the two parents
// form a valid pair themselves.
inline constexpr std::string_view kRemapBatch =
    "CREATE INDEX temp.stage_identity ON stage_entries(identity_key,fingerprint);"
    "CREATE TEMP TABLE remap_candidates(old_id TEXT PRIMARY KEY, new_order INTEGER NOT NULL "
    "UNIQUE, old_parent TEXT, new_parent_order INTEGER);"
    "INSERT INTO remap_candidates SELECT o.entry_id,n.source_order,o.parent_id,n.parent_order "
    "FROM (SELECT identity_key FROM previous_identity GROUP BY identity_key HAVING COUNT(*)=1) ok "
    "JOIN (SELECT identity_key FROM stage_entries GROUP BY identity_key HAVING COUNT(*)=1) nk "
    "ON nk.identity_key=ok.identity_key "
    "JOIN previous_identity o ON o.identity_key=ok.identity_key "
    "JOIN stage_entries n ON n.identity_key=ok.identity_key;"
    "INSERT OR IGNORE INTO remap_candidates SELECT o.entry_id,n.source_order,o.parent_id,"
    "n.parent_order FROM (SELECT identity_key,fingerprint FROM previous_identity GROUP BY "
    "identity_key,fingerprint HAVING COUNT(*)=1) okf "
    "JOIN (SELECT identity_key,fingerprint FROM stage_entries GROUP BY identity_key,fingerprint "
    "HAVING COUNT(*)=1) nkf ON nkf.identity_key=okf.identity_key AND "
    "nkf.fingerprint=okf.fingerprint "
    "JOIN previous_identity o ON o.identity_key=okf.identity_key AND "
    "o.fingerprint=okf.fingerprint "
    "JOIN stage_entries n ON n.identity_key=okf.identity_key AND n.fingerprint=okf.fingerprint;"
    "CREATE INDEX temp.remap_candidates_parent ON remap_candidates(old_parent,new_parent_order);"
    "CREATE TEMP TABLE remap_matched(new_order INTEGER PRIMARY KEY, old_id TEXT NOT NULL);"
    "WITH RECURSIVE valid(old_id,new_order) AS ("
    "SELECT old_id,new_order FROM remap_candidates WHERE old_parent IS NULL AND new_parent_order "
    "IS NULL "
    "UNION ALL "
    "SELECT c.old_id,c.new_order FROM valid p JOIN remap_candidates c ON c.old_parent=p.old_id "
    "AND c.new_parent_order=p.new_order"
    ") INSERT INTO remap_matched SELECT new_order,old_id FROM valid;"
    "INSERT INTO identity_remap SELECT old_id,old_id,'matched' FROM remap_matched;"
    "INSERT INTO identity_remap SELECT o.entry_id,NULL,CASE WHEN EXISTS(SELECT 1 FROM "
    "stage_entries e WHERE e.identity_key=o.identity_key) THEN 'ambiguous' ELSE 'missing' END "
    "FROM previous_identity o WHERE NOT EXISTS(SELECT 1 FROM identity_remap r WHERE "
    "r.old_entry_id=o.entry_id);";

inline constexpr std::string_view kMatchedIds =
    "SELECT new_order,old_id FROM remap_matched ORDER BY new_order";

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
