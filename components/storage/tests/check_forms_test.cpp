#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/check_forms.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

using testing::TempFolder;

DatabaseConnection make(const TempFolder& dir, const std::string& sql) {
    auto conn =
        DatabaseConnection::open(dir / "db.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.has_value());
    auto made = conn->execute_batch(sql);
    EXPECT_TRUE(made.has_value()) << sql;
    // *conn is an lvalue inside the result object, so without the move this return would ask for a
    // copy of the connection.
    return std::move(*conn);
}

// A fresh connection: one that read a schema rewritten through writable_schema would go on with
// the old one.
DatabaseConnection reopen(const TempFolder& dir) {
    // Read-only, so that no check run here can change the file make() has built.
    auto conn = DatabaseConnection::open(dir / "db.sqlite", SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
}

std::string first_text(DatabaseConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    return stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); }).value();
}

// COUNT(*) without GROUP BY gives a row even when it counts nothing, so there is a value to read
// for an empty result too.
std::uint64_t first_count(DatabaseConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    return stmt->query_row([](const Row& row) { return sqlite_row_get(row, 0); }).value();
}

// One index that is not plain withdraws the forms of the whole table: with t_b on b and t_e on a+1
// the expected list is empty, though t_b alone would qualify. Such a table is no error, so the
// call still has to return a value.
TEST(IndexForms, StandInForPlainIndexesOnly) {
    struct Case {
        const char* name;
        const char* schema;              // of table t
        std::vector<std::string> forms;  // "index:col,col[:unique]", sorted; empty: the table form
    };
    // SQLite names the indexes it makes for constraints sqlite_autoindex_<table>_<n>, numbered as
    // declared: here the key on a is 1 and UNIQUE on b is 2. INTEGER PRIMARY KEY is the rowid
    // itself and makes no index. A column named rowid hides the real rowid from SQL.
    const Case cases[] = {
        {"text key, unique column, plain index",
         "CREATE TABLE t(a TEXT PRIMARY KEY, b INTEGER UNIQUE, c); CREATE INDEX t_c ON t(c, a);",
         {"sqlite_autoindex_t_1:a:unique", "sqlite_autoindex_t_2:b:unique", "t_c:c,a"}},
        {"no index", "CREATE TABLE t(a, b);", {}},
        {"integer key only", "CREATE TABLE t(a INTEGER PRIMARY KEY, b);", {}},
        {"an expression",
         "CREATE TABLE t(a, b); CREATE INDEX t_b ON t(b); CREATE INDEX t_e ON t(a+1);",
         {}},
        {"a WHERE clause", "CREATE TABLE t(a, b); CREATE INDEX t_p ON t(a) WHERE a>0;", {}},
        {"another collation", "CREATE TABLE t(a, b); CREATE INDEX t_n ON t(a COLLATE NOCASE);", {}},
        {"a column's own collation",
         "CREATE TABLE t(a COLLATE NOCASE, b); CREATE INDEX t_a ON t(a);",
         {}},
        {"descending", "CREATE TABLE t(a, b); CREATE INDEX t_d ON t(a DESC);", {}},
        {"without rowid",
         "CREATE TABLE t(a PRIMARY KEY, b) WITHOUT ROWID; CREATE INDEX t_b ON t(b);",
         {}},
        {"a column named rowid", "CREATE TABLE t(rowid TEXT, b); CREATE INDEX t_b ON t(b);", {}},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        auto conn = make(dir, c.schema);
        auto forms = detail::index_forms(conn, "t");
        ASSERT_TRUE(forms.has_value()) << c.name;
        std::vector<std::string> seen;
        for (const auto& form : *forms) {
            std::string text = form.index + ":";
            // Columns are joined in index order, not sorted: the index on (c, a) must read
            // "t_c:c,a".
            for (std::size_t i = 0; i < form.columns.size(); ++i)
                text += (i == 0 ? "" : ",") + form.columns[i];
            if (form.unique) text += ":unique";
            seen.push_back(text);
        }
        // The order in which the forms come is not under test, so a case lists its expected texts
        // sorted.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.forms) << c.name;
    }
}

// A unique index whose entries match the rows but repeat a key: its sql is made UNIQUE after the
// rows are in. The verdict is SQLite's own, taken from its full check of the same file.
TEST(IndexForm, FindsRepeatedKeysOfAUniqueIndex) {
    struct Case {
        const char* name;
        const char* rows;
        bool ok;
    };
    // Column k has no declared type, so values keep their storage class: 1, '1' and x'31' are
    // three different keys. Integers and reals compare by value, so 1 and 1.0 repeat a key while 1
    // and 1.5 do not.
    const Case cases[] = {
        {"distinct", "(1),(2),('1'),(x'31')", true},
        {"two equal texts", "('a'),('b'),('a')", false},
        {"NULLs are never equal", "(NULL),(NULL),(3)", true},
        {"an integer and an equal real", "(1),(1.0)", false},
        {"an integer and a real just above", "(1),(1.5)", true},
        {"a text and a blob of its bytes", "('a'),(x'61')", true},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        // The index starts plain because a unique one would refuse the second 'a'. Rewriting its
        // sql leaves the stored entries as they are, repeats included.
        make(dir, std::string("CREATE TABLE t(k, v); CREATE INDEX t_k ON t(k); INSERT INTO t(k) "
                              "VALUES") +
                      c.rows +
                      "; PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE UNIQUE "
                      "INDEX t_k ON t(k)' WHERE name='t_k';");
        auto conn = reopen(dir);
        // Confirms the table's own ok column against SQLite before check_index is judged by it.
        EXPECT_EQ(first_text(conn, "PRAGMA integrity_check") == "ok", c.ok) << c.name;
        std::optional<AppError> failure;
        // Starts as false, so the cases that expect true show that check_index set it. A repeated
        // key is a verdict given through ok, not a failure.
        bool ok = false;
        detail::check_index(conn, "t", {"t_k", {"k"}, true}, failure, ok);
        EXPECT_FALSE(failure.has_value()) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(ForeignKeyForms, StandInForPlainKeysOnly) {
    struct Case {
        const char* name;
        const char* schema;  // of the parent p and the child c
        bool offered;
    };
    // The unique index of the parent must cover the same columns as the key, in whatever order:
    // UNIQUE(b, a) serves a key on (a, b). NOCASE is refused even where parent and child both
    // declare it.
    const Case cases[] = {
        {"text key",
         "CREATE TABLE p(id TEXT PRIMARY KEY); CREATE TABLE c(pid TEXT REFERENCES p(id), n);",
         true},
        {"two columns, their unique index in another order",
         "CREATE TABLE p(a INTEGER, b TEXT, UNIQUE(b, a)); CREATE TABLE c(x INTEGER, y TEXT, "
         "FOREIGN KEY(x, y) REFERENCES p(a, b));",
         true},
        {"no foreign key", "CREATE TABLE p(id TEXT PRIMARY KEY); CREATE TABLE c(pid TEXT);", true},
        {"types differ",
         "CREATE TABLE p(id TEXT PRIMARY KEY); CREATE TABLE c(pid INTEGER REFERENCES p(id));",
         false},
        {"the parent's key left implicit",
         "CREATE TABLE p(id TEXT PRIMARY KEY); CREATE TABLE c(pid TEXT REFERENCES p);", false},
        {"no unique index on the parent",
         "CREATE TABLE p(id TEXT); CREATE TABLE c(pid TEXT REFERENCES p(id));", false},
        {"another collation",
         "CREATE TABLE p(id TEXT COLLATE NOCASE PRIMARY KEY); CREATE TABLE c(pid TEXT COLLATE "
         "NOCASE REFERENCES p(id));",
         false},
        {"no such parent", "CREATE TABLE c(pid TEXT REFERENCES nowhere(id));", false},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        auto conn = make(dir, c.schema);
        auto forms = detail::foreign_key_forms(conn, "c");
        ASSERT_TRUE(forms.has_value()) << c.name;
        // Two layers: the outer result says the schema could be read, the inner optional whether
        // forms are offered. Even a parent that does not exist is a refusal, not an error.
        EXPECT_EQ(forms->has_value(), c.offered) << c.name;
    }
}

// The merge counts exactly the rows SQLite's own foreign-key check reports.
TEST(ForeignKeyMerge, CountsWhatSQLiteCounts) {
    struct Case {
        const char* name;
        const char* rows;  // into p(id) and c(pid, n)
    };
    // The number n keeps rows with the same pid apart, so orphans are counted by row and not by
    // key: with parents b and d, the children a, c, c and e make 4. The last case draws its keys
    // at random, so its count is known only by asking SQLite. Its "WHERE true" keeps the parser
    // from reading ON CONFLICT as a join's ON.
    const Case cases[] = {
        {"all found",
         "INSERT INTO p VALUES('a'),('b'); INSERT INTO c VALUES('a',1),('b',1),('a',2);"},
        {"none to find", "INSERT INTO c VALUES('a',1);"},
        {"before, between and after the parents",
         "INSERT INTO p VALUES('b'),('d'); INSERT INTO c VALUES('a',1),('b',1),('c',1),('c',2),"
         "('d',1),('e',1);"},
        {"NULL keys are not checked", "INSERT INTO c VALUES(NULL,1),(NULL,2);"},
        {"case matters", "INSERT INTO p VALUES('a'); INSERT INTO c VALUES('A',1);"},
        {"many, some orphans",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) INSERT INTO p "
         "SELECT hex(randomblob(2)) FROM n WHERE true ON CONFLICT DO NOTHING; WITH RECURSIVE n(i) "
         "AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) INSERT INTO c SELECT "
         "hex(randomblob(2)), i FROM n;"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        make(dir, std::string("CREATE TABLE p(id TEXT PRIMARY KEY); CREATE TABLE c(pid TEXT "
                              "REFERENCES p(id), n INTEGER, PRIMARY KEY(pid, n));") +
                      c.rows);
        auto conn = reopen(dir);
        auto forms = detail::foreign_key_forms(conn, "c");
        ASSERT_TRUE(forms.has_value() && forms->has_value() && (*forms)->size() == 1) << c.name;
        auto orphans = detail::count_orphans(conn, "c", (**forms)[0]);
        ASSERT_TRUE(orphans.has_value()) << c.name;
        EXPECT_EQ(*orphans, first_count(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check('c')"))
            << c.name;
    }

    // Two columns of mixed types, the numbers compared by value.
    TempFolder dir;
    // Only (1,'b') and (3,'a') are orphans. 2.0 is stored as 2 in the INTEGER column and finds
    // (2,'b'), 2.5 stays a real and finds its equal, and a child with a NULL in either column is
    // not checked, even though the parent holds (NULL,'n').
    make(dir,
         "CREATE TABLE p(a INTEGER, b TEXT, UNIQUE(a, b)); CREATE TABLE c(x INTEGER, y TEXT, "
         "FOREIGN KEY(x, y) REFERENCES p(a, b)); INSERT INTO p VALUES(1,'a'),(2,'b'),(2.5,'b'),"
         "(NULL,'n'); INSERT INTO c VALUES(1,'a'),(1,'b'),(2.0,'b'),(2.5,'b'),(3,'a'),(NULL,'n'),"
         "(4,NULL);");
    auto conn = reopen(dir);
    auto forms = detail::foreign_key_forms(conn, "c");
    ASSERT_TRUE(forms.has_value() && forms->has_value());
    auto orphans = detail::count_orphans(conn, "c", (**forms)[0]);
    ASSERT_TRUE(orphans.has_value());
    EXPECT_EQ(*orphans, first_count(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check('c')"));
    EXPECT_EQ(*orphans, 2u);
}

}  // namespace
}  // namespace wordmere::storage
