/*
 * Checks how the registry database records module versions, changes their status, and stores the
 * signed catalog and the trust documents. The tests write through the inventory functions and read
 * back through the select, list and read functions, over one connection. The inventory revision
 * serves as a witness of which calls counted as a change. It starts at zero for each test, because
 * the fixture opens a new database in its own temporary folder.
 */
#include "wordmere/modules/registry_inventory.hpp"

#include <gtest/gtest.h>

#include "modules_test_support.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using storage::testing::TempFolder;
using testing::entry;

// Members are built in this order and destroyed in reverse, so the folder exists before the
// database opens in it and outlives the connection.
class Inventory : public ::testing::Test {
  protected:
    TempFolder dir;
    DatabaseConnection conn = open_registry(dir / "registry.sqlite").value();

    std::uint64_t counter() { return select_inventory_revision(conn).value(); }
    // Folds the empty optional of an unrecorded version into "none", so tests compare plain
    // strings. The outer value() is taken first, so a failed query does not pass for an unrecorded
    // version.
    std::string status(const contracts::ModuleRef& ref) {
        return select_version_status(conn, ref).value().value_or("none");
    }
};

TEST_F(Inventory, RecordingTwiceKeepsOneCachedRowWithTheFirstSigner) {
    auto e = entry("xq.fenowl.reader", "1.0.0", 'a');
    ASSERT_TRUE(record_module_version(conn, e, "author"));
    ASSERT_TRUE(record_module_version(conn, e, "other"));
    EXPECT_EQ(list_version_entries(conn).value(), std::vector{e});
    EXPECT_EQ(select_version_status_signer(conn, e.module_ref).value(),
              (VersionStatus{"cached", "author"}));
    // The second call adds no row and keeps the first signer, yet it still raises the revision: 0,
    // 1, 2.
    EXPECT_EQ(counter(), 2u);
    EXPECT_EQ(select_version_entry(conn, e.module_ref).value(), e);
}

TEST_F(Inventory, RecordingAgainKeepsInstalledAndReturnsQuarantinedToCached) {
    auto a = entry("xq.fenowl.a", "1.0.0", 'a');
    auto b = entry("xq.fenowl.b", "1.0.0", 'b');
    ASSERT_TRUE(record_module_version(conn, a, "author"));
    ASSERT_TRUE(record_module_version(conn, b, "author"));
    ASSERT_TRUE(set_module_version_status(conn, a.module_ref, kStatusInstalled));
    ASSERT_TRUE(set_module_version_status(conn, b.module_ref, kStatusQuarantined));
    // Only the url differs. The reference and its digest stay the same, so this is a repeat and
    // not a conflict, and the entry stored first is the one kept.
    auto changed = a;
    changed.url = "https://example.org/other.wmmod";
    ASSERT_TRUE(record_module_version(conn, changed, "author"));
    ASSERT_TRUE(record_module_version(conn, b, "author"));
    EXPECT_EQ(status(a.module_ref), "installed");
    EXPECT_EQ(select_version_entry(conn, a.module_ref).value(), a);
    EXPECT_EQ(status(b.module_ref), "cached");
}

TEST_F(Inventory, ASecondArchiveHashForOneVersionConflicts) {
    ASSERT_TRUE(record_module_version(conn, entry("xq.fenowl.a", "1.0.0+one", 'a'), "author"));
    auto conflict = record_module_version(conn, entry("xq.fenowl.a", "1.0.0+one", 'b'), "author");
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code, code::module_version_conflict);
    // The refused record leaves the revision at 1, so a conflict does not count as a change.
    EXPECT_EQ(counter(), 1u);
    // Build metadata alone makes another version.
    EXPECT_TRUE(record_module_version(conn, entry("xq.fenowl.a", "1.0.0+two", 'b'), "author"));
}

TEST_F(Inventory, UnknownVersionsChangeOnlyTheCounter) {
    auto e = entry("xq.fenowl.a", "1.0.0", 'a');
    // Neither this call nor the delete finds a row, yet both succeed and each adds one to the
    // revision. Success is therefore no proof that the version was recorded.
    ASSERT_TRUE(set_module_version_status(conn, e.module_ref, kStatusInstalled));
    ASSERT_TRUE(delete_module_version(conn, e.module_ref));
    EXPECT_EQ(counter(), 2u);
    EXPECT_FALSE(select_version_status(conn, e.module_ref).value());
    ASSERT_TRUE(record_module_version(conn, e, "author"));
    auto bad = set_module_version_status(conn, e.module_ref, "broken");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, code::module_database_error);
    // The third step comes from recording the entry; the refused status adds nothing and leaves
    // the row cached.
    EXPECT_EQ(counter(), 3u);
    EXPECT_EQ(status(e.module_ref), "cached");
}

TEST_F(Inventory, AnUnreadableEntryFailsTheListButNotOtherLookups) {
    auto a = entry("xq.fenowl.a", "1.0.0", 'a');
    auto b = entry("xq.fenowl.b", "1.0.0", 'b');
    ASSERT_TRUE(record_module_version(conn, a, "author"));
    ASSERT_TRUE(record_module_version(conn, b, "author"));
    // Writes past the inventory functions to leave an entry that cannot be parsed, while the row
    // and its key stay in place.
    ASSERT_TRUE(conn.execute("UPDATE module_versions SET entry_json='{' WHERE ref_key=?",
                             module_ref_key(a.module_ref)));
    EXPECT_EQ(list_version_entries(conn).error().code, code::invalid_data);
    // Recording b fails although its own row is intact, so one unreadable entry blocks further
    // records. The status lookup still answers.
    EXPECT_EQ(record_module_version(conn, b, "author").error().code, code::invalid_data);
    EXPECT_EQ(status(b.module_ref), "cached");
}

TEST_F(Inventory, TheCatalogTableIsMadeOnFirstUseAndItsRowReplaced) {
    EXPECT_FALSE(read_stored_catalog(conn).value());
    ASSERT_TRUE(store_module_catalog(conn, "one", "sig1"));
    // The explicit length of 4 keeps the trailing zero byte, which a plain literal would lose. The
    // comparison below then shows that the bytes are not cut at a zero.
    ASSERT_TRUE(store_module_catalog(conn, std::string("two\0", 4), "sig2"));
    EXPECT_EQ(read_stored_catalog(conn).value(), (SignedBytes{std::string("two\0", 4), "sig2"}));
}

TEST_F(Inventory, TrustDocumentsAreAddedOnceAndReadInRevisionOrder) {
    // The tag goes into both the text and the signature, so two documents of one revision can
    // still be told apart.
    auto doc = [](int revision, const char* tag) {
        return SignedBytes{"{\"revision\":" + std::to_string(revision) +
                               ",\"keys\":{},\"revoked_keys\":[],\"revoked_artifacts\":[\"" + tag +
                               "\"]}",
                           std::string("sig-") + tag};
    };
    ASSERT_TRUE(store_trust_documents(conn, {doc(3, "c"), doc(1, "a")}));
    // Revision 1 is already stored, so "other" is passed over without an error and "a" stays,
    // while revision 2 of the same list is added.
    ASSERT_TRUE(store_trust_documents(conn, {doc(1, "other"), doc(2, "b")}));
    EXPECT_EQ(read_trust_documents(conn).value(),
              (std::vector{doc(1, "a"), doc(2, "b"), doc(3, "c")}));

    // All or none: a bad document anywhere stores nothing of its list.
    EXPECT_EQ(store_trust_documents(conn, {doc(4, "d"), {"not json", "sig"}}).error().code,
              code::invalid_data);
    // The revision is 2^63, one more than a signed 64-bit integer can hold.
    auto huge =
        SignedBytes{"{\"revision\":9223372036854775808,\"keys\":{},\"revoked_keys\":[]}", "sig"};
    EXPECT_EQ(store_trust_documents(conn, {doc(5, "e"), huge}).error().code,
              code::module_integer_overflow);
    // Still revisions 1, 2 and 3: neither 4 nor 5 was kept, though each came before the bad
    // document in its list.
    EXPECT_EQ(read_trust_documents(conn).value().size(), 3u);
}

}  // namespace
}  // namespace wordmere::modules
