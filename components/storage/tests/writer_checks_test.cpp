#include <gtest/gtest.h>

#include <sqlite3.h>

#include "../src/writer_checks.hpp"
#include "swap_index_roots.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A table checked ahead takes no lock: the writer commits other tables while the check runs, and
// the check still sees the table as it was committed.
TEST(EarlyTableCheck, TheWriterGoesOnMeanwhile) {
    ASSERT_TRUE(detail::EarlyTableCheck::available());
    TempFolder dir;
    const auto file = dir / "db.sqlite";
    auto writer = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer
                    ->execute_batch("CREATE TABLE done(k TEXT UNIQUE, v); CREATE INDEX done_v ON "
                                    "done(v); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                                    "i+1 FROM n WHERE i<50000) INSERT INTO done SELECT "
                                    "hex(randomblob(16)), i FROM n;")
                    .has_value());
    detail::EarlyTableCheck check(file, fs::file_size(file), "done", CancelToken());
    EXPECT_EQ(check.table(), "done");
    // No busy handler: a lock held by the check would fail these commits at once.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writer
                        ->execute_batch("BEGIN IMMEDIATE; CREATE TABLE more" + std::to_string(i) +
                                        "(x); INSERT INTO more" + std::to_string(i) +
                                        " SELECT zeroblob(20000) FROM done LIMIT 50; COMMIT;")
                        .has_value())
            << i;
    }
    auto verdict = check.wait();
    EXPECT_FALSE(verdict.failure.has_value());
    EXPECT_TRUE(verdict.ok);
}

TEST(EarlyTableCheck, FindsABrokenIndexAndStopsWhenCancelled) {
    TempFolder dir;
    const auto file = dir / "db.sqlite";
    {
        auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn->execute_batch(
                            "CREATE TABLE t(a,b); CREATE INDEX t_a ON t(a); INSERT INTO t "
                            "VALUES(1,2),(3,4); PRAGMA writable_schema=ON; UPDATE sqlite_schema "
                            "SET sql='CREATE INDEX t_a ON t(b)' WHERE name='t_a';")
                        .has_value());
    }
    detail::EarlyTableCheck broken(file, fs::file_size(file), "t", CancelToken());
    auto verdict = broken.wait();
    EXPECT_FALSE(verdict.failure.has_value());
    EXPECT_FALSE(verdict.ok);

    CancelToken cancelled;
    cancelled.cancel();
    detail::EarlyTableCheck stopped(file, fs::file_size(file), "t", cancelled);
    auto none = stopped.wait();
    ASSERT_TRUE(none.failure.has_value());
    EXPECT_FALSE(none.ok);
}

// The index form: the index must hold exactly the rows' keys, in its own order. Each broken case
// gives the index the b-tree of another index, one that SQLite finds sound on its own.
TEST(EarlyTableCheck, TheIndexFormComparesTheIndexWithTheRows) {
    struct Case {
        const char* name;
        const char* other;  // makes index "other", whose b-tree t_kf is then given; none if null
        bool ok;
    };
    const Case cases[] = {
        {"sound", nullptr, true},
        {"another order", "CREATE INDEX other ON t(f,k);", false},
        {"an entry short",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "rowid,k,f FROM t WHERE rowid<>700; CREATE INDEX other ON u(k,f);",
         false},
        {"an entry more",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "rowid,k,f FROM t; INSERT INTO u(rowid,k,f) VALUES(99999,'k','f'); CREATE INDEX other ON "
         "u(k,f);",
         false},
        {"another value",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "rowid,k,CASE rowid WHEN 700 THEN f||'x' ELSE f END FROM t; CREATE INDEX other ON u(k,f);",
         false},
        {"another rowid",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "CASE rowid WHEN 700 THEN 99999 ELSE rowid END,k,f FROM t; CREATE INDEX other ON u(k,f);",
         false},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const auto file = dir / "db.sqlite";
        {
            auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            ASSERT_TRUE(conn.has_value());
            // Enough rows for several pages, keys in no particular order, some shared.
            ASSERT_TRUE(conn->execute_batch(
                                "CREATE TABLE t(k TEXT NOT NULL, f TEXT NOT NULL); WITH "
                                "RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE "
                                "i<3000) INSERT INTO t SELECT hex(randomblob(2)), 'f'||(i%3) FROM "
                                "n; CREATE INDEX t_kf ON t(k,f);")
                            .has_value());
            if (c.other != nullptr) {
                ASSERT_TRUE(conn->execute_batch(c.other).has_value()) << c.name;
                testing::swap_index_roots(*conn, "t_kf", "other");
            }
        }
        detail::EarlyTableCheck check(file, fs::file_size(file), "t", {"t_kf", {"k", "f"}},
                                      CancelToken());
        EXPECT_EQ(check.table(), "t");
        auto verdict = check.wait();
        EXPECT_FALSE(verdict.failure.has_value()) << c.name;
        EXPECT_EQ(verdict.ok, c.ok) << c.name;
    }

    // An index the file does not hold is the check's own failure.
    TempFolder dir;
    const auto file = dir / "db.sqlite";
    {
        auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(k, f);").has_value());
    }
    detail::EarlyTableCheck missing(file, fs::file_size(file), "t", {"t_kf", {"k", "f"}},
                                    CancelToken());
    auto verdict = missing.wait();
    EXPECT_TRUE(verdict.failure.has_value());
    EXPECT_FALSE(verdict.ok);
}

}  // namespace
}  // namespace wordmere::storage
