#include "wordmere/base/white_space.hpp"

#include <gtest/gtest.h>

namespace wordmere::base {
namespace {

TEST(WhiteSpace, TheUnicodeSet) {
    // Every White_Space code point, then neighbours and look-alikes that are not.
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                               0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                               0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                               0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t cp : spaces) {
        EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    }
    const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x7F,
                               0x84,   0x86,   0x9F,   0xA1,   0x180E, 0x200B,
                               0x200C, 0x2060, 0xFEFF, 0x3001, 0xFFFD, 0x1F600};
    for (const char32_t cp : others) {
        EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(WhiteSpace, Trim) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only spaces", " \t\r\n\xC2\xA0\xE3\x80\x80", ""},
        {"nothing to trim", "a b", "a b"},
        {"ASCII ends", "\t a b \n", "a b"},
        {"Unicode ends", "\xC2\xA0 a\xE2\x80\x83\x62\xE3\x80\x80\xE2\x80\xA8", "a\xE2\x80\x83\x62"},
        {"Cyrillic kept", " ёж ", "ёж"},
        {"zero width space kept",
         "\xE2\x80\x8B"
         "a\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "a\xE2\x80\x8B"},
        {"ill-formed byte kept", " \xFF ", "\xFF"},
        {"continuation bytes before a space", "a\x80\x80\x80\xC2\xA0", "a\x80\x80\x80"},
        {"a cut sequence is no space", " \xE3\x80", "\xE3\x80"},
        {"a space inside a cut sequence", "\xE3\xE3\x80\x80", "\xE3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
    }
}

TEST(WhiteSpace, Collapse) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view collapsed;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only spaces", " \t\xE3\x80\x80 ", ""},
        {"runs inside", "  two  \xE2\x80\x83words \n", "two words"},
        {"one kind replaced", "a\xC2\xA0\x62", "a b"},
        {"other characters kept", "ёж\tи  😀", "ёж и 😀"},
        {"ill-formed bytes kept", "\xFF \xC3 x", "\xFF \xC3 x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collapse_white_space(c.text), c.collapsed) << c.name;
    }
}

}  // namespace
}  // namespace wordmere::base
