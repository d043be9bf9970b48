#include <gtest/gtest.h>

#include <string>

#include "wordmere/base/stream_safe.hpp"

namespace wordmere::base {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

constexpr std::string_view kJoiner = "\xCD\x8F";
constexpr std::string_view kAcute = "\xCC\x81";        // U+0301, class 230
constexpr std::string_view kGrave = "\xCC\x96";        // U+0316, class 220
constexpr std::string_view kU_DiaMacron = "\xC7\x95";  // U+01D5: U, U+0308, U+0304
constexpr std::string_view kDialytika = "\xCD\x84";    // U+0344: U+0308, U+0301
constexpr std::string_view kDiaeresis = "\xC2\xA8";    // U+00A8: space, U+0308 (compatibility)

TEST(StreamSafe, AJoinerGoesBeforeTheThirtyFirstNonStarterInARow) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII", "plain text", "plain text"},
        {"Cyrillic with its own accents", "\xD1\x91\xD0\xB6 \xD0\xB8\xCC\x86",
         "\xD1\x91\xD0\xB6 \xD0\xB8\xCC\x86"},
        {"thirty marks", "a" + repeat(kAcute, 30), "a" + repeat(kAcute, 30)},
        {"thirty-one marks", "a" + repeat(kAcute, 31),
         "a" + repeat(kAcute, 30) + std::string(kJoiner) + std::string(kAcute)},
        {"a run out of order, every thirty",
         "a" + repeat(std::string(kAcute) + std::string(kGrave), 31),
         "a" +
             repeat(repeat(std::string(kAcute) + std::string(kGrave), 15) + std::string(kJoiner),
                    2) +
             std::string(kAcute) + std::string(kGrave)},
        {"a starter ends a run", repeat(kAcute, 20) + "b" + repeat(kAcute, 20),
         repeat(kAcute, 20) + "b" + repeat(kAcute, 20)},
        {"marks a precomposed letter ends with count",
         std::string(kU_DiaMacron) + repeat(kAcute, 29),
         std::string(kU_DiaMacron) + repeat(kAcute, 28) + std::string(kJoiner) +
             std::string(kAcute)},
        {"a character of two marks counts two", "a" + repeat(kDialytika, 16),
         "a" + repeat(kDialytika, 15) + std::string(kJoiner) + std::string(kDialytika)},
        {"compatibility decompositions count", std::string(kDiaeresis) + repeat(kAcute, 30),
         std::string(kDiaeresis) + repeat(kAcute, 29) + std::string(kJoiner) + std::string(kAcute)},
        {"a joiner already there ends a run",
         "a" + repeat(kAcute, 30) + std::string(kJoiner) + repeat(kAcute, 30),
         "a" + repeat(kAcute, 30) + std::string(kJoiner) + repeat(kAcute, 30)},
        {"a byte that is not UTF-8 ends a run", repeat(kAcute, 20) + "\xFF" + repeat(kAcute, 20),
         repeat(kAcute, 20) + "\xFF" + repeat(kAcute, 20)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        EXPECT_EQ(make_stream_safe(text), c.expected != c.text);
        EXPECT_EQ(text, c.expected);
        // Stream-safe text stays as it is.
        EXPECT_FALSE(make_stream_safe(text));
    }
}

}  // namespace
}  // namespace wordmere::base
