/*
 * Runs one table of inputs through both percent decoders: the lenient one keeps a malformed escape
 * as text, the strict one refuses the whole input.
 */
#include <gtest/gtest.h>

#include <optional>

#include "wordmere/base/percent.hpp"

namespace wordmere::base {
namespace {

TEST(Percent, TheTwoRulesDifferOnlyOnMalformedEscapes) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view lenient;
        std::optional<std::string_view> strict;
    };
    // Decoding is a single pass: in "%2541" the "%25" becomes "%" and the "41" after it stays
    // text, giving "%41".
    const Case cases[] = {
        {"plain", "a/b c+d?e#f", "a/b c+d?e#f", "a/b c+d?e#f"},
        {"escapes of either case", "%D1%8f%2F", "\xD1\x8F/", "\xD1\x8F/"},
        {"escape at the very end", "x%41", "xA", "xA"},
        {"a decoded percent is not read again", "%2541", "%41", "%41"},
        {"NUL byte", "a%00b", std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
        {"one digit at the end", "x%4", "x%4", std::nullopt},
        {"lone percent", "100%", "100%", std::nullopt},
        {"not hexadecimal", "%zz%4g", "%zz%4g", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode_lenient(c.text), c.lenient) << c.name;
        const auto strict = percent_decode_strict(c.text);
        EXPECT_EQ(strict.has_value(), c.strict.has_value()) << c.name;
        // A mismatch in presence is already reported above; this guard keeps an empty optional
        // from being read.
        if (strict && c.strict) {
            EXPECT_EQ(*strict, *c.strict) << c.name;
        }
    }
}

}  // namespace
}  // namespace wordmere::base
