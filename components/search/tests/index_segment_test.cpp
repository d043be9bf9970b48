/*
 * Drives a SearchIndex in a temporary folder through the two phases of writing a dictionary
 * segment, headwords first and full text second, and checks what reached the database. The phases
 * run through the index, while the checks query search.sqlite through a raw connection, so the
 * assertions rest on stored rows and not only on returned statuses. Progress callbacks double as
 * probes: tests use them to record commits, to fail a phase midway, to cancel it or to count rows
 * between batches. The cases cover batch boundaries, restart after failure, document ids, stored
 * forms and the length limit of snippets.
 */
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package_fixture.hpp"
#include "search_test_support.hpp"
#include "wordmere/base/stream_safe.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::search {
namespace {

using model::ZoneKind;
using storage::testing::TempFolder;
using testing::Article;
using ::testing::ElementsAre;
using testing::FixturePackage;
using ::testing::IsEmpty;
using testing::numbered_articles;
using testing::RawDb;
using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// GoogleTest builds a new fixture object for each test, so no rows or revisions carry over between
// tests. Members are destroyed in reverse order of declaration, which lets the raw connection and
// this handle on the index go before the folder that holds their files.
class SegmentIndexing : public ::testing::Test {
  protected:
    // The index is opened before the raw connection because the queries below rely on the tables
    // it sets up. A failed ASSERT here also keeps the test body from running, so the bodies use
    // index_ and raw_ without null checks.
    void SetUp() override {
        auto index = SearchIndex::open(tmp_ / "index");
        ASSERT_TRUE(index) << index.error().to_text();
        index_ = *index;
        raw_ = std::make_unique<RawDb>(tmp_ / "index" / "search.sqlite");
    }
    // The id serves both as the dictionary id and as part of the folder name, so two packages in
    // one test need different ids. The version is "v1" for all of them.
    std::unique_ptr<FixturePackage> package(const std::vector<Article>& articles,
                                            const std::string& id = "dict") {
        return std::make_unique<FixturePackage>(tmp_ / ("pkg-" + id), id, "v1", articles);
    }
    // The callback keeps a reference to the caller's vector, which must outlive the phase. It
    // returns success each time, so recording never stops the write.
    SegmentProgress recorder(Reports& out) {
        return [&out](std::uint64_t done, std::uint64_t expected) -> Result<void> {
            out.emplace_back(done, expected);
            return {};
        };
    }
    // Tests read this as a commit counter: it grows by one with each committed batch, so 600
    // articles take it from 0 to 3 in the headword phase and to 6 after full text.
    std::int64_t revision() { return raw_->integer("SELECT revision FROM index_meta"); }
    // The table name is pasted into the SQL as it stands, so pass only a plain table name; the
    // tests use literals.
    std::int64_t count(const std::string& table) {
        return raw_->integer("SELECT count(*) FROM " + table);
    }

    TempFolder tmp_;
    std::shared_ptr<SearchIndex> index_;
    std::unique_ptr<RawDb> raw_;
    // Stays uncancelled in every test; those that need a cancelled phase make a token of their
    // own.
    CancelToken cancel_;
};

// 600 articles make two full batches and a remainder: 256, then 512, then 600 with the closing 88.
TEST_F(SegmentIndexing, WritesBothPhasesInBatchesAndCountsEveryCommit) {
    auto pkg = package(numbered_articles(600));
    Reports reports;
    auto headwords =
        index_->write_segment_headwords(pkg->source(), "initial", cancel_, recorder(reports));
    ASSERT_TRUE(headwords) << headwords.error().to_text();
    EXPECT_EQ(*headwords, (SegmentStatus{"initial", "dict", "v1", true, false}));
    EXPECT_THAT(reports,
                ElementsAre(std::pair(256u, 600u), std::pair(512u, 600u), std::pair(600u, 600u)));
    // One revision for each of the three reports, which ties the callback to commits and not to
    // articles.
    EXPECT_EQ(revision(), 3);
    EXPECT_EQ(count("documents"), 600);
    EXPECT_EQ(count("headwords"), 600);
    // The first phase must leave the full-text table alone; only the second fills it.
    EXPECT_EQ(count("fulltext"), 0);

    reports.clear();
    auto fulltext =
        index_->write_segment_fulltext(pkg->source(), "initial", cancel_, recorder(reports));
    ASSERT_TRUE(fulltext) << fulltext.error().to_text();
    EXPECT_TRUE(fulltext->fts_ready);
    EXPECT_EQ(reports.size(), 3u);
    // The counter runs on across phases: three commits for the headwords plus three for the full
    // text.
    EXPECT_EQ(revision(), 6);
    EXPECT_EQ(count("fulltext"), 600);
    // The join works because a full-text row uses its document's id as rowid. Finding word599 on
    // e599 shows that the short last batch was written and linked correctly.
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM fulltext JOIN documents d ON d.id=fulltext.rowid "
                            "WHERE fulltext MATCH 'word599' AND d.entry_id='e599'"),
              1);

    // A finished phase is not written again.
    reports.clear();
    // The recorder is passed again so that any repeated commit would show up: both the empty
    // report list and the unchanged revision must hold.
    auto again =
        index_->write_segment_headwords(pkg->source(), "initial", cancel_, recorder(reports));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (SegmentStatus{"initial", "dict", "v1", true, true}));
    ASSERT_TRUE(
        index_->write_segment_fulltext(pkg->source(), "initial", cancel_, recorder(reports)));
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_EQ(revision(), 6);
}

TEST_F(SegmentIndexing, AFullLastBatchReportsTwiceAndCommitsOnceMore) {
    // Exactly one full batch is the edge case. It is committed on reaching 256, and the phase
    // still needs its closing commit, which has no more articles to count and so reports 256 of
    // 256 again.
    auto pkg = package(numbered_articles(256));
    Reports reports;
    ASSERT_TRUE(
        index_->write_segment_headwords(pkg->source(), "initial", cancel_, recorder(reports)));
    EXPECT_THAT(reports, ElementsAre(std::pair(256u, 256u), std::pair(256u, 256u)));
    EXPECT_EQ(revision(), 2);
}

// The order of phases is enforced by an error and not by running the missing phase, since
// full-text rows need the documents that the headword phase creates.
TEST_F(SegmentIndexing, FullTextWaitsForTheHeadwords) {
    auto pkg = package(numbered_articles(3));
    auto r = index_->write_segment_fulltext(pkg->source(), "initial", cancel_, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, model::code::headwords_not_ready);
    EXPECT_EQ(r.error().message, "Сначала требуется индекс заголовков");
}

// The callback runs after its batch is committed, so an error returned at 512 stops the phase but
// cannot undo that batch: 512 documents stay, while the segment is not marked ready.
TEST_F(SegmentIndexing, AFailedPhaseKeepsItsBatchesAndTheNextCallStartsOver) {
    auto pkg = package(numbered_articles(600));
    auto failing = [](std::uint64_t done, std::uint64_t) -> Result<void> {
        if (done == 512) return model::fail("sink_failed", "x");
        return {};
    };
    auto r = index_->write_segment_headwords(pkg->source(), "initial", cancel_, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "sink_failed");
    EXPECT_EQ(count("documents"), 512);
    // Forms go in with the phase's last commit only.
    EXPECT_EQ(count("headwords"), 0);
    EXPECT_EQ(raw_->integer("SELECT headwords_ready FROM segments"), 0);

    // The retry begins from the first article and replaces what was left. If it appended to the
    // leftover 512, the count would be 1112 and not 600.
    ASSERT_TRUE(index_->write_segment_headwords(pkg->source(), "initial", cancel_, {}));
    EXPECT_EQ(count("documents"), 600);
    EXPECT_EQ(count("headwords"), 600);
    EXPECT_EQ(raw_->integer("SELECT headwords_ready FROM segments"), 1);
}

// Full-text rows wait and go into the full-text table 64 batches at a time and with the phase's
// last commit; a phase that fails before then leaves none of its waiting rows behind.
TEST_F(SegmentIndexing, FullTextRowsGoInSixtyFourBatchesAtATime) {
    // 600 articles fill only three batches, far below the 64 needed for a move, so their rows stay
    // waiting until the closing commit. That is why the failure at 512 leaves the table empty even
    // though two batches were reported.
    auto small = package(numbered_articles(600), "small");
    ASSERT_TRUE(index_->write_segment_headwords(small->source(), "initial", cancel_, {}));
    auto failing = [](std::uint64_t done, std::uint64_t) -> Result<void> {
        if (done == 512) return model::fail("sink_failed", "x");
        return {};
    };
    auto r = index_->write_segment_fulltext(small->source(), "initial", cancel_, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "sink_failed");
    EXPECT_EQ(count("fulltext"), 0);
    EXPECT_EQ(raw_->integer("SELECT fts_ready FROM segments"), 0);
    ASSERT_TRUE(index_->write_segment_fulltext(small->source(), "initial", cancel_, {}));
    EXPECT_EQ(count("fulltext"), 600);

    // With batches of 256 this is 16384. Ten articles more leave a remainder that only the closing
    // commit can move.
    constexpr std::uint64_t kMoved = 64 * kSegmentBatch;
    auto large = package(numbered_articles(kMoved + 10), "large");
    ASSERT_TRUE(index_->write_segment_headwords(large->source(), "initial", cancel_, {}));
    std::vector<std::int64_t> seen;
    auto watch = [&](std::uint64_t done, std::uint64_t) -> Result<void> {
        // Samples the table just after the first batch and just after the 64th. The first sample
        // must still be the 600 rows of the small package; the second must have jumped by all
        // 16384 at once.
        if (done == kSegmentBatch || done == kMoved) seen.push_back(count("fulltext"));
        return {};
    };
    ASSERT_TRUE(index_->write_segment_fulltext(large->source(), "initial", cancel_, watch));
    EXPECT_THAT(seen, ElementsAre(600, 600 + static_cast<std::int64_t>(kMoved)));
    EXPECT_EQ(count("fulltext"), 600 + static_cast<std::int64_t>(kMoved) + 10);
    // Articles are numbered from zero, so word16393 belongs to the last of the 16394 and sits
    // among the ten rows moved at the end.
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM fulltext WHERE fulltext MATCH 'word16393'"), 1);
}

// Documents are found a run of articles at a time: each full-text row lands on its own article's
// document, and an article without one fails the phase wherever it stands in the run.
TEST_F(SegmentIndexing, EveryFullTextRowLandsOnItsOwnArticlesDocument) {
    auto pkg = package(numbered_articles(300));
    ASSERT_TRUE(index_->write_segment_headwords(pkg->source(), "initial", cancel_, {}));
    ASSERT_TRUE(index_->write_segment_fulltext(pkg->source(), "initial", cancel_, {}));
    EXPECT_EQ(count("fulltext"), 300);
    // Each article's text carries its own number: for entry e155, substr from position 2 gives
    // 155, so the definition must read "text 155". A row attached to a neighbour's document would
    // drop out of the count.
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM fulltext f JOIN documents d ON d.id=f.rowid "
                            "WHERE f.headwords=d.headword AND f.definition='text '||substr("
                            "d.entry_id,2)"),
              300);

    // Identifier order: "e0" opens the first run, "e155" sits inside one, "e99" ends the last.
    for (const std::string missing : {"e0", "e155", "e99"}) {
        SCOPED_TRACE(missing);
        // Every round uses a dictionary of its own, so an earlier round's damage cannot cause the
        // failure being tested.
        auto other = package(numbered_articles(300), "d" + missing);
        ASSERT_TRUE(index_->write_segment_headwords(other->source(), "initial", cancel_, {}));
        raw_->exec("PRAGMA foreign_keys=ON;DELETE FROM documents WHERE dictionary_id='d" + missing +
                   "' AND entry_id='" + missing + "'");
        auto r = index_->write_segment_fulltext(other->source(), "initial", cancel_, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, model::code::database_error);
        EXPECT_EQ(
            raw_->integer("SELECT fts_ready FROM segments WHERE dictionary_id='d" + missing + "'"),
            0);
    }
    // Still only the rows of the first package: none of the three failed phases left any behind,
    // not even the rows of articles handled before the gap.
    EXPECT_EQ(count("fulltext"), 300);
}

// A headword and a definition of combining marks out of canonical order, at n and at 2n: every
// form the index writes went through the bounded normalisation (a joiner after each thirty
// marks, so the form stays as it is when made stream-safe), and the full text keeps its size.
TEST_F(SegmentIndexing, MarksOutOfOrderAreNormalisedThirtyAtATime) {
    // The second size doubles the first, so a cost that grows with the square of the run would
    // stand out. 20000 pairs give 40000 marks in one unbroken run after a single letter.
    for (const std::size_t pairs : {20000u, 40000u}) {
        SCOPED_TRACE(pairs);
        std::string text = "a";
        // Each pass adds U+0301 and then U+0316, four bytes. Their combining classes are 230 and
        // 220, so every pair stands in the wrong order and normalisation has real sorting to do.
        for (std::size_t i = 0; i < pairs; ++i)
            text += "\xCC\x81\xCC\x96";
        const std::string id = "marks" + std::to_string(pairs);
        auto pkg = package({Article{text, {}, {{ZoneKind::definition, text}}, ""}}, id);
        ASSERT_TRUE(index_->write_segment_headwords(pkg->source(), "initial", cancel_, {}));
        ASSERT_TRUE(index_->write_segment_fulltext(pkg->source(), "initial", cancel_, {}));
        // Both sizes are written to the same index, so each query is narrowed to the dictionary of
        // the current round.
        const std::string of_doc = " FROM documents d WHERE d.dictionary_id='" + id + "'";
        const std::string form = model::normalize_search_form(text);
        std::vector<std::string> written{
            raw_->text("SELECT sort_form" + of_doc),
            raw_->text("SELECT h.form FROM headwords h JOIN documents d ON d.id=h.doc_id"
                       " WHERE d.dictionary_id='" +
                       id + "'"),
            raw_->text("SELECT f.definition FROM fulltext f JOIN documents d ON d.id=f.rowid"
                       " WHERE d.dictionary_id='" +
                       id + "'")};
        // The sort form and the headword form are both cut to the indexed length, while the
        // full-text definition is compared with the whole normalised form.
        EXPECT_EQ(written[0], std::string(cut_indexed_form(form)));
        EXPECT_EQ(written[1], written[0]);
        EXPECT_EQ(written[2], form);
        // The loop takes each string by non-const reference because make_stream_safe works on it
        // in place; false means that it found nothing to change.
        for (auto& w : written)
            EXPECT_FALSE(base::make_stream_safe(w));
        // One joiner (two bytes) for every thirty marks (sixty bytes).
        EXPECT_LE(form.size(), text.size() + text.size() / 30);
    }
}

// Documents go in many to a statement with their ids given: each gets the id SQLite would have
// chosen (one above the largest), its forms land on it, and near the end of the id range SQLite
// chooses the ids itself.
TEST_F(SegmentIndexing, EveryHeadwordFormLandsOnItsOwnArticlesDocument) {
    // Zero, one or two more forms an article (one of them equal to the first once normalised), so
    // that the forms of a run never fill its statements evenly.
    auto articles = [](const std::string& stem, std::size_t n) {
        std::vector<Article> out;
        for (std::size_t i = 0; i < n; ++i) {
            // The remainder of i by 3 sets the number of forms. Article 3 has only word3; article
            // 4 has word4 and alt4; article 5 has word5, alt5 and WORD5, where the last normalises
            // to word5 and adds no row. Stored forms per article are thus 1, 2 and 2.
            const std::string number = std::to_string(i);
            std::vector<std::string> headwords = {stem + number};
            if (i % 3 != 0) headwords.push_back("alt" + number);
            if (i % 3 == 2) headwords.push_back("WORD" + number);
            out.push_back({stem + number, headwords, {}, {}});
        }
        return out;
    };
    // Every form of a document carries its article's number, which its entry id carries too.
    auto misplaced = [&](const std::string& dictionary) {
        // Counts forms attached to the wrong document. Stripping the letters from alt7 leaves 7,
        // and dropping the first character of e7 leaves 7 too, so a correct row is not counted and
        // the expected result is 0.
        return raw_->integer(
            "SELECT count(*) FROM headwords h JOIN documents d ON d.id=h.doc_id WHERE "
            "d.dictionary_id='" +
            dictionary +
            "' AND CAST(ltrim(h.form,'abcdefghijklmnopqrstuvwxyz') AS INTEGER)<>"
            "CAST(substr(d.entry_id,2) AS INTEGER)");
    };
    auto a = package(articles("word", 300), "a");
    auto b = package(articles("word", 150), "b");
    ASSERT_TRUE(index_->write_segment_headwords(a->source(), "initial", cancel_, {}));
    ASSERT_TRUE(index_->write_segment_headwords(b->source(), "initial", cancel_, {}));
    // The first write gives a the ids 1 to 300 and b 301 to 450. Removing a leaves 450 as the
    // largest id, so writing it again must continue from 451 and not fill the freed range.
    ASSERT_TRUE(index_->remove_dictionary_version("a", "v1"));
    ASSERT_TRUE(index_->write_segment_headwords(a->source(), "initial", cancel_, {}));
    EXPECT_EQ(raw_->text("SELECT min(id)||'-'||max(id)||'/'||count(*) FROM documents WHERE "
                         "dictionary_id='b'"),
              "301-450/150");
    EXPECT_EQ(raw_->text("SELECT min(id)||'-'||max(id)||'/'||count(*) FROM documents WHERE "
                         "dictionary_id='a'"),
              "451-750/300");
    // Of 300 articles, 100 have one stored form and 200 have two: 100 + 400 = 500.
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM headwords h JOIN documents d ON d.id=h.doc_id "
                            "WHERE d.dictionary_id='a'"),
              500);
    EXPECT_EQ(misplaced("a"), 0);
    EXPECT_EQ(misplaced("b"), 0);

    // Takes the largest 64-bit id, so "one above the largest" no longer exists. SQLite then picks
    // unused ids by itself, which is why the checks for c look at counts and placement but not at
    // an id range.
    raw_->exec(
        "INSERT INTO documents(id,generation_id,dictionary_id,dictionary_version,entry_id,"
        "headword,sort_form,dictionary_title,snippet) VALUES(9223372036854775807,'initial','z',"
        "'v1','e0','x','x','','')");
    auto c = package(articles("word", 100), "c");
    ASSERT_TRUE(index_->write_segment_headwords(c->source(), "initial", cancel_, {}));
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM documents WHERE dictionary_id='c'"), 100);
    // Of the numbers 0 to 99, 34 divide by three and give one form; the other 66 give two: 34 +
    // 132 = 166.
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM headwords h JOIN documents d ON d.id=h.doc_id "
                            "WHERE d.dictionary_id='c'"),
              166);
    EXPECT_EQ(misplaced("c"), 0);
}

TEST_F(SegmentIndexing, CancellingDuringTheScanLeavesTheCommittedBatches) {
    auto pkg = package(numbered_articles(600));
    CancelToken token;
    // Cancels the token but returns success, so the phase can stop only by looking at the token
    // itself. The batch that triggered the callback is already committed and counts as revision 1.
    auto cancel_at_first_batch = [&](std::uint64_t, std::uint64_t) -> Result<void> {
        token.cancel();
        return {};
    };
    auto r =
        index_->write_segment_headwords(pkg->source(), "initial", token, cancel_at_first_batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, model::code::cancelled);
    EXPECT_EQ(count("documents"), 256);
    EXPECT_EQ(raw_->integer("SELECT headwords_ready FROM segments"), 0);
    EXPECT_EQ(revision(), 1);

    // A cancelled phase can be run again with a live token, and it ends with 600 documents and no
    // duplicates of the first 256.
    auto again = index_->write_segment_headwords(pkg->source(), "initial", cancel_, {});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->headwords_ready);
    EXPECT_EQ(count("documents"), 600);

    // The headwords are ready by now, so the cancelled token is the only reason for this phase to
    // be refused.
    CancelToken already;
    already.cancel();
    auto refused = index_->write_segment_fulltext(pkg->source(), "initial", already, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, model::code::cancelled);
}

TEST_F(SegmentIndexing, RefusesAPackageThatDoesNotHoldItsManifestCount) {
    auto pkg = package(numbered_articles(300));
    // Claims one article more than the package holds. The shortfall shows only when the scan ends,
    // so the first 256 documents are already committed, while the last 44 and the ready mark never
    // are.
    pkg->source().entries = 301;
    auto r = index_->write_segment_headwords(pkg->source(), "initial", cancel_, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, model::code::entry_count_mismatch);
    EXPECT_EQ(r.error().message, "Не совпало число статей при индексации");
    EXPECT_EQ(raw_->integer("SELECT headwords_ready FROM segments"), 0);
    EXPECT_EQ(count("documents"), 256);
}

TEST_F(SegmentIndexing, RefusesUnreadableArticlesAndUnknownGenerations) {
    auto pkg = package(numbered_articles(3));
    RawDb content(pkg->path());
    // Replaces the stored JSON of one article with an object that lacks its expected content,
    // leaving the row itself in place. The phase must refuse the whole package and not skip the
    // article.
    content.exec("UPDATE entries SET data='{\"source_id\":1}' WHERE entry_id='e1'");
    auto r = index_->write_segment_headwords(pkg->source(), "initial", cancel_, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, model::code::invalid_data);
    EXPECT_EQ(r.error().message, "Некорректные данные пакета или API");

    // A separate, undamaged package makes sure that the error comes from the generation name
    // alone.
    auto other = package(numbered_articles(3), "other");
    auto missing =
        index_->write_segment_headwords(other->source(), "no-such-generation", cancel_, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, model::code::database_error);
}

TEST_F(SegmentIndexing, WritesFormsFullTextAndSnippetOfAnArticle) {
    // Longer than the 1024 characters kept for an indexed form, to show the cut in both places
    // where forms are stored.
    const std::string long_word(1500, 'q');
    auto pkg = package({
        {"Дом",
         {"Дом", "ДОМ", "дома"},
         {{ZoneKind::definition, "two  words"}, {ZoneKind::comment, "c"}},
         {}},
        {long_word, {}, {}, {}},
    });
    ASSERT_TRUE(index_->write_segment_headwords(pkg->source(), "initial", cancel_, {}));
    ASSERT_TRUE(index_->write_segment_fulltext(pkg->source(), "initial", cancel_, {}));

    // Дом and ДОМ share the form дом, so three headwords leave two rows.
    EXPECT_EQ(raw_->text("SELECT group_concat(form,'|') FROM (SELECT h.form FROM headwords h JOIN "
                         "documents d ON d.id=h.doc_id WHERE d.entry_id='e0' ORDER BY h.form)"),
              "дом|дома");
    // The snippet keeps the source text as written, with its double space, and puts one space
    // after each zone, the last included.
    EXPECT_EQ(
        raw_->text("SELECT headword||'|'||sort_form||'|'||dictionary_title||'|'||snippet FROM "
                   "documents WHERE entry_id='e0'"),
        "Дом|дом|Fixture|two  words c ");
    // Unlike the headwords table, the full-text column keeps the repeated дом. Runs of spaces
    // shrink to one here, and the comment zone goes to the last column, with translation left
    // empty.
    EXPECT_EQ(raw_->text("SELECT headwords||'|'||definition||'|'||translation||'|'||other FROM "
                         "fulltext JOIN documents d ON d.id=fulltext.rowid WHERE d.entry_id='e0'"),
              "дом дом дома|two words||c");
    EXPECT_EQ(raw_->integer("SELECT length(sort_form) FROM documents WHERE entry_id='e1'"), 1024);
    EXPECT_EQ(raw_->integer("SELECT length(h.form) FROM headwords h JOIN documents d ON "
                            "d.id=h.doc_id WHERE d.entry_id='e1'"),
              1024);
}

// Covers the overload that takes an opened PackageReader, on a package made by the real writer and
// not by the hand-built fixture.
TEST_F(SegmentIndexing, IndexesAPackageWrittenByThePackageWriter) {
    std::vector<model::ImportedEntry> entries;
    for (int i = 0; i < 300; ++i) {
        entries.push_back(
            storage::testing::sample_entry("s" + std::to_string(i), "Слово" + std::to_string(i)));
    }
    const auto finished = storage::testing::write_package(tmp_ / "staging", entries, {}, "ru", "7");
    auto reader = storage::PackageReader::open(finished.path);
    ASSERT_TRUE(reader) << reader.error().to_text();
    ASSERT_TRUE(index_->write_segment_headwords(*reader, "initial", cancel_, {}));
    auto status = index_->write_segment_fulltext(*reader, "initial", cancel_, {});
    ASSERT_TRUE(status) << status.error().to_text();
    EXPECT_EQ(*status, (SegmentStatus{"initial", "ru", "7", true, true}));
    EXPECT_EQ(count("documents"), 300);
    EXPECT_EQ(raw_->text("SELECT dictionary_title FROM documents LIMIT 1"),
              finished.manifest.package.metadata.title);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM headwords WHERE form='слово299'"), 1);
    // Each sample entry has this word in its text, so one match per article shows that all bodies
    // were indexed.
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM fulltext WHERE fulltext MATCH 'about'"), 300);
}

// The limit counts characters and not bytes: 300 letters ж are cut to 240, which take 480 bytes in
// UTF-8, so no letter is split.
TEST(Snippets, KeepTheFirst240CharactersOfTheZones) {
    const std::vector<std::string_view> none;
    EXPECT_EQ(build_snippet(none), "");
    const std::vector<std::string_view> two = {"a  b", "c"};
    EXPECT_EQ(build_snippet(two), "a  b c ");
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "ж";
    const std::vector<std::string_view> long_zone = {cyrillic};
    EXPECT_EQ(build_snippet(long_zone), cyrillic.substr(0, 480));
    // 239 characters and the space after the zone make exactly 240, so nothing of the next zone
    // fits and the separator stays at the end.
    const std::string exact(239, 'x');
    const std::vector<std::string_view> fits = {exact, "tail"};
    EXPECT_EQ(build_snippet(fits), exact + " ");
}

}  // namespace
}  // namespace wordmere::search
