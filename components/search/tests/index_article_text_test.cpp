/*
 * Checks a fast one-pass reader of article JSON against the full parser, which serves as the
 * reference. Each case starts from the writer's own output, sometimes with one edit, and says
 * whether the fast reader should take it. Both results are reduced to the same plain struct and
 * compared, and the combined reader must succeed exactly when the full parser does.
 */
#include "index/article_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wordmere::search::detail {
namespace {

using model::ZoneKind;

// The edits made by with() search for literal pieces of this entry's JSON, such as the line number
// 42 or the text "a hue", so changing a value here means changing those cases too. One zone has
// its optional value and the other lacks it, which covers both spellings.
model::ImportedEntry sample() {
    model::ImportedEntry e;
    e.source_id = "17";
    e.source_name = "d.dsl";
    e.source_line = 42;
    e.raw_headwords = {"colour", "color"};
    e.headwords = {{"colour", "colour", model::HeadwordKind::primary},
                   {"color", "color", model::HeadwordKind::alternate}};
    e.display_headword = "colour";
    e.html = "<div class=\"x\">colour</div>";
    e.zones = {{ZoneKind::definition, "a hue", std::nullopt},
               {ZoneKind::comment, "brit.", std::string("c")}};
    e.links = {{"l1", model::LinkKind::entry, "hue", std::nullopt, "hue"}};
    e.resource_keys = {"k"};
    e.source_fingerprint = "f";
    return e;
}

// Holds only what is compared: display headword, headword texts, and zone kinds and texts, in
// order. A difference in links or source fields would not show up here.
struct Expected {
    std::string display;
    std::vector<std::string> headwords;
    std::vector<std::pair<ZoneKind, std::string>> zones;
};

Expected expected_of(const model::ImportedEntry& e) {
    Expected x{e.display_headword, {}, {}};
    for (const auto& h : e.headwords)
        x.headwords.push_back(h.text);
    for (const auto& z : e.zones)
        x.zones.emplace_back(z.kind, z.text);
    return x;
}

Expected expected_of(const IndexedArticle& a) {
    Expected x{std::string(a.display_headword), {}, {}};
    for (const auto h : a.headwords)
        x.headwords.emplace_back(h);
    for (const auto& z : a.zones)
        x.zones.emplace_back(z.kind, std::string(z.text));
    return x;
}

bool operator==(const Expected& a, const Expected& b) {
    return a.display == b.display && a.headwords == b.headwords && a.zones == b.zones;
}

// Whatever the one-pass reader accepts, the full reader reads to the same article; whatever it
// hands over, the full reader decides.
void expect_same_as_full_reader(const std::string& text, bool written_form) {
    // The helper runs inside loops, so the trace tells which input failed.
    SCOPED_TRACE(text);
    IndexedArticle fast;
    const bool fast_read = read_written_article(text, fast);
    EXPECT_EQ(fast_read, written_form);
    const auto full = model::ImportedEntry::parse(text);
    // When the fast reader declines, its output is not looked at. When it accepts, the ASSERT
    // leaves the helper before an empty result could be dereferenced.
    if (fast_read) {
        ASSERT_TRUE(full.has_value());
        EXPECT_TRUE(expected_of(fast) == expected_of(*full));
    }
    IndexedArticle any;
    ASSERT_EQ(read_indexed_article(text, any), full.has_value());
    if (full) {
        EXPECT_TRUE(expected_of(any) == expected_of(*full));
    }
}

// Replaces the first occurrence only. If `from` is absent, the expectation fails and replace then
// throws at npos, so a case cannot quietly run on unedited text.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(IndexedArticleText, ReadsWhatTheWriterWritesAsTheFullReaderDoes) {
    auto escaped = sample();
    escaped.display_headword = "a\"b\\c/d\te\nf";
    escaped.headwords[0].text = "ünïcødé 漢字 😀";
    escaped.zones[0].text = "line\r\nbreak\b\f";
    auto empty = sample();
    empty.raw_headwords.clear();
    empty.headwords.clear();
    empty.zones.clear();
    empty.links.clear();
    empty.resource_keys.clear();
    empty.parent_source_id = "p";
    empty.source_line = 18446744073709551615ull;  // twenty digits: handed over
    auto big_line = sample();
    // Nineteen digits, yet above the signed 64-bit maximum of 9223372036854775807, so the fast
    // reader has to accumulate the value unsigned.
    big_line.source_line = 9999999999999999999ull;
    for (const auto& e : {sample(), escaped, big_line}) {
        expect_same_as_full_reader(e.to_json(), true);
    }
    expect_same_as_full_reader(empty.to_json(), false);
}

TEST(IndexedArticleText, HandsEveryOtherFormToTheFullReader) {
    const std::string w = sample().to_json();
    // Each edit departs from the writer's exact spelling, which is enough for the fast reader to
    // decline. For instance, 4.2e1 equals 42 but is not written as plain digits.
    const std::vector<std::string> readable = {
        w + " \n",                                     // trailing white space
        with(w, "{\"source_id\"", "{ \"source_id\""),  // white space inside
        with(w, ",\"source_fingerprint\":\"f\"}", ",\"source_fingerprint\":\"f\",\"x\":1}"),
        with(w, "\"colour\",\"color\"", "\"col\\u006Fur\",\"color\""),  // a \u escape
        with(w, "\"source_tag\":null}", "}"),                           // an optional left out
        with(w, "\"source_line\":42", "\"source_line\":4.2e1"),
    };
    for (const auto& t : readable)
        expect_same_as_full_reader(t, false);
    // The malformed bytes sit just past limits of UTF-8: C0 A0 would decode to U+0020, ED A0 80 to
    // U+D800 and F4 90 80 80 to U+110000. The NUL case needs std::string(1, '\0'), because
    // appending the literal "\0" would add nothing.
    const std::vector<std::string> unreadable = {
        "",
        "[]",
        w.substr(0, w.size() - 1),
        w + "x",
        w + std::string(1, '\0'),
        with(w, "\"kind\":\"primary\"", "\"kind\":\"main\""),
        with(w, "\"kind\":\"definition\"", "\"kind\":\"Definition\""),
        with(w, "\"kind\":\"entry\"", "\"kind\":\"internal\""),
        with(w, "\"source_line\":42", "\"source_line\":042"),
        with(w, "\"source_line\":42", "\"source_line\":-1"),
        with(w, "a hue", "a\x01hue"),              // raw control character
        with(w, "a hue", "a\\qhue"),               // unknown escape
        with(w, "a hue", "a\xC0\xA0hue"),          // overlong
        with(w, "a hue", "a\xED\xA0\x80hue"),      // a surrogate in UTF-8
        with(w, "a hue", "a\xF4\x90\x80\x80hue"),  // above U+10FFFF
        with(w, "a hue", "a\xE2\x82hue"),          // cut short
        with(w, "\"display_headword\":\"colour\"", "\"display_headword\":null"),
        with(w, ",\"source_fingerprint\":\"f\"",
             ",\"source_fingerprint\":\"f\",\"source_id\":\"1\""),
    };
    for (const auto& t : unreadable)
        expect_same_as_full_reader(t, false);
}

}  // namespace
}  // namespace wordmere::search::detail
