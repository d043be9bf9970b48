/*
 * Checks how version leases are counted in the shared InUseTable: a version is in use while at
 * least one lease on it lives, and a lease keeps the table itself alive.
 */
#include "wordmere/modules/leases.hpp"

#include <gtest/gtest.h>

#include "modules_test_support.hpp"

namespace wordmere::modules {
namespace {

TEST(VersionLeases, CountOncePerLeaseWhateverItsCopies) {
    auto table = std::make_shared<InUseTable>();
    auto ref = testing::entry("xq.fenowl.a", "1.0.0", 'a').module_ref;
    // Same id and digest; the build part of the version alone makes it another entry in the table.
    auto other = testing::entry("xq.fenowl.a", "1.0.0+b", 'a').module_ref;
    EXPECT_FALSE(is_version_in_use(*table, ref));

    auto first = acquire_version_lease(table, ref, 1);
    std::optional<VersionLease> second = make_version_lease(table, ref);
    EXPECT_EQ(table->count(ref), 2u);
    EXPECT_FALSE(is_version_in_use(*table, other));
    {
        VersionLease copy = first.lease;
        EXPECT_EQ(table->count(ref), 2u);
    }
    EXPECT_EQ(table->count(ref), 2u);
    // Assigning an empty lease drops the first one, so the count rests on `second` alone.
    first.lease = VersionLease();
    EXPECT_TRUE(is_version_in_use(*table, ref));
    second.reset();
    EXPECT_FALSE(is_version_in_use(*table, ref));
}

TEST(VersionLeases, ALeaseOutlivesTheOwnerOfItsTable) {
    auto ref = testing::entry("xq.fenowl.a", "1.0.0", 'a').module_ref;
    std::optional<VersionLease> lease;
    std::weak_ptr<InUseTable> seen;
    {
        auto table = std::make_shared<InUseTable>();
        seen = table;
        // The block ends the only other owner of the table; the lease must hold it from here on.
        lease = make_version_lease(table, ref);
    }
    ASSERT_FALSE(seen.expired());
    EXPECT_TRUE(seen.lock()->contains(ref));
    lease.reset();
    EXPECT_TRUE(seen.expired());
}

}  // namespace
}  // namespace wordmere::modules
