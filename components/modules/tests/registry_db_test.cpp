/*
 * Tests the SQLite registry on real files in temporary folders. Each test opens the registry,
 * changes or damages it through plain SQL, and then looks at what the registry functions return
 * and what is left in the file. Connections that must not overlap are closed by inner scopes
 * before the next one opens. Together the tests fix the initial rows, the versions accepted, the
 * integer range and the form of stored values.
 */
#include "wordmere/modules/registry_db.hpp"

#include <gtest/gtest.h>

#include "modules_test_support.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using storage::testing::TempFolder;

// Reads the first column of the first row, so a query must yield at least one row and put
// everything it checks into that column.
std::string query_text(DatabaseConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql).value();
    return stmt.query_row([](const Row& r) { return storage::sqlite_row_get_string(r, 0); })
        .value();
}

std::int64_t query_int(DatabaseConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql).value();
    return stmt.query_row([](const Row& r) { return storage::sqlite_row_get_int(r, 0); }).value();
}

// A plain connection, as another program would open the file.
DatabaseConnection raw(const std::filesystem::path& path) {
    // Opening the file past open_registry leaves its schema and journal mode as they are, so they
    // can be prepared and inspected.
    return DatabaseConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
}

TEST(RegistryOpen, ANewFileHoldsTheInitialRowsAndNoCatalogTable) {
    TempFolder dir;
    auto conn = open_registry(dir / "registry.sqlite").value();
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 1);
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
    // In SQL, joining with a NULL gives NULL, so the comparison also proves that none of these
    // columns is null.
    EXPECT_EQ(query_text(conn,
                         "SELECT singleton||','||revision||','||inventory_revision||','||"
                         "active_json||','||previous_json||','||previous_per_module_json "
                         "FROM module_state"),
              "1,0,0,{},{},{}");
    EXPECT_EQ(query_text(conn, "SELECT revision||','||active_json FROM module_history"), "0,{}");
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name='module_catalog'"), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM module_pins"), 0);
}

TEST(RegistryOpen, AVersionOneFileIsUsedUnchanged) {
    TempFolder dir;
    {
        auto conn = open_registry(dir / "registry.sqlite").value();
        // The value 7 differs from the initial 0, so a second opening that wrote the initial rows
        // again would show. The single history row rules out a repeated insert.
        ASSERT_TRUE(conn.execute_batch("UPDATE module_state SET inventory_revision=7"));
    }
    auto conn = open_registry(dir / "registry.sqlite").value();
    EXPECT_EQ(select_inventory_revision(conn).value(), 7u);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM module_history"), 1);
}

TEST(RegistryOpen, NewerAndNegativeVersionsAreRefusedUntouched) {
    for (const char* version : {"2", "-1"}) {
        SCOPED_TRACE(version);
        TempFolder dir;
        {
            auto conn = raw(dir / "registry.sqlite");
            ASSERT_TRUE(conn.execute_batch(std::string("PRAGMA user_version=") + version));
        }
        auto opened = open_registry(dir / "registry.sqlite");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, code::unsupported_schema_version);
        auto conn = raw(dir / "registry.sqlite");
        // WAL mode is recorded in the database file and would outlive the connection. Reading
        // "delete" therefore shows that the version was checked before the journal mode was
        // changed.
        EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "delete");
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master"), 0);
    }
}

TEST(RegistryOpen, AFullDiskIsReportedAsDiskFull) {
    TempFolder dir;
    auto conn = open_registry(dir / "registry.sqlite").value();
    const auto pages = query_int(conn, "PRAGMA page_count");
    // The limit belongs to this connection, so the same one must do the writing. It leaves room
    // for one more page, while 1 MiB needs at least 16 even at SQLite's largest page size of 64
    // KiB.
    ASSERT_TRUE(conn.execute_batch("PRAGMA max_page_count=" + std::to_string(pages + 1)));
    auto stored = store_module_catalog(conn, std::string(1 << 20, 'x'), "sig");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, code::disk_full);
    EXPECT_EQ(stored.error().message, model::message::module_registry_failed);
}

TEST(RegistryValues, TheRefKeyCarriesTheWholeVersion) {
    auto ref = testing::entry("xq.fenowl.reader", "1.2.3-rc.1+build.5", 'b').module_ref;
    EXPECT_EQ(module_ref_key(ref), "xq.fenowl.reader/1.2.3-rc.1+build.5/" +
                                       std::string(contracts::kCoreTarget) + "/" +
                                       testing::digest('b'));
}

TEST(RegistryValues, UnsignedNumbersAboveTheSignedRangeAreRefusedBeforeBinding) {
    // SQLite integers are signed 64-bit values, so 2^63 - 1 is the last that fits and 2^63 is
    // refused.
    EXPECT_EQ(registry_integer(kMaxRegistryInteger).value(), INT64_MAX);
    EXPECT_EQ(registry_integer(kMaxRegistryInteger + 1).error().code,
              code::module_integer_overflow);

    TempFolder dir;
    auto conn = open_registry(dir / "registry.sqlite").value();
    contracts::UpdatePlan plan;
    plan.download_bytes = kMaxRegistryInteger + 1;
    EXPECT_EQ(insert_module_operation(conn, "op", plan).error().code,
              code::module_integer_overflow);
    // No operation "op" was stored, yet the overflow is what gets reported: the number is checked
    // before the row matters.
    EXPECT_EQ(update_operation_progress(conn, "op", kMaxRegistryInteger + 1).error().code,
              code::module_integer_overflow);
    EXPECT_EQ(read_history_active_set(conn, kMaxRegistryInteger + 1).error().code,
              code::module_integer_overflow);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM module_operations"), 0);
}

// The stored rows read back by the column rules: integers not negative and of their class, JSON
// texts one whole value.
TEST(RegistryRows, StoredValuesOfTheWrongFormAreRefused) {
    struct Case {
        const char* name;
        const char* damage;
        std::string_view code;
    };
    // Damaged integers give the database code, damaged JSON texts the invalid data code. One row
    // spoils module_state, not the operation, so reading an operation must also read the
    // registry's revision. The state is stored as a JSON string, quotes included, which is why a
    // bare ready is refused.
    const Case cases[] = {
        {"negative completed bytes", "UPDATE module_operations SET completed_bytes=-1",
         code::module_database_error},
        {"negative total bytes", "UPDATE module_operations SET total_bytes=-5",
         code::module_database_error},
        {"revision stored as text", "UPDATE module_state SET revision='x'",
         code::module_database_error},
        {"state without its quotes", "UPDATE module_operations SET state='ready'",
         code::invalid_data},
        {"empty error text", "UPDATE module_operations SET error_json=''", code::invalid_data},
        {"second value after the state", "UPDATE module_operations SET state='\"ready\" 1'",
         code::invalid_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        auto conn = open_registry(dir / "registry.sqlite").value();
        // The row has to exist first: an UPDATE that matches nothing also succeeds, and the damage
        // would never be stored.
        ASSERT_TRUE(insert_module_operation(conn, "op", contracts::UpdatePlan{}));
        ASSERT_TRUE(conn.execute_batch(c.damage));
        auto read = select_module_operation(conn, "op");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, c.code);
    }
}

TEST(RegistryRows, ANullErrorAndATrailingLineFeedRead) {
    TempFolder dir;
    auto conn = open_registry(dir / "registry.sqlite").value();
    ASSERT_TRUE(insert_module_operation(conn, "op", contracts::UpdatePlan{}));
    // JSON allows white space after a value, so the line feed is accepted where a second value is
    // not.
    ASSERT_TRUE(conn.execute_batch("UPDATE module_operations SET state='\"ready\"'||char(10)"));
    auto read = select_module_operation(conn, "op").value();
    EXPECT_EQ(read.state, contracts::ModuleOperationState::ready);
    EXPECT_FALSE(read.error);
}

}  // namespace
}  // namespace wordmere::modules
