#include "wordmere/model/search_form.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <gtest/gtest.h>

namespace wordmere::model {
namespace {

TEST(NormalizeSearchForm, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\xC2\xA0\n", ""},
        {"  Big   Cat\t", "big cat"},
        {"two\xC2\xA0words", "two words"},
        {"a\xE3\x80\x80"
         "b\xE2\x80\xA8"
         "c",
         "a b c"},
        {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},  // ZWSP is no white space
        {"E\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},         // E + acute, é
        {"\xC3\x89", "\xC3\xA9"},                            // É
        {"\xC4\xB0", "i\xCC\x87"},                           // İ
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3",
         "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1\xCF\x83"},  // ΣΟΦΙΑΣ: final sigma stays σ
        {"Ёлка ПРИВЕТ", "ёлка привет"},
        {"Straße", "straße"},
        {"\xEF\xAC\x81"
         "le",
         "\xEF\xAC\x81"
         "le"},              // the ligature is kept
        {"Ｗide", "ｗide"},  // no compatibility forms
        {"co-op, it's", "co-op, it's"},
        {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_search_form(c.in), c.out) << c.in;
}

TEST(NormalizeSearchForm, LowercasesEachCodePointWithoutContext) {
    // The mapping of every code point that changes when lowercased equals ICU's full root-locale
    // mapping of that code point alone (where no context rule can apply).
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) continue;
        UChar in[2];
        std::int32_t n = 0;
        U16_APPEND_UNSAFE(in, n, c);
        UChar lower[8];
        UErrorCode status = U_ZERO_ERROR;
        const auto m = u_strToLower(lower, 8, in, n, "", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        char expected[32];
        std::int32_t length = 0;
        u_strToUTF8(expected, sizeof expected, &length, lower, m, &status);
        char source[8];
        std::int32_t sn = 0;
        U8_APPEND_UNSAFE(source, sn, c);
        // Compare before the final NFC, which may compose the result further.
        const auto got =
            normalize_search_form(std::string_view(source, static_cast<std::size_t>(sn)));
        const auto want =
            normalize_search_form(std::string_view(expected, static_cast<std::size_t>(length)));
        EXPECT_EQ(got, want) << std::hex << c;
    }
}

// A run of combining marks out of canonical order is normalised thirty marks at a time: a
// U+034F COMBINING GRAPHEME JOINER after each thirty bounds the normaliser's work per character,
// at any length of the run. The form reads back as itself.
TEST(NormalizeSearchForm, ARunOfMarksOutOfOrderIsNormalisedThirtyAtATime) {
    const std::string acute = "\xCC\x81", below = "\xCC\x96", joiner = "\xCD\x8F";
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    for (const std::size_t pairs : {1000u, 2000u}) {
        SCOPED_TRACE(pairs);
        // Each thirty marks in canonical order (class 220 before 230); the first acute composes.
        std::string expected = "\xC3\xA1";
        for (std::size_t left = 2 * pairs, chunk = 0; left > 0; ++chunk) {
            const std::size_t in_chunk = std::min<std::size_t>(30, left) / 2;
            if (chunk > 0) expected += joiner;
            expected += repeat(below, in_chunk) + repeat(acute, in_chunk - (chunk == 0 ? 1 : 0));
            left -= 2 * in_chunk;
        }
        const std::string form = normalize_search_form("A" + repeat(acute + below, pairs));
        EXPECT_EQ(form, expected);
        EXPECT_EQ(normalize_search_form(form), form);
    }
}

TEST(StripConverterCredit, Table) {
    const auto& cc = default_converter_credit();
    const std::string en =
        std::string(cc.english_phrase) + " \xE2\x80\x94 " + std::string(cc.address);
    const std::string ru =
        std::string(cc.russian_phrase) + " \xE2\x80\x94 " + std::string(cc.escaped_address);
    EXPECT_EQ(cc.english_phrase.size(), 24u);
    EXPECT_EQ(cc.russian_phrase.size(), 56u);
    EXPECT_EQ(cc.address.size(), 39u);
    EXPECT_EQ(cc.escaped_address.size(), 40u);
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string other_address =
        std::string(cc.english_phrase) + " \xE2\x80\x94 https://other.example/";
    const std::string other_case =
        "Converted With LexiForge \xE2\x80\x94 " + std::string(cc.address);
    const Case cases[] = {
        {"About\n" + en + "\nMore\n", "About\nMore"},
        {"About\r\n" + ru + "\r\nMore", "About\r\nMore"},
        {"About\n\n" + en, "About"},
        {"About\r\n\r\n" + en + "\n", "About"},
        {en, ""},
        {ru + "\n", ""},
        {"x\n \t" + en + "  \n", "x"},
        {"x\n\xC2\xA0" + en, "x"},
        {"keep  \n" + en, "keep  "},
        // Lines that only look like the credit stay, and the description comes back unchanged.
        {other_address, other_address},
        {other_case + "\n\n", other_case + "\n\n"},
        {"Intro " + en, "Intro " + en},
        {"plain text\n\n", "plain text\n\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_converter_credit(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wordmere::model
