/*
 * Tests the parts a candidate search is assembled from, without running the engine: the upper
 * bound that makes a prefix a range, the FTS5 expression for a search form, the headword key and
 * the generated SQL. The token check and the SQL key function work through a connection, so their
 * tests use an in-memory SQLite database, while the SQL builder is judged by its text alone.
 */
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wordmere/search/candidates.hpp"

namespace wordmere::search {
namespace {

using records::SearchMode;

TEST(PrefixUpperBound, RaisesTheLastCharacterThatCanBeRaised) {
    struct Case {
        std::string form;
        std::optional<std::string> bound;
    };
    // The bound is the least string above all strings that begin with the form: raising the last
    // letter of "дом" gives "дон". A final U+10FFFF cannot be raised, so it is dropped and the
    // character before it is raised; U+D7FF steps over the surrogates to U+E000. With nothing left
    // to raise there is no bound.
    const std::vector<Case> cases = {
        {"дом", "дон"},
        {"ab\U0010FFFF", "ac"},
        {"a\uD7FF", "a\uE000"},
        {"a\U0010FFFF\U0010FFFF", "b"},
        {"\U0010FFFF", std::nullopt},
        {"", std::nullopt},
        {"az", "a{"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefix_upper_bound(c.form), c.bound) << c.form;
}

class MemoryConnection : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    // sqlite3_close refuses while a prepared statement is still open, so the tests finalize theirs
    // in their bodies.
    void TearDown() override { sqlite3_close(db_); }
    sqlite3* db_ = nullptr;
};

TEST_F(MemoryConnection, MatchExpressionsQuoteEveryPieceThatHasAToken) {
    const FulltextTokens tokens(db_);
    struct Case {
        std::string form;
        std::string expression;
    };
    // The form is cut at white space, including U+00A0 and U+3000, and pieces without a token are
    // dropped. A quote inside a piece is doubled, as FTS5 strings require, so "hi" with its quotes
    // ends up between three on either side.
    const std::vector<Case> cases = {
        {"дом", "\"дом\""},
        {"rock & roll", "\"rock\" AND \"roll\""},
        {"a - b", "\"a\" AND \"b\""},
        {"say \"hi\"", "\"say\" AND \"\"\"hi\"\"\""},
        {"well-known", "\"well-known\""},
        {"&", ""},
        {"- – …", ""},
        {"x\u00A0y\u3000z", "\"x\" AND \"y\" AND \"z\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fulltext_match_expression(c.form, std::cref(tokens)), c.expression) << c.form;
    }
}

TEST_F(MemoryConnection, MatchExpressionsFindWhatTheTokenizerIndexed) {
    const FulltextTokens tokens(db_);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE VIRTUAL TABLE f USING fts5(a,tokenize='unicode61 "
                           "remove_diacritics 0');INSERT INTO f VALUES('rock and roll music');"
                           "INSERT INTO f VALUES('say \"hi\" there');",
                           nullptr, nullptr, &error),
              SQLITE_OK)
        << error;
    for (const std::string form : {"rock & roll", "say \"hi\"", "roll -"}) {
        const std::string match = fulltext_match_expression(form, std::cref(tokens));
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db_, "SELECT count(*) FROM f WHERE f MATCH ?1", -1, &s, nullptr),
            SQLITE_OK);
        sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW) << match;
        EXPECT_EQ(sqlite3_column_int(s, 0), 1) << form;
        sqlite3_finalize(s);
    }
}

TEST_F(MemoryConnection, HeadwordKeysLowerOneCodePointAtATime) {
    // U+0130 shows that one code point may lower to two, and the spaces show that the key is not
    // trimmed or collapsed.
    EXPECT_EQ(headword_key("ДОМ"), "дом");
    EXPECT_EQ(headword_key("\u0130"), "i\u0307");
    EXPECT_EQ(headword_key("ΟΔΟΣ"), "οδοσ");  // no final-sigma rule
    EXPECT_EQ(headword_key(" Ab  C "), " ab  c ");
    EXPECT_EQ(headword_key("\u1E9E"), "\u00DF");

    ASSERT_EQ(register_headword_key(db_), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT wordmere_headword_key(?1)", -1, &s, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(s, 1, "Дом", -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "дом");
    // The statement has to be reset before it can be bound again, and a reset keeps the old
    // binding, so the null is bound over it.
    sqlite3_reset(s);
    sqlite3_bind_null(s, 1);
    EXPECT_EQ(sqlite3_step(s), SQLITE_ERROR);
    sqlite3_finalize(s);
}

TEST(CandidateSql, UsesOnlyTheTablesOfItsClasses) {
    const std::string exact = build_candidate_sql(SearchMode::exact, true, false);
    EXPECT_THAT(exact, ::testing::HasSubstr("h.form=?1"));
    EXPECT_THAT(exact, ::testing::Not(::testing::HasSubstr("MATCH")));
    EXPECT_THAT(exact, ::testing::Not(::testing::HasSubstr("morphology")));
    // The second argument says whether an upper bound exists: without one the range has just its
    // lower comparison. The third turns word forms on, which moves full text to class 3.
    const std::string combined = build_candidate_sql(SearchMode::combined, false, true);
    EXPECT_THAT(combined, ::testing::HasSubstr("h.form>=?1 AND NOT EXISTS"));
    EXPECT_THAT(combined, ::testing::HasSubstr("morphology_matches"));
    EXPECT_THAT(combined, ::testing::HasSubstr("SELECT d.id AS doc_id,3 AS class,bm25"));
    const std::string without_fulltext =
        build_candidate_sql(SearchMode::combined, true, false, false);
    EXPECT_THAT(without_fulltext, ::testing::Not(::testing::HasSubstr("MATCH")));
}

}  // namespace
}  // namespace wordmere::search
