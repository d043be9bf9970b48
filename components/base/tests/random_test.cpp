/*
 * Checks that random bytes fill a whole buffer and that the UUIDs made and recognised here are
 * lowercase version 4 text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "wordmere/base/random.hpp"

namespace wordmere::base {
namespace {

TEST(Random, FillsTheWholeBuffer) {
    // Larger than one getrandom call is sure to give; all zero after it would mean unfilled.
    std::vector<std::byte> bytes(70000);
    ASSERT_TRUE(random_bytes(bytes).has_value());
    const auto zeros = std::count(bytes.begin(), bytes.end(), std::byte{0});
    // Random data holds about 70000 / 256, or 273, zero bytes, so 1000 leaves ample room for
    // chance.
    EXPECT_LT(zeros, 1000);
    EXPECT_TRUE(random_bytes(std::span<std::byte>()).has_value());
}

TEST(UuidV4, IsLowercaseVersion4Text) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = new_uuid_v4();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(is_uuid_v4_text(*id)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 64u);
    // Each refusal breaks one rule: uppercase digits, version 1, a variant digit outside 8 to b,
    // and missing hyphens.
    EXPECT_FALSE(is_uuid_v4_text("6F9619FF-8B86-4011-B42D-00CF4FC964FF"));
    EXPECT_FALSE(is_uuid_v4_text("6f9619ff-8b86-1011-b42d-00cf4fc964ff"));
    EXPECT_FALSE(is_uuid_v4_text("6f9619ff-8b86-4011-c42d-00cf4fc964ff"));
    EXPECT_FALSE(is_uuid_v4_text("6f9619ff8b864011b42d00cf4fc964ff"));
}

TEST(UuidV4, MarksVersionAndVariantOverAnyBytes) {
    std::array<std::byte, 16> bytes;
    bytes.fill(std::byte{0xFF});
    // Only the version and variant bits change: all ones give 4f and bf in those two bytes, all
    // zeros give 40 and 80.
    mark_uuid_v4(bytes);
    char text[36];
    write_uuid_text(bytes, text);
    EXPECT_EQ(std::string_view(text, 36), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    bytes.fill(std::byte{0x00});
    mark_uuid_v4(bytes);
    write_uuid_text(bytes, text);
    EXPECT_EQ(std::string_view(text, 36), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace wordmere::base
