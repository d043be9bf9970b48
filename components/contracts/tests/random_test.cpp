/*
 * Draws 64 identifiers, checks each with the text predicate and the set for repeats, then gives
 * that predicate three near misses.
 */
#include <set>

#include <gtest/gtest.h>

#include "wordmere/contracts/random.hpp"

namespace wordmere::contracts {
namespace {

TEST(Uuid, IsLowercaseVersion4Text) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = new_uuid_v4();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(is_uuid_v4_text(*id)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 64u);
    // Each literal breaks one property: lower case, version digit 4, hyphens.
    EXPECT_FALSE(is_uuid_v4_text("6F9619FF-8B86-4011-B42D-00CF4FC964FF"));
    EXPECT_FALSE(is_uuid_v4_text("6f9619ff-8b86-1011-b42d-00cf4fc964ff"));
    EXPECT_FALSE(is_uuid_v4_text("6f9619ff8b864011b42d00cf4fc964ff"));
}

}  // namespace
}  // namespace wordmere::contracts
