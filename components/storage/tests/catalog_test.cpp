/*
 * Exercises LibraryCatalog against real SQLite files in temporary folders, covering opening and
 * migration, dictionaries and groups, import jobs, package registration and diagnostics. Most
 * tests change state through the catalog's own methods, then check it both through those methods
 * and through a separate connection to library.sqlite. The same side connection plants rows that
 * the catalog would not write itself, such as broken JSON or a negative revision. The catalog
 * revision is the shared thread: tests count it to tell which calls are published changes and
 * which are silent no-ops. Opening must succeed before anything else, so both fixtures open the
 * catalog in SetUp and stop there on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/testing/catalog_schema_v1.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kCatalogSchemaV1;
using testing::read_file;
using testing::TempFolder;

// Opens a second connection to the catalog's file, independent of any open LibraryCatalog. On a
// fresh folder this also brings the file into being, which the version tests rely on.
DatabaseConnection side_connection(const fs::path& folder) {
    auto conn = open_database(folder / "library.sqlite");
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
}

// Returns void because ASSERT_TRUE needs it. A fatal failure here leaves only this helper, so the
// calling test carries on with its next line.
void exec(const fs::path& folder, const std::string& sql) {
    auto conn = side_connection(folder);
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().text;
}

// The filter hides SQLite's own entries, such as automatic indexes, and the sort lets callers
// compare the result with a literal list. Tables and indexes come back mixed, as both live in
// sqlite_master.
std::vector<std::string> names(const fs::path& folder) {
    auto conn = side_connection(folder);
    std::vector<std::string> out;
    auto stmt =
        conn.prepare("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    (void)stmt->for_each_row([&](const Row& r) -> DbResult<void> {
        out.push_back(sqlite_row_get_string(r, 0).value());
        return {};
    });
    return out;
}

// Reads the first column of one row as text whatever its type, so a count of 1 comes back as "1".
// SQL NULL becomes "NULL" and a query that gives no value becomes "<no row>", which keeps the two
// cases apart in a failure message.
std::string scalar(const fs::path& folder, const std::string& sql) {
    auto conn = side_connection(folder);
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    auto v = stmt->query_row([](const Row& r) -> DbResult<std::string> {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(r.raw(), 0));
        return std::string(t == nullptr ? "NULL" : t);
    });
    return v.value_or("<no row>");
}

// Goes through a full snapshot, so it only works while the ready dictionaries and groups are
// readable too. Tests that plant bad rows there check the snapshot error directly instead.
std::uint64_t revision(LibraryCatalog& catalog) {
    return catalog.snapshot().value().revision;
}

// The check is not fatal and a failed open yields nullptr, so callers must assert the result
// before using it.
std::shared_ptr<LibraryCatalog> open_ok(const fs::path& folder) {
    auto catalog = LibraryCatalog::open_and_migrate(folder);
    EXPECT_TRUE(catalog.has_value()) << (catalog ? "" : catalog.error().to_text());
    return catalog.value_or(nullptr);
}

// ---- schema and migration

TEST(CatalogOpen, NewFolderGetsVersionTwo) {
    TempFolder dir;
    // Two missing levels, so opening has to create the parent folder as well.
    const auto folder = dir / "lib" / "root";
    // Probing a missing folder reports version 0, and the next check makes sure that the probe did
    // not create the folder as a side effect.
    EXPECT_EQ(LibraryCatalog::read_schema_version(folder).value(), 0u);
    EXPECT_FALSE(fs::exists(folder));
    {
        // The inner block drops the catalog before the file is inspected, so the checks below see
        // what was left on disk.
        auto catalog = open_ok(folder);
        ASSERT_TRUE(catalog);
    }
    EXPECT_EQ(LibraryCatalog::read_schema_version(folder).value(), 2u);
    EXPECT_EQ(names(folder),
              (std::vector<std::string>{"catalog_meta", "dictionaries", "dictionary_groups",
                                        "dictionary_versions", "group_members", "job_diagnostics",
                                        "jobs", "jobs_import_dictionary"}));
    // A new catalog has its single meta row with id 1 and starts at revision 0; the revision
    // counts in later tests build on that zero.
    EXPECT_EQ(scalar(folder, "SELECT id||','||revision FROM catalog_meta"), "1,0");
    // Opening again keeps everything.
    exec(folder, "INSERT INTO jobs VALUES('j','{}')");
    auto again = open_ok(folder);
    ASSERT_TRUE(again);
    EXPECT_EQ(scalar(folder, "SELECT COUNT(*) FROM jobs"), "1");
}

TEST(CatalogOpen, ProbeRefusesWhatIsNotACatalog) {
    TempFolder dir;
    // The probe must report an unreadable file as an error. Answering 0 would make it look like a
    // new catalog, ready to be initialised.
    testing::write_file(dir / "library.sqlite", "this is not a database at all, not even close");
    auto r = LibraryCatalog::read_schema_version(dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::database_error);
}

// SQLite stores user_version as a signed number, so -1 is a possible value that must not be taken
// for "new" or wrapped into a large unsigned version.
TEST(CatalogOpen, NegativeVersionFailsEverywhereUnchanged) {
    TempFolder dir;
    exec(dir.path(), "PRAGMA user_version=-1;");
    // The whole file is compared as bytes, which catches any write by the three calls, even one
    // that leaves user_version alone.
    const auto before = read_file(dir / "library.sqlite");
    EXPECT_EQ(LibraryCatalog::read_schema_version(dir.path()).error().code,
              model::code::database_error);
    EXPECT_EQ(LibraryCatalog::open_and_migrate(dir.path()).error().code,
              model::code::database_error);
    EXPECT_EQ(LibraryCatalog::migrate_schema(dir.path()).error().code, model::code::database_error);
    EXPECT_EQ(scalar(dir.path(), "PRAGMA user_version"), "-1");
    EXPECT_EQ(read_file(dir / "library.sqlite"), before);
}

// Both entry points give the same error code, but the message depends on which one was called. The
// empty name list at the end shows that neither created tables before refusing.
TEST(CatalogOpen, NewerVersionIsRefusedWithTwoMessages) {
    TempFolder dir;
    exec(dir.path(), "PRAGMA user_version=3;");
    auto open = LibraryCatalog::open_and_migrate(dir.path());
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().code, model::code::unsupported_schema_version);
    EXPECT_EQ(open.error().message, "База создана более новой версией приложения");
    auto migrate = LibraryCatalog::migrate_schema(dir.path());
    ASSERT_FALSE(migrate.has_value());
    EXPECT_EQ(migrate.error().code, model::code::unsupported_schema_version);
    EXPECT_EQ(migrate.error().message, "Неподдержанная версия каталога");
    EXPECT_EQ(scalar(dir.path(), "PRAGMA user_version"), "3");
    EXPECT_TRUE(names(dir.path()).empty());
}

TEST(CatalogMigration, VersionOneNeedsTheExplicitUpgrade) {
    TempFolder dir;
    exec(dir.path(), kCatalogSchemaV1);
    // Four cases for the upgrade: 'a' is an import without a binding, 'b' is another kind of job,
    // 'c' already has a binding and 'd' has the key with a null value. Only 'a' may change.
    exec(dir.path(),
         "INSERT INTO jobs VALUES('a','{\"kind\":\"import\",\"stage\":\"ready\"}');"
         "INSERT INTO jobs VALUES('b','{\"kind\":\"rebuild_search\"}');"
         "INSERT INTO jobs VALUES('c','{\"kind\":\"import\",\"import_binding\":{\"binding_kind\":"
         "\"module\"}}');"
         "INSERT INTO jobs VALUES('d','{\"kind\":\"import\",\"import_binding\":null}');");
    const auto before = read_file(dir / "library.sqlite");
    // Opening never upgrades version 1 by itself; it refuses and leaves the bytes untouched, so
    // that the caller can back up the profile before calling migrate_schema.
    auto refused = LibraryCatalog::open_and_migrate(dir.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, model::code::profile_upgrade_required);
    EXPECT_EQ(refused.error().message, "Перед миграцией нужен backup профиля");
    EXPECT_EQ(read_file(dir / "library.sqlite"), before);

    ASSERT_TRUE(LibraryCatalog::migrate_schema(dir.path()).has_value());
    EXPECT_EQ(LibraryCatalog::read_schema_version(dir.path()).value(), 2u);
    // The binding is appended after the existing keys, whose order stays as stored. Parsing and
    // saving the job through save_job would have sorted the keys instead.
    EXPECT_EQ(scalar(dir.path(), "SELECT data FROM jobs WHERE job_id='a'"),
              "{\"kind\":\"import\",\"stage\":\"ready\",\"import_binding\":{\"binding_kind\":"
              "\"legacy_builtin\",\"capability_id\":\"builtin.import.dsl\",\"capability_version\":"
              "\"0.1.0\",\"import_contract\":1}}");
    EXPECT_EQ(scalar(dir.path(), "SELECT data FROM jobs WHERE job_id='b'"),
              "{\"kind\":\"rebuild_search\"}");
    EXPECT_EQ(scalar(dir.path(), "SELECT data FROM jobs WHERE job_id='c'"),
              "{\"kind\":\"import\",\"import_binding\":{\"binding_kind\":\"module\"}}");
    // Presence of the key decides, not its value: an explicit null counts as a binding and is
    // kept.
    EXPECT_EQ(scalar(dir.path(), "SELECT data FROM jobs WHERE job_id='d'"),
              "{\"kind\":\"import\",\"import_binding\":null}");
    // The upgrade alone does not add the diagnostics table. The next open does, which is why the
    // counts go from 0 here to 1 below although the version is already 2.
    auto without = names(dir.path());
    EXPECT_EQ(std::count(without.begin(), without.end(), "job_diagnostics"), 0);
    // A second upgrade is a no-op.
    ASSERT_TRUE(LibraryCatalog::migrate_schema(dir.path()).has_value());

    auto catalog = open_ok(dir.path());
    ASSERT_TRUE(catalog);
    auto with = names(dir.path());
    EXPECT_EQ(std::count(with.begin(), with.end(), "job_diagnostics"), 1);
    EXPECT_EQ(std::count(with.begin(), with.end(), "jobs_import_dictionary"), 1);
}

// The explicit upgrade handles only existing catalogs. On a missing file it fails but leaves an
// empty database of version 0 behind, and a later open must still accept that leftover and
// initialise it.
TEST(CatalogMigration, MissingFileBecomesAnEmptyDatabaseThenInitialises) {
    TempFolder dir;
    auto r = LibraryCatalog::migrate_schema(dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Неподдержанная версия каталога");
    EXPECT_TRUE(fs::exists(dir / "library.sqlite"));
    EXPECT_EQ(LibraryCatalog::read_schema_version(dir.path()).value(), 0u);
    ASSERT_TRUE(open_ok(dir.path()));
    EXPECT_EQ(LibraryCatalog::read_schema_version(dir.path()).value(), 2u);
}

// ---- dictionaries, versions and groups (rows made directly; registration is tested with
// packages)

class CatalogRows : public ::testing::Test {
  protected:
    void SetUp() override {
        catalog_ = open_ok(dir_.path());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use catalog_
        // without checking it again.
        ASSERT_TRUE(catalog_);
        // The columns are id, title, active version, previous version and status. The rows cover
        // the special cases: 'a' has no previous version, 'c' is unavailable and has no version
        // row, version 0 of 'b' is neither active nor previous, and 'gone' has a version but no
        // dictionary.
        exec(dir_.path(),
             "INSERT INTO dictionaries VALUES('b','Bee','2','1','ready');"
             "INSERT INTO dictionaries VALUES('a','Ay','1',NULL,'ready');"
             "INSERT INTO dictionaries VALUES('c','See','5',NULL,'unavailable');"
             "INSERT INTO dictionary_versions VALUES('a','1','{\"metadata\":{\"index_language\":"
             "\"ru\"}}');"
             "INSERT INTO dictionary_versions VALUES('b','0','{}');"
             "INSERT INTO dictionary_versions VALUES('b','1','{}');"
             "INSERT INTO dictionary_versions VALUES('b','2','{\"metadata\":{}}');"
             "INSERT INTO dictionary_versions VALUES('gone','1','{}');");
    }
    // Declared before the catalog on purpose of order: members are destroyed in reverse, so the
    // catalog goes first and the folder after it.
    TempFolder dir_;
    std::shared_ptr<LibraryCatalog> catalog_;
};

TEST_F(CatalogRows, SingleValueReads) {
    EXPECT_EQ(catalog_->active_version("b").value(), std::optional<std::string>("2"));
    EXPECT_EQ(catalog_->active_version("zz").value(), std::nullopt);
    EXPECT_EQ(catalog_->previous_version("b").value(), std::optional<std::string>("1"));
    // A NULL previous version and an unknown dictionary both read as nullopt, so callers can't
    // tell them apart here; dictionary_exists answers that question.
    EXPECT_EQ(catalog_->previous_version("a").value(), std::nullopt);
    EXPECT_EQ(catalog_->previous_version("zz").value(), std::nullopt);
    // Existence ignores status: 'c' is unavailable but still counts.
    EXPECT_TRUE(catalog_->dictionary_exists("c").value());
    EXPECT_FALSE(catalog_->dictionary_exists("zz").value());
    EXPECT_TRUE(catalog_->version_exists("b", "0").value());
    EXPECT_FALSE(catalog_->version_exists("b", "9").value());
}

TEST_F(CatalogRows, PagesClampTheirLimit) {
    // A limit of 0 is raised to 1, so a page from the start of a filled table is never empty.
    auto first = catalog_->dictionaries_page(std::nullopt, 0).value();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (CatalogDictionaryRow{"a", "1", "Ay", "ready"}));
    // The cursor is exclusive: after "a" come 'b' and 'c'. Unlike the snapshot, the page includes
    // unavailable dictionaries.
    auto rest = catalog_->dictionaries_page(std::string("a"), 500).value();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[1], (CatalogDictionaryRow{"c", "5", "See", "unavailable"}));
    EXPECT_TRUE(catalog_->dictionaries_page(std::string("c"), 10).value().empty());
    std::string many;
    for (int i = 0; i < 150; ++i) {
        // Starting at 1000 keeps the ids equally long, so text order matches number order. The 150
        // rows and the 3 from SetUp exceed the upper limit of 101, which makes the clamp visible.
        many += "INSERT INTO dictionaries VALUES('m" + std::to_string(1000 + i) +
                "','t','1',NULL,"
                "'ready');";
    }
    exec(dir_.path(), many);
    EXPECT_EQ(catalog_->dictionaries_page(std::nullopt, 500).value().size(), 101u);
    EXPECT_EQ(catalog_->dictionaries_page(std::nullopt, 100).value().size(), 100u);
}

TEST_F(CatalogRows, SnapshotListsReadyDictionariesAndAllMembers) {
    // Groups and members are given in reverse order to show that the snapshot sorts both by id.
    ASSERT_TRUE(catalog_->upsert_group("g2", "Two", {"c", "a"}).has_value());
    ASSERT_TRUE(catalog_->upsert_group("g1", "One", {}).has_value());
    exec(dir_.path(), "INSERT INTO dictionaries VALUES('d','Dee','7',NULL,'ready');");
    const auto snap = catalog_->snapshot().value();
    // Only the two upserts count. The row inserted over the side connection changes the contents
    // but not the revision.
    EXPECT_EQ(snap.revision, 2u);
    // 'c' is left out because it is not ready, yet it stays listed in group g2 below. The language
    // is empty both when the metadata lacks it ('b') and when there is no version row at all
    // ('d').
    EXPECT_EQ(snap.dictionaries,
              (std::vector<ReadyDictionary>{
                  {"a", "1", "Ay", "ru"}, {"b", "2", "Bee", ""}, {"d", "7", "Dee", ""}}));
    EXPECT_EQ(snap.groups,
              (std::vector<DictionaryGroup>{{"g1", "One", {}}, {"g2", "Two", {"a", "c"}}}));
}

TEST_F(CatalogRows, GroupsAndTheirRevisions) {
    // The repeated 'a' is collapsed to one member and does not fail the call.
    ASSERT_TRUE(catalog_->upsert_group("g", "Title", {"a", "a", "b"}).has_value());
    EXPECT_EQ(revision(*catalog_), 1u);
    EXPECT_EQ(catalog_->snapshot()->groups[0].dictionary_ids, (std::vector<std::string>{"a", "b"}));
    // The same content again still counts as a change.
    ASSERT_TRUE(catalog_->upsert_group("g", "Title", {"a", "b"}).has_value());
    EXPECT_EQ(revision(*catalog_), 2u);
    // 'a' is valid and only 'nobody' is unknown, so a partial write would show up. The snapshot
    // below must still have the old title, both old members and revision 2.
    auto bad = catalog_->upsert_group("g", "Other", {"a", "nobody"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, model::code::database_error);
    const auto snap = catalog_->snapshot().value();
    EXPECT_EQ(snap.revision, 2u);
    EXPECT_EQ(snap.groups, (std::vector<DictionaryGroup>{{"g", "Title", {"a", "b"}}}));
    // Ids are checked for form as well as presence: a dot and an empty string are both refused.
    EXPECT_EQ(catalog_->upsert_group("g.x", "T", {}).error().code, model::code::invalid_identifier);
    EXPECT_EQ(catalog_->delete_group("").error().code, model::code::invalid_identifier);
    // Deleting an unknown group succeeds but changes nothing, so the revision stays at 2; the real
    // deletion then takes it to 3.
    ASSERT_TRUE(catalog_->delete_group("missing").has_value());
    EXPECT_EQ(revision(*catalog_), 2u);
    ASSERT_TRUE(catalog_->delete_group("g").has_value());
    EXPECT_EQ(revision(*catalog_), 3u);
    // Members must go with their group, or a new group under the same id would start with the old
    // ones.
    EXPECT_EQ(scalar(dir_.path(), "SELECT COUNT(*) FROM group_members"), "0");
}

TEST_F(CatalogRows, StatusChangesAndRemoval) {
    ASSERT_TRUE(catalog_->upsert_group("g", "G", {"a", "b"}).has_value());  // revision 1
    ASSERT_TRUE(catalog_->mark_dictionary_unavailable("a").has_value());
    // An unknown id succeeds here and still raises the revision: 1 from the group, then 2 and 3.
    // delete_dictionary differs, as an unknown id leaves the revision alone there.
    ASSERT_TRUE(catalog_->mark_dictionary_unavailable("nobody").has_value());
    EXPECT_EQ(revision(*catalog_), 3u);
    auto snap = catalog_->snapshot().value();
    ASSERT_EQ(snap.dictionaries.size(), 1u);
    EXPECT_EQ(snap.dictionaries[0].dictionary_id, "b");
    // Making a dictionary unavailable hides it from the ready list but keeps its group membership.
    EXPECT_EQ(snap.groups[0].dictionary_ids, (std::vector<std::string>{"a", "b"}));

    // Restoring version 1 of 'b' also clears its previous version, so 2 is not kept as a way back.
    // Restoring 'c' makes it ready again, though it has no version row.
    ASSERT_TRUE(catalog_->restore_active_version("b", "1").has_value());
    ASSERT_TRUE(catalog_->restore_active_version("c", "5").has_value());
    EXPECT_EQ(revision(*catalog_), 5u);
    EXPECT_EQ(catalog_->active_version("b").value(), std::optional<std::string>("1"));
    EXPECT_EQ(catalog_->previous_version("b").value(), std::nullopt);
    EXPECT_EQ(catalog_->dictionaries_page(std::string("b"), 1).value()[0].status, "ready");

    // Version 2 of 'b' has just lost its role and joins version 0. Versions named as active, 1 for
    // both 'a' and 'b', are not listed.
    EXPECT_EQ(catalog_->unused_versions().value(),
              (std::vector<DictionaryVersionKey>{{"b", "0"}, {"b", "2"}, {"gone", "1"}}));
    ASSERT_TRUE(catalog_->delete_dictionary("nobody").has_value());
    EXPECT_EQ(revision(*catalog_), 5u);
    // Removes the dictionary and its group membership but not its version rows. That is why
    // version 1 of 'b', active until now, turns up as unused below.
    ASSERT_TRUE(catalog_->delete_dictionary("b").has_value());
    EXPECT_EQ(revision(*catalog_), 6u);
    EXPECT_EQ(catalog_->snapshot()->groups[0].dictionary_ids, (std::vector<std::string>{"a"}));
    EXPECT_EQ(
        catalog_->unused_versions().value(),
        (std::vector<DictionaryVersionKey>{{"b", "0"}, {"b", "1"}, {"b", "2"}, {"gone", "1"}}));
    EXPECT_EQ(catalog_->delete_dictionary("a/b").error().code, model::code::invalid_identifier);
}

// The result tells whether a row was removed, so a version still in use and one already gone both
// give false without an error.
TEST_F(CatalogRows, UnusedVersionDeletionRefusesLiveVersions) {
    EXPECT_FALSE(catalog_->delete_unused_version("b", "2").value());  // active
    EXPECT_FALSE(catalog_->delete_unused_version("b", "1").value());  // previous
    EXPECT_TRUE(catalog_->delete_unused_version("b", "0").value());
    EXPECT_FALSE(catalog_->delete_unused_version("b", "0").value());
    EXPECT_TRUE(catalog_->delete_unused_version("gone", "1").value());
    EXPECT_TRUE(catalog_->version_exists("b", "2").value());
    // Unused versions are not part of the snapshot, so deleting them does not raise the revision.
    EXPECT_EQ(revision(*catalog_), 0u);
}

TEST_F(CatalogRows, VerifiedManifestReads) {
    // Both rows hold valid JSON. In version 0 the manifest is a string where version 1 has an
    // object, so the fault lies in the value and not in the row's text.
    exec(dir_.path(),
         "UPDATE dictionary_versions SET metadata='{\"verified_manifest\":{\"entries\":3}}' "
         "WHERE dictionary_id='b' AND dictionary_version='1';"
         "UPDATE dictionary_versions SET metadata='{\"verified_manifest\":\"{not json\"}' "
         "WHERE dictionary_id='b' AND dictionary_version='0';");
    EXPECT_EQ(catalog_->verified_manifest("b", "1").value(),
              std::optional<json>(json{{"entries", 3}}));
    // A version without a manifest and a version that does not exist both give nullopt. Only a
    // manifest that is present but malformed is an error.
    EXPECT_EQ(catalog_->verified_manifest("b", "2").value(), std::nullopt);
    EXPECT_EQ(catalog_->verified_manifest("zz", "1").value(), std::nullopt);
    auto bad = catalog_->verified_manifest("b", "0");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, model::code::invalid_data);
}

TEST_F(CatalogRows, WrongColumnTypeIsADatabaseError) {
    // x'41' is a blob with the byte for "A". SQLite would convert it to text without complaint, so
    // the error shows that the reader checks the stored type.
    exec(dir_.path(), "UPDATE dictionaries SET title=x'41' WHERE dictionary_id='a';");
    EXPECT_EQ(catalog_->dictionaries_page(std::nullopt, 10).error().code,
              model::code::database_error);
    EXPECT_EQ(catalog_->snapshot().error().code, model::code::database_error);
    // The title is repaired first, so that the negative revision is the only reason left for the
    // snapshot to fail.
    exec(dir_.path(),
         "UPDATE dictionaries SET title='Ay' WHERE dictionary_id='a';"
         "UPDATE catalog_meta SET revision=-1;");
    EXPECT_EQ(catalog_->snapshot().error().code, model::code::database_error);
}

// ---- jobs

TEST(CatalogJobs, TextIsSortedCompactAndRowIdsStay) {
    TempFolder dir;
    auto catalog = open_ok(dir.path());
    // ordered_json keeps insertion order, so the keys start out unsorted; converting to plain json
    // below sorts them, nested ones included.
    nlohmann::ordered_json built;
    built["stage"] = "queued";
    built["kind"] = "import";
    built["api_version"] = 1;
    built["nested"] = {{"z", 1}, {"a", "/\u00e9\n\x01"}};
    ASSERT_TRUE(catalog->save_job("j1", json(built)).has_value());
    // The stored text has no spaces, keeps the slash and the accented letter as they are, and
    // escapes only the control characters.
    EXPECT_EQ(scalar(dir.path(), "SELECT data FROM jobs WHERE job_id='j1'"),
              "{\"api_version\":1,\"kind\":\"import\",\"nested\":{\"a\":\"/\u00e9\\n\\u0001\","
              "\"z\":1},\"stage\":\"queued\"}");
    const auto rowid = scalar(dir.path(), "SELECT rowid FROM jobs WHERE job_id='j1'");
    // The second row gives the rowid check its force: with j1 alone in the table, deleting and
    // inserting it again could hand out the same rowid and hide the replacement.
    ASSERT_TRUE(catalog->save_job("j0", json{{"kind", "rebuild_search"}}).has_value());
    ASSERT_TRUE(catalog->save_job("j1", json{{"kind", "import"}, {"stage", "ready"}}).has_value());
    EXPECT_EQ(scalar(dir.path(), "SELECT rowid FROM jobs WHERE job_id='j1'"), rowid);
    EXPECT_EQ(catalog->load_job("j1").value(),
              std::optional<json>(json{{"kind", "import"}, {"stage", "ready"}}));
    EXPECT_EQ(catalog->load_job("none").value(), std::nullopt);
    const auto all = catalog->load_all_jobs().value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["kind"], "rebuild_search");  // by id, not by creation
    // A lone 0xFF byte is not valid UTF-8 and can't be written as JSON text. The failure must come
    // back as an error code, not as an exception.
    EXPECT_EQ(catalog->save_job("bad", json("\xff")).error().code, model::code::invalid_data);
}

TEST(CatalogJobs, PagingAndBrokenRows) {
    TempFolder dir;
    auto catalog = open_ok(dir.path());
    // Ids run from job1000 to job1119, so they sort in number order and n is the id minus 1000.
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(
            catalog->save_job("job" + std::to_string(1000 + i), json{{"n", i}}).has_value());
    }
    EXPECT_EQ(catalog->jobs_page(std::nullopt, 0).value().size(), 1u);
    EXPECT_EQ(catalog->jobs_page(std::nullopt, 1000).value().size(), 101u);
    // After job1117 only 1118 and 1119 remain, so a limit of 5 gives two rows and the first has n
    // = 118.
    auto page = catalog->jobs_page(std::string("job1117"), 5).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]["n"], 118);
    EXPECT_TRUE(catalog->jobs_page(std::string("job1119"), 5).value().empty());

    // The expression index refuses text that is not JSON; only a damaged or foreign file has
    // such rows, made here without the index.
    exec(dir.path(),
         "DROP INDEX jobs_import_dictionary;"
         "UPDATE jobs SET data='{\"n\":' WHERE job_id='job1005'");
    EXPECT_EQ(catalog->load_job("job1005").error().code, model::code::invalid_data);
    EXPECT_EQ(catalog->load_all_jobs().error().code, model::code::invalid_data);
    // One broken row fails the whole page and is not skipped. The next call starts after job1005
    // and reads ten good rows, 1006 to 1015.
    EXPECT_EQ(catalog->jobs_page(std::nullopt, 10).error().code, model::code::invalid_data);
    EXPECT_EQ(catalog->jobs_page(std::string("job1005"), 10).value().size(), 10u);
    // A valid value followed by other text is refused, while the plain spaces around the value in
    // job1007 are accepted.
    exec(dir.path(), "UPDATE jobs SET data='{} trailing' WHERE job_id='job1006'");
    EXPECT_EQ(catalog->load_job("job1006").error().code, model::code::invalid_data);
    exec(dir.path(), "UPDATE jobs SET data='  {}  ' WHERE job_id='job1007'");
    EXPECT_EQ(catalog->load_job("job1007").value(), std::optional<json>(json::object()));
    // Saving doesn't need to read the old text, so a damaged job can be overwritten and is
    // readable again.
    ASSERT_TRUE(catalog->save_job("job1005", json{{"n", 5}}).has_value());
    EXPECT_EQ(catalog->load_job("job1005").value(), std::optional<json>(json{{"n", 5}}));
}

TEST(CatalogJobs, LatestImportJob) {
    TempFolder dir;
    auto catalog = open_ok(dir.path());
    // A lambda without a return value, as ASSERT_TRUE requires.
    auto save = [&](const std::string& id, json job) {
        ASSERT_TRUE(catalog->save_job(id, job).has_value());
    };
    // "-" stands for "no such job", which keeps the comparisons below plain strings.
    auto latest = [&](const std::string& v) {
        return catalog->latest_import_job("d", v).value().value_or("-");
    };
    save("z-first", {{"kind", "import"},
                     {"dictionary_id", "d"},
                     {"dictionary_version", "v1"},
                     {"stage", "ready"}});
    save("a-second", {{"kind", "import"},
                      {"dictionary_id", "d"},
                      {"dictionary_version", "v1"},
                      {"stage", "ready"}});
    EXPECT_EQ(latest("v1"), "a-second");  // created later, though its id sorts first
    save("rebuild",
         {{"kind", "rebuild_search"}, {"dictionary_id", "d"}, {"dictionary_version", "v1"}});
    EXPECT_EQ(latest("v1"), "a-second");
    // A job without a dictionary_version is matched by its base_version, so a failed re-import
    // counts as the latest attempt on v1.
    save("reimport",
         {{"kind", "import"}, {"dictionary_id", "d"}, {"base_version", "v1"}, {"stage", "failed"}});
    EXPECT_EQ(latest("v1"), "reimport");
    // Once the same job has a dictionary_version, that alone decides. It now belongs to v2, and v1
    // falls back to "a-second".
    save("reimport", {{"kind", "import"},
                      {"dictionary_id", "d"},
                      {"base_version", "v1"},
                      {"dictionary_version", "v2"},
                      {"stage", "ready"}});
    EXPECT_EQ(latest("v1"), "a-second");
    EXPECT_EQ(latest("v2"), "reimport");
    // Matching by base_version also depends on the stage: unlike the failed job above, a cancelled
    // one is passed over, and so is the next one, which has no stage.
    save("cancelled", {{"kind", "import"},
                       {"dictionary_id", "d"},
                       {"base_version", "v2"},
                       {"stage", "cancelled"}});
    EXPECT_EQ(latest("v2"), "reimport");
    save("stageless", {{"kind", "import"}, {"dictionary_id", "d"}, {"base_version", "v2"}});
    EXPECT_EQ(latest("v2"), "reimport");
    // With a dictionary_version the stage may be missing and the job still counts.
    save("stageless2", {{"kind", "import"}, {"dictionary_id", "d"}, {"dictionary_version", "v3"}});
    EXPECT_EQ(latest("v3"), "stageless2");
    EXPECT_EQ(catalog->latest_import_job("other", "v1").value(), std::nullopt);
}

}  // namespace
}  // namespace wordmere::storage

namespace wordmere::storage {
namespace {

// ---- registration of published packages

class CatalogRegistration : public ::testing::Test {
  protected:
    // The catalog lives in its own "lib" folder, beside the packages built by the tests. The stage
    // "activating" gives registration something to change, or to leave alone when it fails.
    void SetUp() override {
        catalog_ = open_ok(dir_ / "lib");
        ASSERT_TRUE(catalog_);
        ASSERT_TRUE(catalog_->save_job("job", json{{"kind", "import"}, {"stage", "activating"}})
                        .has_value());
    }
    // made_ gives each package a folder of its own, so a test can build the same version twice
    // with different titles.
    FinishedPackage package(const std::string& version, const std::string& title = "Title") {
        testing::DirectPackage p(dir_ / ("pkg-" + std::to_string(made_++)), "dict", version);
        p.add_entry(testing::sample_entry("a", "a"));
        p.metadata().metadata.title = title;
        p.metadata().metadata.index_language = "ru";
        return FinishedPackage{p.folder(), p.close()};
    }
    TempFolder dir_;
    std::shared_ptr<LibraryCatalog> catalog_;
    int made_ = 0;
};

TEST_F(CatalogRegistration, VersionsMoveThroughActiveAndPrevious) {
    auto v0 = package("0");
    auto snap = catalog_->register_published_version("job", v0).value();
    EXPECT_EQ(snap.revision, 1u);
    EXPECT_EQ(snap.dictionaries, (std::vector<ReadyDictionary>{{"dict", "0", "Title", "ru"}}));
    // Registration updates the job together with the catalog: it moves the stage on and records
    // which dictionary and version came out of the import.
    auto job = catalog_->load_job("job").value().value();
    EXPECT_EQ(job["stage"], "active_fts_pending");
    EXPECT_EQ(job["dictionary_id"], "dict");
    EXPECT_EQ(job["dictionary_version"], "0");
    EXPECT_EQ(catalog_->verified_manifest("dict", "0").value(),
              std::optional<json>(v0.manifest.to_json_value()));

    ASSERT_TRUE(catalog_->register_published_version("job", package("1")).has_value());
    // No job named "nojob" exists, and registration still succeeds. After versions 0, 1 and 2 the
    // active one is 2 and the previous one 1, so 0 has dropped out of both roles and is unused.
    ASSERT_TRUE(catalog_->register_published_version("nojob", package("2")).has_value());
    EXPECT_EQ(catalog_->active_version("dict").value(), std::optional<std::string>("2"));
    EXPECT_EQ(catalog_->previous_version("dict").value(), std::optional<std::string>("1"));
    EXPECT_EQ(catalog_->unused_versions().value(),
              (std::vector<DictionaryVersionKey>{{"dict", "0"}}));
    EXPECT_EQ(revision(*catalog_), 3u);
}

TEST_F(CatalogRegistration, SameVersionAgainKeepsItsRow) {
    ASSERT_TRUE(catalog_->register_published_version("job", package("1", "Old")).has_value());
    ASSERT_TRUE(catalog_->register_published_version("job", package("2", "Old")).has_value());
    // Kept for comparison: the second package of version 2 has another title, so rewriting the
    // version row would change this text.
    const auto before = scalar(dir_ / "lib",
                               "SELECT metadata FROM dictionary_versions WHERE "
                               "dictionary_version='2'");
    ASSERT_TRUE(catalog_->mark_dictionary_unavailable("dict").has_value());
    auto again = package("2", "New title");
    auto snap = catalog_->register_published_version("job", again).value();
    // Two registrations, the status change and this repeat make 4, so registering the active
    // version again still counts as a change.
    EXPECT_EQ(snap.revision, 4u);
    ASSERT_EQ(snap.dictionaries.size(), 1u);
    EXPECT_EQ(snap.dictionaries[0].title, "New title");
    // The active version must not be shifted into the previous slot by its own repeat, or the way
    // back to version 1 would be lost.
    EXPECT_EQ(catalog_->previous_version("dict").value(), std::optional<std::string>("1"));
    EXPECT_EQ(scalar(dir_ / "lib",
                     "SELECT metadata FROM dictionary_versions WHERE "
                     "dictionary_version='2'"),
              before);
    EXPECT_EQ(catalog_->dictionaries_page(std::nullopt, 5).value()[0].status, "ready");
}

TEST_F(CatalogRegistration, IncompletePackageChangesNothing) {
    auto p = package("1");
    // The manifest in memory is still complete, so registration can only notice the gap by looking
    // at the folder.
    fs::remove(p.path / "content.sqlite");
    auto r = catalog_->register_published_version("job", p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::incomplete_package);
    EXPECT_EQ(r.error().message, "Пакет ещё не готов");
    // The refusal leaves no trace: no revision, no dictionary row and no change to the job's
    // stage.
    EXPECT_EQ(revision(*catalog_), 0u);
    EXPECT_FALSE(catalog_->dictionary_exists("dict").value());
    EXPECT_EQ(catalog_->load_job("job").value().value()["stage"], "activating");
}

TEST_F(CatalogRegistration, VerifiedManifestIsSetOnce) {
    // A version row with metadata but no manifest, the state in which set_verified_manifest has
    // something to fill in.
    exec(dir_ / "lib", "INSERT INTO dictionary_versions VALUES('dict','1','{\"title\":\"t\"}')");
    auto first = package("1").manifest;
    ASSERT_TRUE(catalog_->set_verified_manifest(first).has_value());
    auto second = first;
    second.entries = 99;
    // The second call reports success but stores nothing. Callers can't tell from the result
    // whether their manifest was the one kept.
    ASSERT_TRUE(catalog_->set_verified_manifest(second).has_value());
    EXPECT_EQ(catalog_->verified_manifest("dict", "1").value(),
              std::optional<json>(first.to_json_value()));
    auto missing = first;
    // A version without a row is no error either, and none of the three calls raises the revision.
    missing.package.dictionary_version = "9";
    EXPECT_TRUE(catalog_->set_verified_manifest(missing).has_value());
    EXPECT_EQ(revision(*catalog_), 0u);
}

// ---- diagnostics

model::ImportDiagnostic diagnostic(int n) {
    // Every field but the source carries n, so a diagnostic returned under the wrong ordinal fails
    // the comparison.
    return {"code" + std::to_string(n), "message " + std::to_string(n), std::string("src"),
            std::uint64_t(n)};
}

std::vector<model::ImportDiagnostic> batch(int from, int count) {
    std::vector<model::ImportDiagnostic> out;
    for (int i = 0; i < count; ++i)
        out.push_back(diagnostic(from + i));
    return out;
}

TEST(CatalogDiagnostics, BatchesPagesAndClearing) {
    TempFolder dir;
    auto catalog = open_ok(dir.path());
    const json job{{"kind", "import"}};
    EXPECT_EQ(catalog->next_diagnostic_ordinal("job").value(), 0u);
    // The number in a batch is the ordinal of its first diagnostic: this one fills 0 to 2, the
    // next one 3 and 4.
    ASSERT_TRUE(catalog->save_job_with_diagnostics("job", job, DiagnosticBatch{0, batch(0, 3)})
                    .has_value());
    ASSERT_TRUE(catalog->save_job_with_diagnostics("job", job, DiagnosticBatch{3, batch(3, 2)})
                    .has_value());
    // An empty batch saves the job and keeps the stored diagnostics. Passing nullopt, further
    // down, clears them.
    ASSERT_TRUE(catalog->save_job_with_diagnostics("job", job, DiagnosticBatch{5, {}}).has_value());
    EXPECT_EQ(catalog->next_diagnostic_ordinal("job").value(), 5u);
    EXPECT_EQ(catalog->diagnostics_page("job", 3, 2).value(), batch(3, 2));
    EXPECT_EQ(catalog->diagnostics_page("job", 0, 100).value(), batch(0, 5));
    // A limit of 0 really means none here, while the dictionary and job pages raise it to 1.
    EXPECT_TRUE(catalog->diagnostics_page("job", 0, 0).value().empty());
    EXPECT_EQ(scalar(dir.path(), "SELECT data FROM job_diagnostics WHERE ordinal=1"),
              diagnostic(1).to_json());

    // A repeated ordinal stores nothing, the job text included.
    auto dup = catalog->save_job_with_diagnostics("job", json{{"kind", "changed"}},
                                                  DiagnosticBatch{4, batch(9, 2)});
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().code, model::code::database_error);
    EXPECT_EQ(catalog->load_job("job").value().value()["kind"], "import");
    // The batch asked for ordinals 4 and 5, and only 4 was taken. Had 5 been stored, the next
    // ordinal would now be 6.
    EXPECT_EQ(catalog->next_diagnostic_ordinal("job").value(), 5u);

    // This is 2 to the power 63, one more than SQLite's signed 64-bit integers can hold.
    const std::uint64_t too_big = 9223372036854775808ULL;
    auto big =
        catalog->save_job_with_diagnostics("job", job, DiagnosticBatch{too_big, batch(0, 1)});
    EXPECT_EQ(big.error().code, model::code::integer_out_of_range);
    EXPECT_EQ(catalog->diagnostics_page("job", too_big, 1).error().code,
              model::code::integer_out_of_range);
    // The first ordinal is the largest that fits, but the second diagnostic would need one more.
    // The range check must cover the whole batch, not just its start.
    auto edge = catalog->save_job_with_diagnostics(
        "job", job, DiagnosticBatch{9223372036854775807ULL, batch(0, 2)});
    EXPECT_EQ(edge.error().code, model::code::integer_out_of_range);
    EXPECT_EQ(catalog->next_diagnostic_ordinal("job").value(), 5u);

    // nullopt removes the job's diagnostics, so numbering starts again at 0, the same answer as
    // for an unknown job.
    ASSERT_TRUE(catalog->save_job_with_diagnostics("job", job, std::nullopt).has_value());
    EXPECT_EQ(catalog->next_diagnostic_ordinal("job").value(), 0u);
    EXPECT_EQ(catalog->next_diagnostic_ordinal("unknown").value(), 0u);

    // Valid JSON, but the code is a number and not a string, so the page reports invalid data.
    exec(dir.path(), "INSERT INTO job_diagnostics VALUES('job',0,'{\"code\":1}')");
    EXPECT_EQ(catalog->diagnostics_page("job", 0, 5).error().code, model::code::invalid_data);
}

}  // namespace
}  // namespace wordmere::storage
