#include <gtest/gtest.h>

#include "wordmere/base/utf8.hpp"

namespace wordmere::base {
namespace {

TEST(Utf8Text, WellFormedness) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii text that is longer than eight bytes", true},
        {"ёжик 😀", true},
        {"\xEF\xBF\xBF", true},           // U+FFFF
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xC3", false},                  // cut short
        {"\xE2\x82", false},              // cut short
        {"\xC0\xAF", false},              // overlong
        {"\xE0\x80\xAF", false},          // overlong
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xF5\x80\x80\x80", false},      // no such lead byte
        {"abcdefgh\xFF", false},          // after an ASCII run
        {"abcdefgh\x80ijklmnop", false},  // a lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
    }
}

TEST(Utf8Text, LossyFormReplacesEveryByteThatStartsNoSequence) {
    EXPECT_EQ(to_lossy_utf8("ok/путь"), "ok/путь");
    EXPECT_EQ(to_lossy_utf8("/x\xFF\xFE"), "/x\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(to_lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(to_lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
    EXPECT_TRUE(is_valid_utf8(to_lossy_utf8("a\xE2\x82")));
}

TEST(Utf8Text, ScalarCountCountsEachBadByteAsOneReplacement) {
    struct Case {
        std::string_view text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"plain ascii text that is longer than eight bytes", 48},
        {"ёжик 😀", 6},
        {"\xE2\x82", 2},                   // cut short: two bytes, two replacements
        {"\x80\x80\x80", 3},               // stray continuation bytes are not free
        {"abcdefgh\x80\x80ijklmnop", 18},  // after and before an ASCII run
        {"\xFF\xFE", 2},                   // no such lead byte
        {"\xC0\xAF", 2},                   // overlong
        {"\xED\xA0\x80", 3},               // surrogate
        {"\xF4\x90\x80\x80", 4},           // above U+10FFFF
        {"\xD1\x8F\xFF\xE2\x82z", 5},      // mixed, as next_code_point steps it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scalar_count(c.text), c.count) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(scalar_count(to_lossy_utf8(c.text)), c.count);  // what is shown is as long
    }
}

TEST(Utf8Text, CodePointsRoundTrip) {
    const std::u32string points = {U'a',  0x7F,   0x80,    0x44F,   0x7FF,
                                   0x800, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    std::string text;
    for (char32_t cp : points)
        append_utf8(text, cp);
    ASSERT_TRUE(is_valid_utf8(text));
    std::size_t pos = 0;
    std::u32string back;
    while (pos < text.size())
        back.push_back(next_code_point(text, pos));
    EXPECT_EQ(back, points);
}

TEST(Utf8Text, NextCodePointStepsOverABadByteOneAtATime) {
    const std::string_view text = "\xD1\x8F\xFF\xE2\x82z";
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(text, pos), char32_t{0x44F});
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(next_code_point(text, pos), char32_t{0xFFFD});
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(next_code_point(text, pos), char32_t{0xFFFD});  // cut-short sequence
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(next_code_point(text, pos), char32_t{0xFFFD});
    EXPECT_EQ(next_code_point(text, pos), char32_t{U'z'});
    EXPECT_EQ(pos, text.size());
}

TEST(Utf8Text, SequenceAtGivesLengthAndCodePointOrZero) {
    char32_t cp = 0;
    EXPECT_EQ(utf8_sequence_at("a\xD1\x8F", 1, &cp), 2u);
    EXPECT_EQ(cp, char32_t{0x44F});
    EXPECT_EQ(utf8_sequence_at("\xF0\x9F\x98\x80", 0, &cp), 4u);
    EXPECT_EQ(cp, char32_t{0x1F600});
    EXPECT_EQ(utf8_sequence_at("\xD1", 0), 0u);      // cut short by the end of the text
    EXPECT_EQ(utf8_sequence_at("\xD1\x8F", 1), 0u);  // a continuation byte starts nothing
}

}  // namespace
}  // namespace wordmere::base
