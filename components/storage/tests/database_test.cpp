/*
 * Runs the database layer against real SQLite files: opening, schema creation, error mapping,
 * typed column reads, statements and transactions. Calls on a connection, statement or row fail
 * with a DatabaseFailure that carries a kind or an SQLite code; map_database_error turns it into
 * an error with a model code and a message for the user. open_database, ensure_schema and the two
 * value checks return errors of that second sort themselves. Tests that need a file make it in a
 * temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "wordmere/storage/database.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

using testing::TempFolder;

// Shared by a full disk and the other database failures below; only the code tells them apart.
constexpr const char* kDbMessage = "Не удалось выполнить операцию с локальной базой";

// Callers declare the TempFolder before the connection. Locals are destroyed in reverse order, so
// the connection goes before the folder that holds its file.
DatabaseConnection open_ok(const std::filesystem::path& path) {
    auto conn = open_database(path);
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
}

// Reads through sqlite3_column_text, which converts numbers, so an integer setting such as
// foreign_keys comes back as "1". sqlite_row_get_string would refuse it, as the typed reads below
// show.
std::string pragma_text(DatabaseConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    auto row = stmt->query_row([](const Row& r) -> DbResult<std::string> {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(r.raw(), 0));
        // Copied at once: SQLite's pointer holds only until the statement is stepped, reset or
        // finalized. A NULL column gives a null pointer, from which a std::string must not be
        // built.
        return std::string(text == nullptr ? "" : text);
    });
    EXPECT_TRUE(row.has_value());
    return row.value_or("");
}

std::int64_t version_of(DatabaseConnection& conn) {
    return read_schema_version(conn).value();
}

// Of these settings only WAL mode is stored in the file. The other three belong to the connection,
// so opening has to set them each time. Synchronous 2 is FULL, and the timeout is in milliseconds.
TEST(OpenDatabase, CreatesTheFileWithItsSettings) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    EXPECT_TRUE(std::filesystem::exists(dir / "a.sqlite"));
    EXPECT_EQ(pragma_text(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma_text(conn, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(pragma_text(conn, "PRAGMA synchronous"), "2");
    EXPECT_EQ(pragma_text(conn, "PRAGMA busy_timeout"), "5000");
}

TEST(OpenDatabase, PathWithNulFails) {
    TempFolder dir;
    std::string name = (dir / "a").native();
    // SQLite takes the path as a C string, which would end at this byte: "a" would be opened in
    // place of the name asked for. push_back is used because appending a literal would stop at the
    // NUL.
    name.push_back('\0');
    name += "b.sqlite";
    auto conn = open_database(std::filesystem::path(name));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().code, model::code::database_error);
    EXPECT_EQ(conn.error().message, kDbMessage);
}

TEST(OpenDatabase, FolderAsFileFails) {
    TempFolder dir;
    auto conn = open_database(dir.path());
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().code, model::code::database_error);
}

// Read as a URI, this name would ask for a database in memory and leave no file behind. It has to
// be relative, since an absolute path starts with a slash and never with "file:", hence the change
// of working directory.
TEST(OpenDatabase, RelativeNameStartingWithFileIsAPath) {
    TempFolder dir;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        auto conn = open_database("file:x.sqlite?mode=memory");
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(x);").has_value());
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "file:x.sqlite?mode=memory"));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(old);
}

TEST(OpenDatabase, WriteAgainstAnotherWriterFailsAsDatabaseError) {
    TempFolder dir;
    auto holder = open_ok(dir / "a.sqlite");
    // In WAL mode an exclusive transaction keeps out other writers but not readers. The second
    // open can therefore succeed while this one is held, and only the INSERT meets the lock.
    ASSERT_TRUE(holder.execute_batch("CREATE TABLE t(x); BEGIN EXCLUSIVE;").has_value());
    auto other = open_ok(dir / "a.sqlite");
    // The real wait is 5 s (checked above); shortened here so the test does not sleep.
    ASSERT_TRUE(other.set_busy_timeout(50).has_value());
    auto r = other.execute("INSERT INTO t VALUES(1)");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().primary_code(), SQLITE_BUSY);
    EXPECT_EQ(map_database_error(r.error()).code, model::code::database_error);
}

// ---- schema

constexpr const char* kScript = "PRAGMA user_version=1; CREATE TABLE t(x); CREATE TABLE u(y);";

// The script sets user_version itself, so ensure_schema relies on it to mark the database as done;
// a script that left it out would run again at the next call.
TEST(EnsureSchema, NewDatabaseGetsTheScriptOnce) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    ASSERT_TRUE(ensure_schema(conn, kScript).has_value());
    EXPECT_EQ(version_of(conn), 1);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES(1)").has_value());
    // At version 1 nothing runs, not even a script that would fail.
    ASSERT_TRUE(ensure_schema(conn, "CREATE TABLE t(x);").has_value());
}

// Anything but 0 and 1 is refused, a negative version included, with the message about a newer
// application. The version reads back unchanged, and preparing a SELECT on t fails because the
// table was never made.
TEST(EnsureSchema, OtherVersionsAreRefusedUntouched) {
    for (const char* version : {"2", "-1", "1000"}) {
        TempFolder dir;
        auto conn = open_ok(dir / "a.sqlite");
        ASSERT_TRUE(conn.execute_batch(std::string("PRAGMA user_version=") + version).has_value());
        auto r = ensure_schema(conn, kScript);
        ASSERT_FALSE(r.has_value()) << version;
        EXPECT_EQ(r.error().code, model::code::unsupported_schema_version);
        EXPECT_EQ(r.error().message, "База создана более новой версией приложения");
        EXPECT_EQ(version_of(conn), std::stoll(version));
        EXPECT_FALSE(conn.prepare("SELECT * FROM t").has_value());
    }
}

// The second CREATE TABLE t fails when the version and the first table are already written.
// user_version is part of the database and rolls back with the tables, so the database is as new
// again and the same connection can run a good script.
TEST(EnsureSchema, FailingScriptLeavesVersionZeroAndNoTables) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    auto r = ensure_schema(conn, "PRAGMA user_version=1; CREATE TABLE t(x); CREATE TABLE t(x);");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::database_error);
    // A transaction left open here would make the next BEGIN on this connection fail.
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(version_of(conn), 0);
    EXPECT_FALSE(conn.prepare("SELECT * FROM t").has_value());
    ASSERT_TRUE(ensure_schema(conn, kScript).has_value());
    EXPECT_EQ(version_of(conn), 1);
}

// ---- failure mapping

TEST(MapDatabaseError, FullDiskAndEverythingElse) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(x BLOB);").has_value());
    auto pages = conn.prepare("PRAGMA page_count");
    const auto count = pages->query_row([](const Row& r) { return sqlite_row_get_int(r, 0); });
    // Leaves room for one more page, while a blob of 1000000 bytes needs about 245 pages of 4096
    // bytes. SQLite then reports SQLITE_FULL without the disk being full.
    ASSERT_TRUE(
        conn.execute_batch("PRAGMA max_page_count=" + std::to_string(*count + 1)).has_value());
    auto full = conn.execute("INSERT INTO t VALUES(zeroblob(1000000))");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().primary_code(), SQLITE_FULL);
    const auto mapped_full = map_database_error(full.error());
    EXPECT_EQ(mapped_full.code, model::code::disk_full);
    EXPECT_EQ(mapped_full.message, kDbMessage);
    EXPECT_FALSE(mapped_full.retryable);
    EXPECT_FALSE(mapped_full.job_id.has_value());
    EXPECT_TRUE(mapped_full.details.is_null());

    // Extended codes such as SQLITE_IOERR_WRITE take the same way as plain ones. Of the SQLite
    // codes tried here only SQLITE_FULL has a model code of its own.
    for (const int code : {SQLITE_IOERR, SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC, SQLITE_CORRUPT}) {
        DatabaseFailure f = DatabaseFailure::from_sqlite(code, nullptr);
        const auto e = map_database_error(f);
        EXPECT_EQ(e.code, model::code::database_error) << code;
        EXPECT_EQ(e.message, kDbMessage);
    }
    // A failure that does not come from SQLite at all still maps to the general database error.
    const auto no_rows = map_database_error(DatabaseFailure::of(DatabaseFailureKind::no_rows));
    EXPECT_EQ(no_rows.code, model::code::database_error);
    EXPECT_EQ(no_rows.message, kDbMessage);
}

// ---- identifiers and integers

TEST(ValidateIdentifier, Table) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Allowed are 1 to 128 ASCII letters, digits, hyphens and underscores. Letters outside ASCII
    // fail, and so does a NUL inside the text; that case gives its length, since a bare literal
    // would end at "a".
    const Case cases[] = {
        {"", false},
        {"a", true},
        {std::string(128, 'x'), true},
        {std::string(129, 'x'), false},
        {"Mixed-Case_09", true},
        {"a.b", false},
        {"a b", false},
        {"a/b", false},
        {"слово", false},
        {"caf\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        auto r = validate_identifier(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) {
            EXPECT_EQ(r.error().code, model::code::invalid_identifier);
            EXPECT_EQ(r.error().message, "Некорректный идентификатор пакета");
        }
    }
}

// SQLite integers are signed 64-bit, so 2^63-1 is the last value to pass. A plain cast would turn
// 2^63 into a negative number.
TEST(ToSqlInteger, Bounds) {
    EXPECT_EQ(to_sql_integer(0).value(), 0);
    EXPECT_EQ(to_sql_integer(9223372036854775807ULL).value(), 9223372036854775807LL);
    auto r = to_sql_integer(9223372036854775808ULL);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::integer_out_of_range);
    EXPECT_EQ(r.error().message, "Число выходит за диапазон SQLite");
}

// ---- typed reads

class RowReads : public ::testing::Test {
  protected:
    // Puts one row under the statement with a column for each storage class and for the edge
    // values; the tests only read it, so a single step is enough. top is 2^32-1 and big is one
    // more. bad has the storage class of text but holds the byte FF, which is not valid UTF-8.
    void SetUp() override {
        conn_ = open_ok(dir_ / "a.sqlite");
        auto stmt = conn_.prepare(
            "SELECT 7 AS i, 1.5 AS r, NULL AS n, x'00' AS b, 'текст' AS t, -1 AS neg, "
            "4294967296 AS big, 4294967295 AS top, CAST(x'ff' AS TEXT) AS bad, 0 AS zero");
        ASSERT_TRUE(stmt.has_value());
        stmt_ = std::move(*stmt);
        ASSERT_TRUE(stmt_.step().value());
    }
    Row row() const { return stmt_.row(); }

    // The order of these members matters: they are destroyed in reverse, so the statement is
    // finalized before its connection closes, and the connection goes before the folder.
    TempFolder dir_;
    DatabaseConnection conn_;
    Statement stmt_;
};

// Column numbers, in the order of the SELECT in SetUp; a column added there needs its name at the
// same place here. kBeyond is 10, one past the last column.
enum Col { kInt, kReal, kNull, kBlob, kText, kNeg, kBig, kTop, kBad, kZero, kBeyond };

template <typename T>
DatabaseFailureKind kind_of(const DbResult<T>& r) {
    EXPECT_FALSE(r.has_value());
    // A result that has a value has no error to read, so a kind that none of these tests expects
    // is returned instead, and the caller's comparison fails as well.
    return r ? DatabaseFailureKind::sqlite : r.error().kind;
}

TEST_F(RowReads, IntegersAdmitOnlyIntegers) {
    EXPECT_EQ(sqlite_row_get_int(row(), kInt).value(), 7);
    EXPECT_EQ(sqlite_row_get_int(row(), kNeg).value(), -1);
    // SQLite's own integer read would convert, giving 1 for 1.5 and 0 for NULL. These columns must
    // fail instead, so that a wrong type is not taken for a number.
    for (const int col : {kReal, kNull, kBlob, kText}) {
        auto r = sqlite_row_get_int(row(), col);
        EXPECT_EQ(kind_of(r), DatabaseFailureKind::invalid_column_type) << col;
    }
    auto r = sqlite_row_get_int(row(), kReal);
    // The failure names the column by its alias in the SELECT and carries the storage class that
    // was found.
    EXPECT_EQ(r.error().text, "r");
    EXPECT_EQ(r.error().storage_class, SQLITE_FLOAT);
    EXPECT_EQ(kind_of(sqlite_row_get_int(row(), kBeyond)),
              DatabaseFailureKind::invalid_column_index);
    EXPECT_EQ(kind_of(sqlite_row_get_int(row(), -1)), DatabaseFailureKind::invalid_column_index);
}

// Negative values are refused and do not wrap around to huge ones. The 32-bit read takes
// 4294967295 but not 4294967296, which would be cut down to 0.
TEST_F(RowReads, UnsignedReadsRefuseOutOfRange) {
    EXPECT_EQ(sqlite_row_get(row(), kZero).value(), 0u);
    EXPECT_EQ(sqlite_row_get(row(), kBig).value(), 4294967296u);
    EXPECT_EQ(kind_of(sqlite_row_get(row(), kNeg)),
              DatabaseFailureKind::integral_value_out_of_range);
    EXPECT_EQ(kind_of(sqlite_row_get(row(), kReal)), DatabaseFailureKind::invalid_column_type);
    EXPECT_EQ(kind_of(sqlite_row_get(row(), kNull)), DatabaseFailureKind::invalid_column_type);
    EXPECT_EQ(sqlite_row_get_u32(row(), kTop).value(), 4294967295u);
    EXPECT_EQ(kind_of(sqlite_row_get_u32(row(), kBig)),
              DatabaseFailureKind::integral_value_out_of_range);
    EXPECT_EQ(kind_of(sqlite_row_get_u32(row(), kNeg)),
              DatabaseFailureKind::integral_value_out_of_range);
    EXPECT_TRUE(sqlite_row_get_bool(row(), kInt).value());
    // A bool is any integer other than 0, so -1 counts as true as well as 7. Text is refused, not
    // converted.
    EXPECT_TRUE(sqlite_row_get_bool(row(), kNeg).value());
    EXPECT_FALSE(sqlite_row_get_bool(row(), kZero).value());
    EXPECT_EQ(kind_of(sqlite_row_get_bool(row(), kText)), DatabaseFailureKind::invalid_column_type);
}

// The two reads differ on NULL: sqlite_row_get_string refuses it, sqlite_row_get_text gives an
// empty optional. Neither turns an integer into text, and invalid bytes have the kind utf8, apart
// from a wrong column type.
TEST_F(RowReads, TextsAdmitOnlyValidText) {
    EXPECT_EQ(sqlite_row_get_string(row(), kText).value(), "текст");
    EXPECT_EQ(kind_of(sqlite_row_get_string(row(), kNull)),
              DatabaseFailureKind::invalid_column_type);
    EXPECT_EQ(kind_of(sqlite_row_get_string(row(), kInt)),
              DatabaseFailureKind::invalid_column_type);
    EXPECT_EQ(kind_of(sqlite_row_get_string(row(), kBlob)),
              DatabaseFailureKind::invalid_column_type);
    EXPECT_EQ(kind_of(sqlite_row_get_string(row(), kBad)), DatabaseFailureKind::utf8);
    EXPECT_EQ(sqlite_row_get_text(row(), kText).value(), std::optional<std::string>("текст"));
    EXPECT_EQ(sqlite_row_get_text(row(), kNull).value(), std::nullopt);
    EXPECT_EQ(kind_of(sqlite_row_get_text(row(), kInt)), DatabaseFailureKind::invalid_column_type);
    EXPECT_EQ(kind_of(sqlite_row_get_text(row(), kBad)), DatabaseFailureKind::utf8);
}

// ---- statements

TEST(Statements, PrepareRefusesASecondStatement) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    EXPECT_TRUE(conn.prepare("SELECT 1;").has_value());
    EXPECT_TRUE(conn.prepare("SELECT 1; -- done\n  ").has_value());
    EXPECT_TRUE(conn.prepare("SELECT 1 /* c */ ;  /* trailing */").has_value());
    // SQLite compiles the first statement and hands back the rest of the text. Blanks and comments
    // may remain there; anything else is refused, so that a second statement is not silently
    // dropped. The rest need not be valid SQL: "garbage" gives the same kind.
    auto two = conn.prepare("SELECT 1; SELECT 2");
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().kind, DatabaseFailureKind::multiple_statements);
    auto broken = conn.prepare("SELECT 1; garbage");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, DatabaseFailureKind::multiple_statements);
    EXPECT_FALSE(conn.prepare("SELEC 1").has_value());
}

TEST(Statements, BindChecksTheCountAndExecuteRefusesRows) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a, b);").has_value());
    auto insert = conn.prepare("INSERT INTO t VALUES(?1, ?2)");
    ASSERT_TRUE(insert.has_value());
    // SQLite reads an unbound parameter as NULL, so without a count check this would insert (1,
    // NULL). The statement stays usable after the refusal.
    auto few = insert->execute(std::int64_t{1});
    ASSERT_FALSE(few.has_value());
    EXPECT_EQ(few.error().kind, DatabaseFailureKind::invalid_parameter_count);
    EXPECT_EQ(few.error().given, 1);
    EXPECT_EQ(few.error().expected, 2);
    EXPECT_EQ(insert->execute(std::int64_t{1}, std::string("x")).value(), 1);
    EXPECT_EQ(insert->execute(sql_null, std::optional<std::string>()).value(), 1);
    // execute returns the number of rows changed. The 2 here also shows that the refused call
    // above inserted nothing.
    EXPECT_EQ(conn.execute("UPDATE t SET b='y'").value(), 2);
    auto rows = conn.execute("SELECT * FROM t");
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind, DatabaseFailureKind::execute_returned_rows);
    // An empty result is a failure of query_row with a kind of its own, which callers can tell
    // from a real error by is_no_rows().
    auto none = conn.prepare("SELECT a FROM t WHERE a=99")->query_row([](const Row& r) {
        return sqlite_row_get_int(r, 0);
    });
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().is_no_rows());
    auto count = conn.prepare("SELECT COUNT(*) FROM t");
    EXPECT_EQ(query_count_row(*count).value(), 2u);
    // query_count_row takes no values to bind, so a statement with a parameter is refused; run
    // with NULL it would quietly count 0.
    auto with_param = conn.prepare("SELECT COUNT(*) FROM t WHERE a=?1");
    EXPECT_EQ(query_count_row(*with_param).error().kind,
              DatabaseFailureKind::invalid_parameter_count);
}

TEST(Statements, BatchStepsEveryStatementToTheEnd) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    int calls = 0;
    // SQLite hands &calls back through sqlite3_user_data, as a lambda passed for a C function
    // pointer cannot capture. The function is not flagged deterministic, so SQLite calls it for
    // each row.
    sqlite3_create_function(
        conn.handle(), "count_me", 0, SQLITE_UTF8, &calls,
        [](sqlite3_context* ctx, int, sqlite3_value**) {
            ++*static_cast<int*>(sqlite3_user_data(ctx));
            sqlite3_result_int(ctx, 1);
        },
        nullptr, nullptr);
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(x); SELECT count_me() FROM (VALUES(1),(2),(3));"
                                   " -- trailing comment\n INSERT INTO t VALUES(1);\n")
                    .has_value());
    // One call for each of the three rows; a batch that stopped at the first row of a SELECT would
    // leave 1.
    EXPECT_EQ(calls, 3);
    // A batch is no transaction of its own: it stops at the failing statement, keeps the insert of
    // 2 and does not reach the insert of 3. With the 1 from before that makes two rows.
    auto r = conn.execute_batch(
        "INSERT INTO t VALUES(2); INSERT INTO nowhere VALUES(1); "
        "INSERT INTO t VALUES(3);");
    ASSERT_FALSE(r.has_value());
    auto count = conn.prepare("SELECT COUNT(*) FROM t");
    EXPECT_EQ(query_count_row(*count).value(), 2u);  // the statement before the failure took effect
}

// ---- transactions

TEST(Transactions, DroppedUncommittedRollsBack) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(x);").has_value());
    {
        auto tx = conn.transaction();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES(1)").has_value());
        EXPECT_TRUE(conn.in_transaction());
    }
    EXPECT_FALSE(conn.in_transaction());
    auto count = conn.prepare("SELECT COUNT(*) FROM t");
    EXPECT_EQ(query_count_row(*count).value(), 0u);
    {
        auto tx = conn.transaction();
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES(1)").has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    // The statement prepared before the second transaction is run again here and must see the new
    // row, not repeat its earlier count.
    EXPECT_EQ(query_count_row(*count).value(), 1u);
}

// The deferred key lets the INSERT pass and fails only at COMMIT. SQLite leaves the transaction
// open after such a failure, so commit() has to roll back itself and still return the first error.
TEST(Transactions, FailedCommitRollsBackAndKeepsItsFailure) {
    TempFolder dir;
    auto conn = open_ok(dir / "a.sqlite");
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE p(id INTEGER PRIMARY KEY);"
                                   "CREATE TABLE c(p REFERENCES p(id) DEFERRABLE INITIALLY "
                                   "DEFERRED);")
                    .has_value());
    auto tx = conn.transaction();
    ASSERT_TRUE(conn.execute("INSERT INTO c VALUES(99)").has_value());
    auto r = tx->commit();
    ASSERT_FALSE(r.has_value());
    // An extended code keeps its primary code in the low byte: SQLITE_CONSTRAINT_FOREIGNKEY is
    // 787, and 787 & 0xFF is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(r.error().primary_code(), SQLITE_CONSTRAINT);
    EXPECT_FALSE(conn.in_transaction());
    auto count = conn.prepare("SELECT COUNT(*) FROM c");
    EXPECT_EQ(query_count_row(*count).value(), 0u);
}

}  // namespace
}  // namespace wordmere::storage
