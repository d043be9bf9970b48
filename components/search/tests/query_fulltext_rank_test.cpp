#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/fulltext_rank.hpp"

namespace wordmere::search {
namespace {

// A full-text table like the index's, with the documents table whose ids are its rowids.
class RankTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        exec(
            "CREATE VIRTUAL TABLE fulltext USING fts5(headwords,definition,translation,example,"
            "other,tokenize='unicode61 remove_diacritics 0');"
            "CREATE TABLE documents(id INTEGER PRIMARY KEY)");
        ASSERT_EQ(register_fulltext_rank(db_), SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(db_); }

    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }
    void add(std::int64_t id, const std::vector<std::string>& columns) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_,
                                     "INSERT INTO fulltext(rowid,headwords,definition,"
                                     "translation,example,other) VALUES(?1,?2,?3,?4,?5,?6)",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(s, 1, id);
        for (int c = 0; c < 5; ++c) {
            sqlite3_bind_text(s, c + 2, columns[static_cast<std::size_t>(c)].c_str(), -1,
                              SQLITE_TRANSIENT);
        }
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
        exec("INSERT INTO documents VALUES(" + std::to_string(id) + ")");
    }
    // Every row of the match with the two values side by side.
    struct Scores {
        std::int64_t rowid;
        double ours;
        double bm25;
    };
    std::vector<Scores> scores(const std::string& match) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_,
                                     "SELECT rowid,wordmere_bm25(fulltext,8.0,3.0,3.0,1.0,1.0),"
                                     "bm25(fulltext,8.0,3.0,3.0,1.0,1.0) FROM fulltext WHERE "
                                     "fulltext MATCH ?1 ORDER BY rowid",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<Scores> out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            out.push_back({sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1),
                           sqlite3_column_double(s, 2)});
        }
        sqlite3_finalize(s);
        return out;
    }
    sqlite3* db_ = nullptr;
};

// Below the count limit the value is bm25's own, bit for bit, whatever the columns, weights,
// lengths and phrases.
TEST_F(RankTable, GivesBm25sValueForEveryRow) {
    const std::vector<std::string> words = {"дом", "house", "cat", "кошка", "run", "the"};
    for (std::int64_t i = 1; i <= 300; ++i) {
        std::vector<std::string> columns(5);
        for (std::size_t c = 0; c < 5; ++c) {
            for (std::int64_t k = 0; k < (i * 7 + static_cast<std::int64_t>(c) * 3) % 9; ++k) {
                columns[c] += words[static_cast<std::size_t>((i + k * 5 + c) % 6)] + " ";
            }
        }
        add(i * 3, columns);
    }
    for (const std::string match :
         {"\"дом\"", "\"cat\" AND \"run\"", "\"house дом\"", "\"the\" AND \"кошка\" AND \"дом\""}) {
        const auto rows = scores(match);
        ASSERT_FALSE(rows.empty()) << match;
        for (const auto& r : rows) {
            EXPECT_EQ(r.ours, r.bm25) << match << " row " << r.rowid;
        }
    }
}

// A phrase past the limit is not walked to its end: its count comes from the density of its first
// matches. Spread evenly, that is its true count, and the value bm25's; held by the first rows
// only, the count is too high, which changes the values but never the order of the rows.
TEST_F(RankTable, CountsACommonPhraseFromItsFirstMatches) {
    exec("BEGIN");
    const std::int64_t rows = 8 * kPhraseCountLimit;
    for (std::int64_t i = 1; i <= rows; ++i) {
        std::string text = std::string(static_cast<std::size_t>(i % 7), 'x') + " ";
        if (i % 4 == 0) text += "quarter ";
        if (i <= rows / 2 && i % 2 == 0) text += "early ";
        add(i, {"", text, "", "", ""});
    }
    exec("COMMIT");
    const auto quarter = scores("\"quarter\"");
    ASSERT_EQ(quarter.size(), static_cast<std::size_t>(rows / 4));
    for (const auto& r : quarter)
        EXPECT_EQ(r.ours, r.bm25) << r.rowid;

    auto early = scores("\"early\"");
    ASSERT_EQ(early.size(), static_cast<std::size_t>(rows / 4));
    EXPECT_NE(early.front().ours, early.front().bm25);
    auto by = [](auto score) {
        return [score](const Scores& a, const Scores& b) {
            return score(a) != score(b) ? score(a) < score(b) : a.rowid < b.rowid;
        };
    };
    auto ours = early;
    std::sort(ours.begin(), ours.end(), by([](const Scores& r) { return r.ours; }));
    std::sort(early.begin(), early.end(), by([](const Scores& r) { return r.bm25; }));
    for (std::size_t i = 0; i < early.size(); ++i)
        ASSERT_EQ(ours[i].rowid, early[i].rowid) << i;
}

}  // namespace
}  // namespace wordmere::search
