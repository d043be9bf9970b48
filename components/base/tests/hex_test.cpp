/*
 * Checks hex writing, which gives lowercase only, against digit reading, which takes either case.
 */
#include <gtest/gtest.h>

#include "wordmere/base/hex.hpp"

namespace wordmere::base {
namespace {

TEST(Hex, WritesTwoLowercaseDigitsAByte) {
    EXPECT_EQ(to_hex(std::string_view("")), "");
    // The length is explicit because the first byte is NUL, where a plain literal would end.
    EXPECT_EQ(to_hex(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    std::string out = "id:";
    const std::byte bytes[] = {std::byte{0xDE}, std::byte{0xAD}};
    append_hex(out, bytes);
    EXPECT_EQ(out, "id:dead");
}

TEST(Hex, ReadsDigitsOfEitherCase) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // Mostly the neighbours of the valid ranges, where an off-by-one comparison would slip
    // through.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
    EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
    EXPECT_TRUE(is_lower_hex(""));
    EXPECT_FALSE(is_lower_hex("abcDef"));
    EXPECT_FALSE(is_lower_hex("12 3"));
}

}  // namespace
}  // namespace wordmere::base
