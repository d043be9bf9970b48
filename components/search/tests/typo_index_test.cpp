/*
 * Tests how the typo index is built from a search index, repaired and queried. Each test writes
 * headwords through fixture packages, runs a sync to bring search-assist.sqlite in line with the
 * wanted versions, and then either asks for suggestions or inspects the file through a separate
 * raw connection. Two flags on the search index link the halves: one records a failed sync and
 * changes the status that lookups report, the other is set by a failed lookup and makes the next
 * sync test the file for damage.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package_fixture.hpp"
#include "search_test_support.hpp"
#include "wordmere/search/typo.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::search {
namespace {

using records::SearchAssistResult;
using records::TypoStatus;
using storage::testing::TempFolder;
using storage::testing::write_file;
using testing::Article;
using ::testing::ElementsAre;
using testing::FixturePackage;
using ::testing::IsEmpty;
using testing::RawDb;
using ::testing::SizeIs;
using Versions = std::vector<DictionaryVersionKey>;

// Keeps the order the lookup returned, so callers compare ranking as well as content, and checks
// on the way that each suggestion is exactly one edit from the query.
std::vector<std::string> suggested(const SearchAssistResult& r) {
    std::vector<std::string> out;
    for (const auto& s : r.suggestions) {
        EXPECT_EQ(s.distance, 1);
        out.push_back(s.query);
    }
    return out;
}

class TypoIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto index = SearchIndex::open(tmp_.path());
        ASSERT_TRUE(index) << index.error().to_text();
        index_ = *index;
    }
    // A dictionary whose articles have the given headwords, indexed into `generation`.
    void dictionary(const std::string& id, const std::vector<std::string>& words,
                    const std::string& generation = "initial", const std::string& version = "v1") {
        std::vector<Article> articles;
        for (const auto& w : words)
            articles.push_back({w, {}, {}, {}});
        // The folder name holds id, version and generation, so one dictionary can be written again
        // for another generation without reusing its folder. The packages stay in the vector until
        // the test ends.
        packages_.push_back(std::make_unique<FixturePackage>(
            tmp_ / ("pkg-" + id + "-" + version + "-" + generation), id, version, articles));
        auto r =
            index_->write_segment_headwords(packages_.back()->source(), generation, cancel_, {});
        ASSERT_TRUE(r) << r.error().to_text();
    }
    // Uses the fixture's token, which no test cancels; tests of cancellation pass a token of their
    // own.
    Result<void> sync(const Versions& versions) {
        return TypoIndex::sync(*index_, versions, cancel_);
    }
    // `selected` is passed apart from `pairs` because it may be larger: a chosen dictionary
    // without indexed headwords is counted but has no pair.
    SearchAssistResult suggest(const Versions& pairs, std::uint32_t selected,
                               const std::string& query,
                               const std::string& generation = "initial") {
        return TypoIndex::suggest(*index_, generation, pairs, selected, query, cancel_);
    }
    std::filesystem::path file() const { return tmp_ / "search-assist.sqlite"; }
    std::vector<std::string> recovered() const {
        std::vector<std::string> out;
        // The folder is missing until something has been moved aside, and iterating over a missing
        // directory would throw.
        if (!std::filesystem::exists(tmp_ / "recovery")) return out;
        for (const auto& e : std::filesystem::directory_iterator(tmp_ / "recovery")) {
            const auto name = e.path().filename().string();
            if (name.starts_with("search-assist-")) out.push_back(name);
        }
        // Directory order is unspecified. Sorted, a database name comes before the same name with
        // "-shm" and then "-wal" appended, which lets a test address the three by position.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared first and so destroyed last, after the index and the packages that use paths inside
    // it.
    TempFolder tmp_;
    std::shared_ptr<SearchIndex> index_;
    std::vector<std::unique_ptr<FixturePackage>> packages_;
    CancelToken cancel_;
};

TEST_F(TypoIndexTest, BuildsOneSegmentPerReadyVersionFromItsEligibleForms) {
    dictionary("a", {"hello", "Hello", "hello", "cat", "ox", "new york", "ёлка", "z80"});
    dictionary("b", {"world"});
    // Version c was never indexed, so the sync must succeed without making a segment for it.
    const Versions versions = {{"a", "v1"}, {"b", "v1"}, {"c", "v1"}};
    ASSERT_TRUE(sync(versions));
    EXPECT_FALSE(index_->typo_sync_failed().load());

    RawDb raw(file());
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
    // In SQLite, 2 is the incremental mode of auto_vacuum.
    EXPECT_EQ(raw.integer("PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(raw.text("SELECT group_concat(dictionary_id||':'||ready,' ') FROM typo_segments"),
              "a:1 b:1");
    // "Hello" is indexed as "hello"; "ox", "new york" and "z80" break the rules.
    EXPECT_EQ(raw.text("SELECT group_concat(form,' ') FROM (SELECT form FROM typo_words w JOIN "
                       "typo_segments s ON s.id=w.segment_id WHERE s.dictionary_id='a' ORDER BY "
                       "form)"),
              "cat hello ёлка");
    // Word ids follow the documents: the lookup meets the words in the order they were indexed.
    EXPECT_EQ(raw.text("SELECT group_concat(form,' ') FROM (SELECT form FROM typo_words w JOIN "
                       "typo_segments s ON s.id=w.segment_id WHERE s.dictionary_id='a' ORDER BY "
                       "w.id)"),
              "hello cat ёлка");
    // hello 5, cat 4, ёлка 5, world 6 signatures.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_keys"), 20);

    // Nothing to do the second time.
    ASSERT_TRUE(sync(versions));
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_keys"), 20);
}

TEST_F(TypoIndexTest, FollowsANewGenerationAndDropsStaleSegments) {
    dictionary("a", {"hello"});
    dictionary("b", {"world"});
    ASSERT_TRUE(sync({{"a", "v1"}, {"b", "v1"}}));

    const std::string g = *index_->begin_generation();
    // Only headwords of the new generation feed the typo index; the full text is written as well
    // before the generation is activated.
    dictionary("a", {"house"}, g);
    ASSERT_TRUE(index_->write_segment_fulltext(packages_.back()->source(), g, cancel_, {}));
    const Versions only_a = {{"a", "v1"}};
    ASSERT_TRUE(index_->activate_generation(g, only_a));
    // This one sync has two kinds of stale segment to drop: a's from the initial generation, and
    // b's, which is no longer among the versions.
    ASSERT_TRUE(sync(only_a));

    RawDb raw(file());
    EXPECT_EQ(raw.text("SELECT group_concat(generation_id||':'||dictionary_id,' ') FROM "
                       "typo_segments"),
              g + ":a");
    EXPECT_EQ(raw.text("SELECT group_concat(form) FROM typo_words"), "house");
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_keys"), 6);

    // An empty library keeps no segment at all.
    ASSERT_TRUE(sync({}));
    // The file exists by now, so an empty list has to clear its rows; without a file the same call
    // creates none.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_segments"), 0);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_keys"), 0);
}

TEST_F(TypoIndexTest, AnEmptyLibraryCreatesNoFile) {
    ASSERT_TRUE(sync({}));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(TypoIndexTest, ResumesAfterTheLastCommittedBatchWithoutDuplicates) {
    std::vector<std::string> words;
    for (int i = 0; i < 2100; ++i) {
        std::string w;
        // Writes i in base 26, lowest digit first, padded with 'a' to four letters: 0 gives "aaaa"
        // and 27 gives "bbaa". The words are all different, as 2100 is far below 26^4.
        for (int n = i; w.size() < 4 || n > 0; n /= 26)
            w.push_back(static_cast<char>('a' + n % 26));
        words.push_back(w);
    }
    dictionary("a", words);
    const Versions versions = {{"a", "v1"}};
    ASSERT_TRUE(sync(versions));
    RawDb raw(file());
    const auto keys = raw.integer("SELECT count(*) FROM typo_keys");
    const auto forms = raw.integer("SELECT count(*) FROM typo_words");

    // The state a cancelled pass leaves: the first batch committed, the rest rolled back.
    RawDb search(tmp_ / "search.sqlite");
    // The inner query is needed because a LIMIT beside max() would apply after the aggregate and
    // return the highest id of the whole table.
    const auto last =
        search.integer("SELECT max(id) FROM (SELECT id FROM documents ORDER BY id LIMIT 1024)");
    raw.exec("UPDATE typo_segments SET ready=0,last_document=" + std::to_string(last));
    // Attaching the search index lets the deletes below decide by document id which forms the
    // first batch had reached.
    raw.exec("ATTACH '" + (tmp_ / "search.sqlite").string() + "' AS idx");
    // Keys go before words, since this statement finds them through rows of typo_words that the
    // next one removes.
    raw.exec(
        "DELETE FROM typo_keys WHERE word_id IN (SELECT w.id FROM typo_words w WHERE NOT EXISTS "
        "(SELECT 1 FROM idx.headwords h WHERE h.form=w.form AND h.doc_id<=" +
        std::to_string(last) + "))");
    raw.exec(
        "DELETE FROM typo_words WHERE NOT EXISTS (SELECT 1 FROM idx.headwords h WHERE "
        "h.form=typo_words.form AND h.doc_id<=" +
        std::to_string(last) + ")");
    raw.exec("DETACH idx");
    // Proves that the setup removed words; otherwise the equal counts at the end would hold
    // without any resumed work.
    ASSERT_LT(raw.integer("SELECT count(*) FROM typo_words"), forms);

    ASSERT_TRUE(sync(versions));
    EXPECT_EQ(raw.integer("SELECT ready FROM typo_segments"), 1);
    // Equal totals rule out both losses and duplicates: a lost word would lower them and one added
    // twice would raise them.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_words"), forms);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_keys"), keys);
}

TEST_F(TypoIndexTest, ACancelledSyncIsNoFailure) {
    dictionary("a", {"hello"});
    CancelToken token;
    token.cancel();
    auto r = TypoIndex::sync(*index_, Versions{{"a", "v1"}}, token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, model::code::cancelled);
    // The flag must stay clear because it makes lookups without a ready segment report unavailable
    // instead of building.
    EXPECT_FALSE(index_->typo_sync_failed().load());
}

TEST_F(TypoIndexTest, ReplacesAFileOfAnotherVersionSilently) {
    dictionary("a", {"hello"});
    // One version below and one above the current 2, so both older and newer files are replaced.
    for (const int version : {1, 3}) {
        std::filesystem::remove(file());
        {
            // The inner scope closes this connection before the sync has to move the file.
            RawDb old(file());
            old.exec("CREATE TABLE t(x); PRAGMA user_version=" + std::to_string(version));
        }
        ASSERT_TRUE(sync({{"a", "v1"}})) << version;
        RawDb raw(file());
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
        EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_words"), 1);
    }
    // One file per round: the old database is set aside rather than deleted.
    EXPECT_THAT(recovered(), SizeIs(2));
}

TEST_F(TypoIndexTest, MovesADamagedFileAsideAndRebuildsItInOneSync) {
    dictionary("a", {"hello"});
    write_file(file(), std::string(4096, 'x'));
    write_file(tmp_ / "search-assist.sqlite-wal", "garbage");
    ASSERT_TRUE(sync({{"a", "v1"}}));
    const auto moved = recovered();
    // SQLite has made a -shm beside the -wal while it looked at the file; all three go together.
    ASSERT_THAT(moved, SizeIs(3));
    EXPECT_EQ(moved[0].size(), std::string("search-assist-").size() + 36 + 7);
    EXPECT_EQ(moved[1], moved[0] + "-shm");
    EXPECT_EQ(moved[2], moved[0] + "-wal");
    RawDb raw(file());
    EXPECT_EQ(raw.integer("SELECT count(*) FROM typo_words"), 1);
    EXPECT_TRUE(TypoIndex::is_damaged(tmp_ / "recovery" / moved[0]));
    EXPECT_FALSE(TypoIndex::is_damaged(file()));
    EXPECT_FALSE(TypoIndex::is_damaged(tmp_ / "missing.sqlite"));
}

TEST_F(TypoIndexTest, AFailedLookupAsksTheNextSyncForADamageTest) {
    dictionary("a", {"hello"});
    const Versions a = {{"a", "v1"}};
    ASSERT_TRUE(sync(a));
    // A sound file passes the test and stays.
    index_->typo_check_requested().store(true);
    ASSERT_TRUE(sync(a));
    EXPECT_FALSE(index_->typo_check_requested().load());
    EXPECT_THAT(recovered(), IsEmpty());

    write_file(file(), std::string(4096, 'x'));
    // A leftover write-ahead log could still supply valid pages and hide the damage, so both side
    // files go too.
    std::filesystem::remove(tmp_ / "search-assist.sqlite-wal");
    std::filesystem::remove(tmp_ / "search-assist.sqlite-shm");
    auto failed = suggest(a, 1, "helo");
    EXPECT_EQ(failed, (SearchAssistResult{{}, TypoStatus::unavailable, false}));
    EXPECT_TRUE(index_->typo_check_requested().load());

    // The file is still damaged here, yet a cancelled lookup must not ask for a damage test: its
    // failure says nothing about the file.
    index_->typo_check_requested().store(false);
    CancelToken cancelled;
    cancelled.cancel();
    auto r = TypoIndex::suggest(*index_, "initial", a, 1, "helo", cancelled);
    EXPECT_EQ(r.typo_status, TypoStatus::unavailable);
    EXPECT_FALSE(index_->typo_check_requested().load());
}

TEST_F(TypoIndexTest, SuggestsFormsOneEditAway) {
    dictionary("a", {"receive", "hello", "hell", "help", "hellps", "jellp", "hellp"});
    dictionary("b", {"hello", "дома"});
    const Versions both = {{"a", "v1"}, {"b", "v1"}};
    ASSERT_TRUE(sync(both));
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // The order of each list matters. A swap of neighbours counts as one edit (recieve), and
    // hello, present in both dictionaries, is suggested once. Five forms are one edit from hellp:
    // hellps, hello, hell, help and jellp. Only three are returned, and that cut does not set
    // `limited`.
    const std::vector<Case> cases = {
        {"recieve", {"receive"}},
        {"helo", {"hell", "help", "hello"}},
        {"hhello", {"hello"}},
        // hellp itself is indexed (distance 0) and never suggested.
        {"hellp", {"hellps", "hello", "hell"}},
        {"домы", {"дома"}},
        {"zzzz", {}},
    };
    for (const auto& c : cases) {
        const auto r = suggest(both, 2, c.query);
        EXPECT_EQ(r.typo_status, TypoStatus::ready) << c.query;
        EXPECT_FALSE(r.limited) << c.query;
        EXPECT_EQ(suggested(r), c.expected) << c.query;
    }
}

TEST_F(TypoIndexTest, ReportsTheStateOfTheChosenSegments) {
    dictionary("a", {"hello"});
    dictionary("b", {"help"});
    const Versions a = {{"a", "v1"}};
    const Versions ab = {{"a", "v1"}, {"b", "v1"}};
    const Versions abc = {{"a", "v1"}, {"b", "v1"}, {"c", "v1"}};

    // With nothing selected there is nothing to wait for, so the status is ready even though no
    // file exists.
    EXPECT_EQ(suggest(ab, 0, "helo").typo_status, TypoStatus::ready);
    EXPECT_EQ(suggest({}, 2, "helo").typo_status, TypoStatus::building);
    EXPECT_EQ(suggest(ab, 2, "helo").typo_status, TypoStatus::building);  // no file yet

    ASSERT_TRUE(sync(ab));
    // c has no headwords indexed, so it is not among the pairs, only counted as selected.
    auto partial = suggest(ab, 3, "helo");
    // Two of the three selected dictionaries have ready segments, and their suggestions are still
    // returned.
    EXPECT_EQ(partial.typo_status, TypoStatus::partial);
    EXPECT_THAT(suggested(partial), ElementsAre("help", "hello"));
    EXPECT_EQ(suggest(ab, 2, "helo").typo_status, TypoStatus::ready);
    EXPECT_EQ(suggest(abc, 3, "helo", "other-generation").typo_status, TypoStatus::building);

    index_->typo_sync_failed().store(true);
    // The failed sync turns building into unavailable only where segments are missing; the next
    // check shows that complete segments still answer as ready.
    EXPECT_EQ(suggest(abc, 3, "helo", "other-generation").typo_status, TypoStatus::unavailable);
    EXPECT_EQ(suggest(ab, 2, "helo").typo_status, TypoStatus::ready);
    index_->typo_sync_failed().store(false);

    for (const int version : {1, 3}) {
        RawDb raw(file());
        raw.exec("PRAGMA user_version=" + std::to_string(version));
        EXPECT_EQ(suggest(a, 1, "helo"), (SearchAssistResult{{}, TypoStatus::unavailable, false}));
        // A file of another version is not treated as damaged, so the lookup gives up without
        // asking for a test.
        EXPECT_FALSE(index_->typo_check_requested().load());
    }
}

// Lookups read committed batches while the synchronisation writes; none of them fails the search.
TEST_F(TypoIndexTest, LooksUpWhileASyncWrites) {
    std::vector<std::string> words = {"hello"};
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        // These words all end in "aa", since 3000 is below 26^3 and the rest is padding. None is
        // therefore one edit from "helo", and hello remains the only possible suggestion.
        for (int n = i; w.size() < 5 || n > 0; n /= 26)
            w.push_back(static_cast<char>('a' + n % 26));
        words.push_back(w);
    }
    dictionary("a", words);
    const Versions a = {{"a", "v1"}};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // An ASSERT here would return from the lambda before `done` is set, and the loop below
        // would never end.
        EXPECT_TRUE(sync(a));
        done = true;
    });
    int lookups = 0;
    // The second condition guarantees one lookup even when the writer finishes first.
    while (!done || lookups == 0) {
        // Passes a fresh token rather than the fixture's, which the writer thread is using. The
        // status is not checked, as it depends on how far the sync has come.
        const auto r = TypoIndex::suggest(*index_, "initial", a, 1, "helo", CancelToken());
        EXPECT_THAT(r.suggestions, SizeIs(::testing::Le(3u)));
        ++lookups;
    }
    writer.join();
    index_->typo_check_requested().store(false);
    EXPECT_THAT(suggested(suggest(a, 1, "helo")), ElementsAre("hello"));
}

TEST_F(TypoIndexTest, StopsAtTheRowsOfOneProbe) {
    // Seventy five-letter words that all have "abcd" among their signatures.
    std::vector<std::string> words;
    for (char c = 'a'; c <= 'z' && words.size() < 70; ++c) {
        for (std::size_t at = 0; at <= 4 && words.size() < 70; ++at) {
            std::string w = "abcd";
            w.insert(at, 1, c);
            // Inserting a letter beside its equal gives the same word twice: 'a' at 0 and at 1
            // both make "aabcd". So a to d add four words each and later letters five, which
            // reaches 70 during 'o'.
            if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
        }
    }
    dictionary("a", words);
    const Versions a = {{"a", "v1"}};
    ASSERT_TRUE(sync(a));
    const auto r = suggest(a, 1, "abcd");
    // All seventy words are one insertion away from the query, more than one probe reads, so the
    // result is marked as cut short but still holds a full three suggestions.
    EXPECT_TRUE(r.limited);
    EXPECT_THAT(r.suggestions, SizeIs(3));
}

}  // namespace
}  // namespace wordmere::search
