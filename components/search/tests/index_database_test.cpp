/*
 * Exercises the search index on real SQLite files in temporary folders, mostly looking at the
 * result through a second, raw connection. The opening tests cover creation, reopening, a foreign
 * schema version, a garbage file and a locked file. The generation tests follow a generation from
 * building to active to inactive to collected, and watch the revision counter to see which
 * operations count as a change. The last test covers the cutting of long indexed forms.
 */
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "search_test_support.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::search {
namespace {

using storage::testing::read_file;
using storage::testing::TempFolder;
using storage::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::RawDb;
using ::testing::SizeIs;

// Reports the error text and returns null on failure instead of stopping the test, so callers
// assert on the pointer before using it.
std::shared_ptr<SearchIndex> open_index(const std::filesystem::path& folder) {
    auto index = SearchIndex::open(folder);
    EXPECT_TRUE(index) << index.error().to_text();
    return index ? *index : nullptr;
}

TEST(SearchIndexOpen, CreatesTheSchemaOnceInAMissingFolder) {
    TempFolder tmp;
    // Neither a nor b exists yet, so opening has to create both levels.
    const auto folder = tmp.path() / "a" / "b";
    auto index = open_index(folder);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->path(), folder / "search.sqlite");
    RawDb raw(folder / "search.sqlite");
    EXPECT_EQ(raw.text("SELECT id||','||active_generation||','||revision FROM index_meta"),
              "1,initial,0");
    EXPECT_EQ(raw.text("SELECT generation_id||','||state FROM generations"), "initial,active");
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    // Drops the test's own handle so that the next open meets an existing file. The raw connection
    // stays open and sees whatever that second open leaves behind.
    index.reset();

    auto again = open_index(folder);
    ASSERT_TRUE(again);
    // One generation and revision 0 show that reopening neither seeds the tables again nor counts
    // as a change.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM generations"), 1);
    EXPECT_EQ(raw.integer("SELECT revision FROM index_meta"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "recovery"));
    auto reader = again->open_read_connection();
    ASSERT_TRUE(reader);
    auto meta = read_index_meta(*reader);
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, (IndexMeta{"initial", 0}));
}

TEST(SearchIndexOpen, RefusesAnotherSchemaVersionWithoutTouchingTheFile) {
    TempFolder tmp;
    const auto file = tmp.path() / "search.sqlite";
    {
        // The scope destroys this connection before the file's bytes are read for the comparison
        // below.
        RawDb raw(file);
        raw.exec("CREATE TABLE x(a); PRAGMA user_version=2;");
    }
    const std::string before = read_file(file);
    auto index = SearchIndex::open(tmp.path());
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().code, model::code::unsupported_schema_version);
    EXPECT_EQ(index.error().message, "Версия поискового индекса не поддерживается");
    // Switching a database to WAL mode rewrites bytes in its header, so equal bytes also show that
    // the version was checked before the journal mode was changed.
    EXPECT_EQ(read_file(file), before);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "search.sqlite-wal"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "recovery"));
}

TEST(SearchIndexOpen, MovesAGarbageFileAndItsCompanionsAsideUnderOneUuid) {
    TempFolder tmp;
    // Two pages' worth of x has no SQLite header, so SQLite cannot take the file for a database.
    write_file(tmp / "search.sqlite", std::string(8192, 'x'));
    write_file(tmp / "search.sqlite-wal", "wal bytes");
    write_file(tmp / "search.sqlite-shm", "shm bytes");
    auto index = open_index(tmp.path());
    ASSERT_TRUE(index);

    std::vector<std::string> moved;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "recovery")) {
        moved.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order. Once sorted, the plain .sqlite name comes first,
    // then -shm, then -wal, which is what the indexes 0 and 2 below rely on.
    std::sort(moved.begin(), moved.end());
    ASSERT_THAT(moved, SizeIs(3));
    // "search-" takes 7 characters and a UUID 36: 32 hex digits and 4 hyphens. The pattern also
    // fixes the version digit 4 and the variant digit, as in a random UUID.
    const std::string uuid = moved[0].substr(7, 36);
    EXPECT_THAT(
        uuid, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_THAT(moved, ElementsAre("search-" + uuid + ".sqlite", "search-" + uuid + ".sqlite-shm",
                                   "search-" + uuid + ".sqlite-wal"));
    EXPECT_EQ(read_file(tmp / "recovery" / moved[0]), std::string(8192, 'x'));
    EXPECT_EQ(read_file(tmp / "recovery" / moved[2]), "wal bytes");

    // A new index has taken the place of the moved file, starting again from the initial
    // generation.
    auto generation = index->active_generation();
    ASSERT_TRUE(generation);
    EXPECT_EQ(*generation, "initial");
}

// A lock held past the busy timeout makes the open fail and the health check unable to run: the
// sound index stays where it is and the failure is reported as it was.
TEST(SearchIndexOpen, KeepsASoundIndexWhoseCheckCannotRun) {
    TempFolder tmp;
    // The returned pointer is a temporary and is gone after this statement, so the test keeps no
    // index handle when the lock is taken.
    ASSERT_TRUE(open_index(tmp.path()));
    RawDb holder(tmp / "search.sqlite");
    // In WAL mode BEGIN EXCLUSIVE alone still lets readers in; the exclusive locking mode is what
    // shuts out other connections. The update stays uncommitted and is rolled back later.
    holder.exec(
        "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE index_meta SET revision=7;");

    auto index = SearchIndex::open(tmp.path());
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().code, model::code::database_error);
    EXPECT_EQ(index.error().message, "Не удалось выполнить операцию с локальной базой");
    EXPECT_FALSE(std::filesystem::exists(tmp / "recovery"));

    // Returning to NORMAL mode gives up the lock only at the next access to the file, so the
    // connection is closed as well before the index is opened again.
    holder.exec("ROLLBACK; PRAGMA locking_mode=NORMAL;");
    holder.close();
    auto later = open_index(tmp.path());
    ASSERT_TRUE(later);
    EXPECT_EQ(*later->active_generation(), "initial");
}

// Gives each test a fresh index plus a raw connection to the same file, used to plant rows and
// read tables directly. tmp_ is declared first and so destroyed last, after both users of the
// folder.
class SearchIndexGenerations : public ::testing::Test {
  protected:
    void SetUp() override {
        index_ = open_index(tmp_.path());
        ASSERT_TRUE(index_);
        raw_ = std::make_unique<RawDb>(tmp_ / "search.sqlite");
    }
    // A segment row written directly, with one document of its own.
    void segment(const std::string& generation, const std::string& id, const std::string& version,
                 int headwords_ready, int fts_ready) {
        // The arguments are pasted into the SQL, so they must not contain single quotes. The order
        // of statements matters: the headwords row takes its document's rowid from
        // last_insert_rowid().
        raw_->exec("INSERT INTO segments VALUES('" + generation + "','" + id + "','" + version +
                   "'," + std::to_string(headwords_ready) + "," + std::to_string(fts_ready) +
                   ");INSERT INTO documents(generation_id,dictionary_id,dictionary_version,"
                   "entry_id,headword,sort_form,dictionary_title,snippet) VALUES('" +
                   generation + "','" + id + "','" + version +
                   "','e','H','h','T','');INSERT INTO headwords VALUES(last_insert_rowid(),'h');"
                   "INSERT INTO fulltext(rowid,headwords) VALUES(last_insert_rowid(),'h');");
    }
    std::int64_t revision() { return raw_->integer("SELECT revision FROM index_meta"); }
    std::string states() {
        // Lists the initial generation first and the others by state, so the text is predictable
        // although the other ids are random, as in "initial=inactive <id>=active".
        return raw_->text(
            "SELECT group_concat(generation_id||'='||state,' ') FROM (SELECT * FROM generations "
            "ORDER BY generation_id='initial' DESC, state)");
    }

    TempFolder tmp_;
    std::shared_ptr<SearchIndex> index_;
    std::unique_ptr<RawDb> raw_;
};

TEST_F(SearchIndexGenerations, BeginsABuildingGenerationWithoutARevision) {
    auto id = index_->begin_generation();
    ASSERT_TRUE(id);
    EXPECT_THAT(*id, MatchesRegex("[0-9a-f-]{36}"));
    // The new generation stands beside the active one without replacing it, and revision stays 0
    // until something is activated, collected or removed.
    EXPECT_EQ(states(), "initial=active " + *id + "=building");
    EXPECT_EQ(revision(), 0);
}

TEST_F(SearchIndexGenerations, ActivatesOnlyAGenerationHoldingExactlyTheLibrary) {
    const std::string g = *index_->begin_generation();
    segment(g, "a", "1", 1, 1);
    segment(g, "b", "2", 1, 0);
    // Listed in the opposite order to the inserts, so activation must compare the versions as a
    // set.
    const std::vector<DictionaryVersionKey> both = {{"b", "2"}, {"a", "1"}};
    const std::vector<DictionaryVersionKey> only_a = {{"a", "1"}};
    const std::vector<DictionaryVersionKey> a_and_c = {{"a", "1"}, {"c", "1"}};

    // b is not complete, and c is not there at all.
    for (const auto& list : {both, a_and_c}) {
        // An unfinished version gets the same error as an absent one. With a_and_c, b is
        // unfinished too, but the missing version is what gets reported.
        auto r = index_->activate_generation(g, list);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, model::code::incomplete_index);
        EXPECT_EQ(r.error().message, "Поколение не содержит все версии библиотеки");
    }
    // a matches, but b is still being written in the generation.
    auto r = index_->activate_generation(g, only_a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Поколение содержит незавершённые сегменты");
    // The three refusals above must leave the active generation and the revision as they were.
    EXPECT_EQ(*index_->active_generation(), "initial");
    EXPECT_EQ(revision(), 0);

    raw_->exec("UPDATE segments SET fts_ready=1");
    ASSERT_TRUE(index_->activate_generation(g, both));
    EXPECT_EQ(*index_->active_generation(), g);
    EXPECT_EQ(revision(), 1);
    // Activation only marks the old generation inactive; its rows stay until collection.
    EXPECT_EQ(states(), "initial=inactive " + g + "=active");
}

TEST_F(SearchIndexGenerations, CollectionSparesTheActiveAndThePinnedGenerations) {
    auto none = index_->collect_inactive_generations();
    ASSERT_TRUE(none);
    // A collection that finds nothing to remove does not raise the revision.
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(revision(), 0);

    segment("initial", "a", "1", 1, 1);
    const std::string g = *index_->begin_generation();
    segment(g, "a", "1", 1, 1);
    const std::vector<DictionaryVersionKey> a = {{"a", "1"}};
    ASSERT_TRUE(index_->activate_generation(g, a));
    ASSERT_EQ(revision(), 1);

    auto pin = index_->pin_generation("initial");
    auto second = index_->pin_generation("initial");
    // Pins are counted one by one, so two on the same generation need two releases before it can
    // be collected.
    EXPECT_EQ(index_->pin_count("initial"), 2u);
    EXPECT_EQ(*index_->collect_inactive_generations(), 0u);
    EXPECT_EQ(revision(), 1);
    pin.release();
    EXPECT_EQ(*index_->collect_inactive_generations(), 0u);
    { auto gone = std::move(second); }
    // The second pin was moved into an object that died at once. The count reaches 0 through that
    // one release.
    EXPECT_EQ(index_->pin_count("initial"), 0u);

    EXPECT_EQ(*index_->collect_inactive_generations(), 1u);
    EXPECT_EQ(revision(), 2);
    EXPECT_EQ(states(), g + "=active");
    // Each generation had one document of its own, so the single row left in each table belongs to
    // the active generation.
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM documents WHERE generation_id='initial'"), 0);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM documents"), 1);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM headwords"), 1);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM fulltext"), 1);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM segments"), 1);
}

TEST_F(SearchIndexGenerations, RemovesAVersionFromEveryGenerationAndAlwaysCountsIt) {
    segment("initial", "a", "1", 1, 1);
    segment("initial", "a", "2", 1, 1);
    const std::string g = *index_->begin_generation();
    segment(g, "a", "1", 1, 0);

    // Version 1 of a sits in both generations, and one call removes both copies while raising the
    // revision only once. Of the three segments, version 2 is left.
    ASSERT_TRUE(index_->remove_dictionary_version("a", "1"));
    EXPECT_EQ(revision(), 1);
    EXPECT_EQ(raw_->text("SELECT group_concat(dictionary_version) FROM segments"), "2");
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM documents"), 1);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM headwords"), 1);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM fulltext"), 1);

    // Unlike an empty collection, a removal that matches nothing still raises the revision, here
    // from 1 to 2.
    ASSERT_TRUE(index_->remove_dictionary_version("nothing", "here"));
    EXPECT_EQ(revision(), 2);
}

TEST_F(SearchIndexGenerations, ReadsSegmentStatusOnItsOwnConnection) {
    segment("initial", "a", "1", 1, 0);
    auto status = index_->segment_status("initial", "a", "1");
    ASSERT_TRUE(status);
    ASSERT_TRUE(status->has_value());
    EXPECT_EQ(**status, (SegmentStatus{"initial", "a", "1", true, false}));
    // An unknown segment is a successful read with an empty optional, not an error, hence the two
    // separate checks.
    auto missing = index_->segment_status("initial", "a", "2");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST(IndexedForms, AreCutAtACharacterBoundary) {
    const std::string ascii(2000, 'a');
    EXPECT_EQ(cut_indexed_form(ascii).size(), kIndexedFormMaxBytes);
    // The leading one-byte letter puts the two-byte ones at odd offsets. 1023 is 1 + 511 * 2,
    // while a cut at 1024 would split the 512th ж.
    std::string cyrillic = "a";
    for (int i = 0; i < 700; ++i)
        cyrillic += "ж";  // 1 + 1400 bytes
    EXPECT_EQ(cut_indexed_form(cyrillic).size(), 1023u);
    EXPECT_EQ(cut_indexed_form("short"), "short");
}

}  // namespace
}  // namespace wordmere::search
