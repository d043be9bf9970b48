/*
 * Pins down the text helpers behind DSL export: escaping, decoding of references and percent
 * escapes, white-space handling, and the mapping of package resource keys to archive names. Table
 * rows carry a name or key that is streamed into the failure message, so a failing row can be told
 * from its neighbours. Media references are resolved against a table that dsl_resource_names
 * builds from small resources made by a local helper.
 */
#include "wordmere/exporter/dsl_text.hpp"

#include <gtest/gtest.h>

namespace wordmere::exporter {
namespace {

TEST(DslText, EscapesTheTwelveSpecialCharactersOnly) {
    EXPECT_EQ(escape_dsl_text("#()<>@[\\]{}~"), "\\#\\(\\)\\<\\>\\@\\[\\\\\\]\\{\\}\\~");
    EXPECT_EQ(escape_dsl_text("a*b^c\"d é"), "a*b^c\"d é");
}

TEST(DslText, QuotedEscapeDoublesBackslashesThenQuotesThenBlanksLineEnds) {
    // Backslashes have to be doubled before quotes are escaped; the other way round, the backslash
    // added for the quote would be doubled too.
    EXPECT_EQ(escape_dsl_quoted("a\\b\"c"), "a\\\\b\\\"c");
    // Each line-end character becomes its own blank, so CR LF leaves two.
    EXPECT_EQ(escape_dsl_quoted("one\r\ntwo\nthree"), "one  two three");
}

TEST(DslText, DecodesCharacterReferences) {
    struct Case {
        const char* name;
        const char* text;
        const char* decoded;
    };
    // In the prefix row, "&notit;" matches the legacy name "not" and leaves "it;" as text.
    // References 128 and 0x99 give the euro and trade mark signs instead of C1 controls, and code
    // points that are not valid characters become U+FFFD.
    const Case cases[] = {
        {"named", "A &amp; B &lt;x&gt;", "A & B <x>"},
        {"legacy name without semicolon", "&copy 2020 &ampx", "\xC2\xA9 2020 &x"},
        {"longest legacy prefix", "&notit;", "\xC2\xACit;"},
        {"unknown name stays", "&bogus; & &;", "&bogus; & &;"},
        {"decimal and hex", "&#65;&#x42;&#X43", "ABC"},
        {"windows-1252 range", "&#128;&#x99;", "\xE2\x82\xAC\xE2\x84\xA2"},
        {"null, surrogate, too large", "&#0;&#xD800;&#x110000;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"no digits stays", "&#; &#x;", "&#; &#x;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_character_references(c.text), c.decoded) << c.name;
    }
}

TEST(DslText, ReferenceTextDecodesReferencesThenPercentsThenRepairsUtf8) {
    EXPECT_EQ(decode_reference_text("a%20b&amp;%41"), "a b&A");
    // Byte FF cannot occur in UTF-8, so repair has to follow percent decoding to see it.
    EXPECT_EQ(decode_reference_text("%FFx"), "\xEF\xBF\xBDx");
    EXPECT_EQ(decode_reference_text("%2"), "%2");
}

TEST(DslText, TrimsAndCollapsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_space("\xC2\xA0 a b\xE3\x80\x80\t"), "a b");
    EXPECT_EQ(collapse_unicode_space("  two  \xE2\x80\x83words \n"), "two words");
    EXPECT_EQ(collapse_unicode_space(" \t "), "");
}

TEST(DslText, ResourceNamesOfKeys) {
    struct Case {
        const char* key;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"img\\a.png", "img/a.png"},
        {"\\\\/sound\\b.wav", "sound/b.wav"},
        {"plain.jpg", "plain.jpg"},
        {"../up.png", std::nullopt},
        {"a//b.png", std::nullopt},
        {"a/./b.png", std::nullopt},
        {"dir/", std::nullopt},
        {"C:\\x.png", std::nullopt},
        {"bell\x07.png", std::nullopt},
        {"c1\xC2\x85.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dsl_resource_name(c.key), c.name) << c.key;
}

storage::PackageResource resource(std::string key) {
    storage::PackageResource r;
    // Reads the key before the next line moves it away.
    r.resource_id = "id-" + key;
    r.key = std::move(key);
    return r;
}

TEST(DslText, MediaReferencesResolveExactlyThenByOneCaseInsensitiveMatch) {
    const auto table = dsl_resource_names({resource("img\\a.png"), resource("snd/b.wav")});
    EXPECT_EQ(resolve_media_reference("./IMG/A.PNG", table), "img/a.png");
    EXPECT_EQ(resolve_media_reference("././/img\\a.png", table), "img/a.png");
    EXPECT_EQ(resolve_media_reference("snd%2Fb.wav", table), "snd/b.wav");
    EXPECT_EQ(resolve_media_reference("missing.png", table), std::nullopt);

    const auto twins = dsl_resource_names({resource("A.png"), resource("a.png")});
    // An exact match wins even though "A.png" also matches when case is ignored.
    EXPECT_EQ(resolve_media_reference("a.png", twins), "a.png");
    // Neither key matches exactly and both match without case, so the reference is ambiguous and
    // resolves to nothing.
    EXPECT_EQ(resolve_media_reference("a.PNG", twins), std::nullopt);
}

TEST(DslText, KeysNamingOneArchiveNameKeepTheFirst) {
    // Both keys reduce to "x/y.png"; the surviving resource keeps its own key spelling.
    const auto table = dsl_resource_names({resource("\\x\\y.png"), resource("x/y.png")});
    ASSERT_EQ(table.resources().size(), 1u);
    EXPECT_EQ(table.resources()[0].resource.key, "\\x\\y.png");
}

}  // namespace
}  // namespace wordmere::exporter
