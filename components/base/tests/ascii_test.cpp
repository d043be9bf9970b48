#include <gtest/gtest.h>

#include <string_view>

#include "wordmere/base/ascii.hpp"

namespace wordmere::base {
namespace {

TEST(Ascii, OnlyAsciiLettersMatchAcrossCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"LOCALHOST", "localhost", true},
        {"", "", true},
        {"yes", "ye", false},
        {"@", "`", false},                // the bytes just before A and after Z
        {"[", "{", false},                // the bytes just after Z and z
        {"\xD0\x90", "\xD0\xB0", false},  // Cyrillic А/а: not ASCII, compared as bytes
        {"\xC3\x89", "\xC3\x89", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ascii_ci(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ascii_ci(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Ascii, PrefixesCompareTheLeadingBytesOnly) {
    EXPECT_TRUE(starts_with_ascii_ci("URN:uuid:1", "urn:"));
    EXPECT_TRUE(starts_with_ascii_ci("abc", ""));
    EXPECT_FALSE(starts_with_ascii_ci("ur", "urn:"));
    EXPECT_FALSE(starts_with_ascii_ci("xurn:", "urn:"));
}

}  // namespace
}  // namespace wordmere::base
