/*
 * Feeds short DSL texts to the reader and compares what comes out: headword forms, article HTML,
 * zones, links, resource names and diagnostics. The headword test calls parse_headword directly;
 * the others go through read_text, which returns the header, entries, diagnostics and summary of
 * one complete read, so no test depends on another. Expectations on body_html cover only the
 * inside of the article's body, while those on an entry's html also fix the wrapper and the
 * heading. Sizes are asserted before entries are indexed, so a missing entry ends the test instead
 * of reading past the vector.
 */
#include <gtest/gtest.h>

#include "dsl_test_support.hpp"
#include "headword.hpp"

namespace wordmere::import_dsl {
namespace {

using model::HeadwordKind;
using model::ZoneKind;
using testing::body_html;
using testing::read_text;
using testing::texts;

// One headword line yields two results: the display text, which keeps optional parts in their
// parentheses, and the search forms, which have them expanded. Text in braces is shown but left
// out of the forms, so "{to }go" displays "to go" and is found as "go".
TEST(DslHeadword, ExpandsOptionalAndDropsUnsortedParts) {
    struct Case {
        const char* line;
        const char* display;
        std::vector<std::string> forms;
    };
    // The order of the forms matters: the full form comes first, then the first optional part is
    // toggled fastest. "a(b)c(d)" gives abcd, then acd without b, abc without d, and ac without
    // both. A form that would be empty is not made, so "(only)" has one form and not two. Escaped
    // parentheses are literal text and expand nothing.
    const Case cases[] = {
        {"colo(u)r", "colo(u)r", {"colour", "color"}},
        {"{to }go", "to go", {"go"}},
        {"a(b)c(d)", "a(b)c(d)", {"abcd", "acd", "abc", "ac"}},
        {"\\(literal\\)", "(literal)", {"(literal)"}},
        {"word{[sup]1[/sup]}", "word1", {"word"}},
        {"  two   spaces  ", "two spaces", {"two spaces"}},
        {"(only)", "(only)", {"only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const HeadwordForms forms = parse_headword(c.line);
        EXPECT_EQ(forms.display, c.display);
        EXPECT_EQ(forms.forms, c.forms);
        EXPECT_FALSE(forms.unbalanced);
    }
    // An opening parenthesis without its end is reported by a flag, so the caller still gets a
    // result for the line.
    EXPECT_TRUE(parse_headword("open(").unbalanced);
    // Seven optional parts would make 2^7 = 128 forms; the flag says that not all of them were
    // made. Six parts, 64 forms, still expand in full on a short card.
    EXPECT_TRUE(parse_headword("a(1)b(2)c(3)d(4)e(5)f(6)g(7)").truncated);
}

TEST(DslReader, HeaderAndSeveralHeadwordLines) {
    // The doubled escapes put \" into the DSL text itself, so the header value contains quotes
    // that must not end it. The empty line after the header starts no card.
    const auto got = read_text(
        "#NAME \"Test \\\"dict\\\"\"\n#INDEX_LANGUAGE \"English\"\n#CONTENTS_LANGUAGE "
        "\"Russian\"\n\ncolo(u)r\nhue\n\t[m1]цвет[/m]\n");
    EXPECT_EQ(got.header.name, "Test \"dict\"");
    EXPECT_EQ(got.header.index_language, "English");
    EXPECT_EQ(got.header.contents_language, "Russian");
    ASSERT_EQ(got.entries.size(), 1u);
    const auto& e = got.entries[0];
    // Forms of all headword lines lie in one list, line by line. The kinds tell them apart: the
    // full form of the first line is primary, that of a later line is alternate, and a shortened
    // form is expanded.
    EXPECT_EQ(texts(e), (std::vector<std::string>{"colour", "color", "hue"}));
    EXPECT_EQ(e.headwords[0].kind, HeadwordKind::primary);
    EXPECT_EQ(e.headwords[1].kind, HeadwordKind::expanded);
    EXPECT_EQ(e.headwords[2].kind, HeadwordKind::alternate);
    EXPECT_EQ(e.raw_headwords, (std::vector<std::string>{"colo(u)r", "hue"}));
    EXPECT_EQ(e.display_headword, "colo(u)r");
    EXPECT_EQ(e.source_line, 5u);
    EXPECT_EQ(e.source_id, "1");
    EXPECT_EQ(e.html,
              "<div class=\"dsl-article\"><div class=\"dsl-headword\">colo<span "
              "class=\"dsl-optional\">(u)</span>r</div><div class=\"dsl-body\"><div "
              "class=\"dsl-indent dsl-indent-1\">цвет</div></div></div>");
    ASSERT_EQ(e.zones.size(), 1u);
    EXPECT_EQ(e.zones[0].text, "цвет");
    // Only the length is fixed here, so a change to what goes into the fingerprint does not fail
    // this test, but a change to its format does.
    EXPECT_EQ(e.source_fingerprint.size(), 64u);
}

// Runs of white space collapse in both texts, while only the search form is lowercased. The ß
// stays as it is: full case folding would give "strasse gross" and fail here.
TEST(DslReader, SearchFormsAreNormalised) {
    const auto got = read_text("Straße  Groß\n\tx\n");
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(got.entries[0].headwords[0].text, "Straße Groß");
    EXPECT_EQ(got.entries[0].headwords[0].search_form, "straße groß");
}

// Every tag of the format and the HTML it becomes: the classes the article stylesheet styles
// and the DSL exporter reads back.
TEST(DslReader, EveryTagBecomesTheArticleVocabulary) {
    struct Case {
        const char* body;
        const char* html;
    };
    // Some rows fix less obvious rules. An [m] tag after text on its line sets no indent ("a
    // [m3]b"). A colour value that is not accepted loses its style but keeps the span, so "bad;x"
    // never reaches the attribute. Closing an outer tag also closes the inner ones, and they are
    // not reopened: in "[b][i]x[/b]y" the y is plain. Removing a comment leaves the spaces on both
    // sides of it.
    const Case cases[] = {
        {"[m]x[/m]", "<div class=\"dsl-indent dsl-indent-1\">x</div>"},
        {"[m0]x[/m]", "<div class=\"dsl-indent dsl-indent-0\">x</div>"},
        {"[m2]x[/m]", "<div class=\"dsl-indent dsl-indent-2\">x</div>"},
        {"[m9]x[/m]", "<div class=\"dsl-indent dsl-indent-9\">x</div>"},
        {"plain", "<div class=\"dsl-indent\">plain</div>"},
        {"a [m3]b", "<div class=\"dsl-indent\">a b</div>"},
        {"[b]bold[/b] [i]it[/i] [u]un[/u]",
         "<div class=\"dsl-indent\"><b>bold</b> <i>it</i> <span "
         "class=\"dsl-underline\">un</span></div>"},
        {"x[sup]2[/sup] H[sub]2[/sub]O",
         "<div class=\"dsl-indent\">x<sup>2</sup> H<sub>2</sub>O</div>"},
        {"[c]g[/c]", "<div class=\"dsl-indent\"><span class=\"dsl-color\">g</span></div>"},
        {"[c red]r[/c] [c #A0b0C0]h[/c]",
         "<div class=\"dsl-indent\"><span class=\"dsl-color\" style=\"--dsl-color:red\">r</span> "
         "<span class=\"dsl-color\" style=\"--dsl-color:#A0b0C0\">h</span></div>"},
        {"[c bad;x]q[/c]", "<div class=\"dsl-indent\"><span class=\"dsl-color\">q</span></div>"},
        {"[p]adj.[/p]",
         "<div class=\"dsl-indent\"><abbr class=\"dsl-abbreviation\">adj.</abbr></div>"},
        {"[ex]e[/ex] [com]c[/com] [t]ts[/t]",
         "<div class=\"dsl-indent\"><span class=\"dsl-example\">e</span> <span "
         "class=\"dsl-comment\">c</span> <span class=\"dsl-transcription\">ts</span></div>"},
        {"[trn]a[/trn] [trn1]b[/trn1] [!trn]c[/!trn]",
         "<div class=\"dsl-indent\"><span class=\"dsl-translation\">a</span> <span "
         "class=\"dsl-translation\">b</span> <span class=\"dsl-translation\">c</span></div>"},
        {"[!trs]n[/!trs] [*]s[/*] [']o[/']",
         "<div class=\"dsl-indent\"><span class=\"dsl-notrs\">n</span> <span "
         "class=\"dsl-secondary\">s</span> <span class=\"dsl-stress\">o</span></div>"},
        {"[lang name=\"English\"]en[/lang]",
         "<div class=\"dsl-indent\"><span class=\"dsl-lang\">en</span></div>"},
        {"[ref]a[/ref] <<b>>",
         "<div class=\"dsl-indent\"><a href=\"entry://a\">a</a> <a "
         "href=\"entry://b\">b</a></div>"},
        {"[url]http://e.org/[/url]",
         "<div class=\"dsl-indent\"><a href=\"http://e.org/\">http://e.org/</a></div>"},
        {"[s]p.jpg[/s] [s]a.mp3[/s] [video]v.avi[/video]",
         "<div class=\"dsl-indent\"><img class=\"dsl-image\" src=\"p.jpg\" alt=\"\"> <a "
         "class=\"dsl-sound\" href=\"sound://a.mp3\">\xE2\x96\xB6</a> <a class=\"dsl-media\" "
         "href=\"sound://v.avi\">v.avi</a></div>"},
        {"\\[x\\] a\\~b \\\\ <tag> & \"q\"",
         "<div class=\"dsl-indent\">[x] a~b \\ &lt;tag&gt; &amp; &quot;q&quot;</div>"},
        {"a ~ b", "<div class=\"dsl-indent\">a word b</div>"},
        {"[unknown]x[/unknown]", "<div class=\"dsl-indent\">x</div>"},
        {"[b]open", "<div class=\"dsl-indent\"><b>open</b></div>"},
        {"[b][i]x[/b]y", "<div class=\"dsl-indent\"><b><i>x</i></b>y</div>"},
        {"x {{hidden}} y", "<div class=\"dsl-indent\">x  y</div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Every body stands under the headword "word", which is what "~" expands to in the "a ~ b"
        // row.
        const auto got = read_text(std::string("word\n\t") + c.body + "\n");
        ASSERT_EQ(got.entries.size(), 1u);
        EXPECT_EQ(body_html(got.entries[0].html), c.html);
    }
}

TEST(DslReader, HeadwordHeadsTheArticle) {
    struct Case {
        const char* line;
        const char* heading;
    };
    // The heading marks optional parts but not escaped parentheses, and it drops the braces around
    // unsorted text. An optional part that is never closed runs to the end of the heading, where
    // its span is closed so that the HTML stays balanced.
    const Case cases[] = {
        {"colo(u)r", "colo<span class=\"dsl-optional\">(u)</span>r"},
        {"{to }go", "to go"},
        {"a<b> & \\(c\\)", "a&lt;b&gt; &amp; (c)"},
        {"open(end", "open<span class=\"dsl-optional\">(end</span>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = read_text(std::string(c.line) + "\n\tx\n");
        ASSERT_EQ(got.entries.size(), 1u);
        EXPECT_EQ(got.entries[0].html, std::string("<div class=\"dsl-article\"><div "
                                                   "class=\"dsl-headword\">") +
                                           c.heading +
                                           "</div><div class=\"dsl-body\"><div "
                                           "class=\"dsl-indent\">x</div></div></div>");
    }
}

// A name the dictionary holds no resource for is shown as that name, counted, and not asked of
// the package; names are matched ignoring letter case, as the package finds them.
TEST(DslReader, MediaWithoutResourceShowItsName) {
    ResourceNames held;
    held.add("pics/Here.png");
    // Four backslashes in the literal are two in the DSL text, an escaped single one, which the
    // reader turns into a slash. The name then matches the held "pics/Here.png" despite its letter
    // case, and the article and the key keep the card's own spelling.
    const auto got = read_text(
        "w\n\t[s]pics\\\\here.PNG[/s] [s]gone.png[/s] [s]gone.wav[/s]\n"
        "\t[s]gone.png[/s]\n",
        std::nullopt, &held);
    ASSERT_EQ(got.entries.size(), 1u);
    const auto& e = got.entries[0];
    EXPECT_EQ(body_html(e.html),
              "<div class=\"dsl-indent\"><img class=\"dsl-image\" src=\"pics/here.PNG\" "
              "alt=\"\"> <span class=\"dsl-missing-resource\">gone.png</span> <span "
              "class=\"dsl-missing-resource\">gone.wav</span></div><div "
              "class=\"dsl-indent\"><span class=\"dsl-missing-resource\">gone.png</span></div>");
    EXPECT_EQ(e.resource_keys, (std::vector<std::string>{"pics/here.PNG"}));
    // Occurrences are counted, not distinct names: gone.png twice and gone.wav once make 3.
    EXPECT_EQ(got.summary.missing_resources, 3u);
    // Without a list of what is held, every name is taken to be there.
    EXPECT_EQ(read_text("w\n\t[s]gone.png[/s]\n").summary.missing_resources, 0u);
}

TEST(DslReader, TagsOpenAcrossLinesAreReopened) {
    // [trn] is still open when the first line ends, so it is closed inside that line's div and
    // opened again in the next one. [m2] simply replaces the indent of [m1], which was never
    // closed.
    const auto got = read_text("w\n\t[m1][trn]one\n\t[m2]two[/trn]\n");
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(body_html(got.entries[0].html),
              "<div class=\"dsl-indent dsl-indent-1\"><span class=\"dsl-translation\">one</span>"
              "</div><div class=\"dsl-indent dsl-indent-2\"><span "
              "class=\"dsl-translation\">two</span></div>");
    // Although the HTML has two spans, the translation remains one zone, its lines joined by a
    // space.
    ASSERT_EQ(got.entries[0].zones.size(), 1u);
    EXPECT_EQ(got.entries[0].zones[0].kind, ZoneKind::translation);
    EXPECT_EQ(got.entries[0].zones[0].text, "one two");
    EXPECT_EQ(got.entries[0].zones[0].source_tag, std::optional<std::string>("trn"));
}

TEST(DslReader, ZonesFollowTheMarkup) {
    const auto got = read_text("w\n\tdef [ex]an example[/ex] [trn]перевод[/trn] [com]note[/com]\n");
    ASSERT_EQ(got.entries.size(), 1u);
    std::vector<std::pair<ZoneKind, std::string>> zones;
    for (const auto& z : got.entries[0].zones)
        zones.emplace_back(z.kind, z.text);
    // Text outside any zone tag counts as definition. Zones are trimmed, and the lone spaces
    // between the tags make no zones of their own.
    EXPECT_EQ(zones, (std::vector<std::pair<ZoneKind, std::string>>{
                         {ZoneKind::definition, "def"},
                         {ZoneKind::example, "an example"},
                         {ZoneKind::translation, "перевод"},
                         {ZoneKind::comment, "note"},
                     }));
}

TEST(DslReader, LinksAndMedia) {
    const auto got = read_text(
        "w\n\tsee [ref dict=\"Other\"]a (b)[/ref] and <<c#d>> at [url]HTTP://Example.COM[/url]\n"
        "\t[s]pic.PNG[/s] [s]snd\\\\a b.wav[/s] [url]javascript:x[/url]\n");
    ASSERT_EQ(got.entries.size(), 1u);
    const auto& e = got.entries[0];
    // The body has four link-like tags but only three links: the javascript: address is shown as
    // plain text and gets neither an anchor nor a link record.
    ASSERT_EQ(e.links.size(), 3u);
    EXPECT_EQ(e.links[0].link_id, "l1");
    EXPECT_EQ(e.links[0].kind, model::LinkKind::entry);
    EXPECT_EQ(e.links[0].target, "a (b)");
    EXPECT_EQ(e.links[0].dictionary, std::optional<std::string>("Other"));
    // The link record keeps the target as written, while the href needs "#" as %23, since a bare
    // one would begin a URL fragment.
    EXPECT_EQ(e.links[1].target, "c#d");
    EXPECT_EQ(e.links[2].kind, model::LinkKind::external);
    // The target is the normalised URL, with scheme and host in lower case and a path added; the
    // label keeps the card's spelling.
    EXPECT_EQ(e.links[2].target, "http://example.com/");
    EXPECT_EQ(e.links[2].label, "HTTP://Example.COM");
    EXPECT_EQ(e.resource_keys, (std::vector<std::string>{"pic.PNG", "snd/a b.wav"}));
    EXPECT_EQ(body_html(e.html),
              "<div class=\"dsl-indent\">see <a href=\"entry://a (b)\" "
              "data-dsl-dictionary=\"Other\">a (b)</a> and <a href=\"entry://c%23d\">c#d</a> at "
              "<a href=\"http://example.com/\">HTTP://Example.COM</a></div><div "
              "class=\"dsl-indent\"><img class=\"dsl-image\" src=\"pic.PNG\" alt=\"\"> <a "
              "class=\"dsl-sound\" href=\"sound://snd/a b.wav\">\xE2\x96\xB6</a> "
              "javascript:x</div>");
}

TEST(DslReader, SubEntriesBecomeChildEntries) {
    // "@" with text opens a sub-entry whose "~" is the card's headword; a bare "@" ends it, so
    // "more of go" returns to the parent's article instead of the child's.
    const auto got = read_text("go\n\tto move\n\t@ ~ away\n\tto leave\n\t@\n\tmore of go\n");
    ASSERT_EQ(got.entries.size(), 2u);
    EXPECT_EQ(body_html(got.entries[0].html),
              "<div class=\"dsl-indent\">to move</div><div class=\"dsl-indent\">more of go</div>");
    EXPECT_EQ(got.entries[1].source_id, "1.1");
    EXPECT_EQ(got.entries[1].parent_source_id, std::optional<std::string>("1"));
    EXPECT_EQ(texts(got.entries[1]), (std::vector<std::string>{"go away"}));
    EXPECT_EQ(got.entries[1].html,
              "<div class=\"dsl-article\"><div class=\"dsl-headword\">go away</div><div "
              "class=\"dsl-body\"><div class=\"dsl-indent\">to leave</div></div></div>");
    EXPECT_EQ(got.entries[1].source_line, 3u);
}

TEST(DslReader, MalformedInputGetsDiagnosticsNotLostCards) {
    const auto got = read_text(
        "\torphan body\n"
        "{{a comment\nspanning lines}}\n"
        "first\n\t[b]unclosed\n"
        "\n"
        "[i][/i]\n\tno headword text\n"
        "second\n"
        "third\n\tok\n");
    std::vector<std::string> codes;
    for (const auto& d : got.diagnostics)
        codes.push_back(d.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"dsl_body_without_headword", "repaired_markup",
                                               "dsl_headword_empty"}));
    EXPECT_EQ(got.diagnostics[0].source_line, std::optional<std::uint64_t>(1));
    EXPECT_EQ(got.diagnostics[2].source_line, std::optional<std::uint64_t>(7));
    ASSERT_EQ(got.entries.size(), 2u);
    EXPECT_EQ(texts(got.entries[0]), (std::vector<std::string>{"first"}));
    EXPECT_EQ(texts(got.entries[1]), (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(got.summary.warnings, 3u);
}

TEST(DslReader, CardWithoutBodyIsKeptWithADiagnostic) {
    // Here the end of the input, not a blank line, finishes the card.
    const auto got = read_text("lonely\n");
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(body_html(got.entries[0].html), "");
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].code, "dsl_body_empty");
}

TEST(DslReader, CardWithoutBodyDoesNotTakeTheNextCard) {
    // Each entry as its headword texts and its article's text.
    using Entries = std::vector<std::pair<std::vector<std::string>, std::string>>;
    struct Case {
        const char* name;
        const char* text;
        Entries entries;
        std::vector<std::uint64_t> empty_lines;  // where "dsl_body_empty" points
    };
    const Case cases[] = {
        {"a line of white space ends the card",
         "emptycard\r\n\t\r\nсад\r\n\t[m1]garden[/m]\r\n",
         {{{"emptycard"}, ""}, {{"сад"}, "garden"}},
         {1}},
        {"so does an empty line",
         "first\n\nsecond\n\tbody\n",
         {{{"first"}, ""}, {{"second"}, "body"}},
         {1}},
        {"and spaces after the card's headwords",
         "a\nb\n   \nc\n\tx\n",
         {{{"a", "b"}, ""}, {{"c"}, "x"}},
         {1}},
        {"a line that was only a comment is not there",
         "first\n{{note}}\nsecond\n\tbody\n",
         {{{"first", "second"}, "body"}},
         {}},
        {"nor one inside a comment",
         "first\n{{a\n\n}}\nsecond\n\tbody\n",
         {{{"first", "second"}, "body"}},
         {}},
        {"blank lines inside a body stay in their card",
         "a\n\tx\n\t\n\n\ty\nb\n\tz\n",
         {{{"a"}, "x y"}, {{"b"}, "z"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = read_text(c.text);
        ASSERT_EQ(got.entries.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const auto& e = got.entries[i];
            EXPECT_EQ(texts(e), c.entries[i].first);
            std::string text;
            for (const auto& zone : e.zones)
                text += (text.empty() ? "" : " ") + zone.text;
            EXPECT_EQ(text, c.entries[i].second);
            // The body must be empty exactly when the zones hold no text, so neither can lose
            // content unnoticed by the other.
            EXPECT_EQ(body_html(e.html).empty(), text.empty());
        }
        std::vector<std::uint64_t> empty_lines;
        for (const auto& d : got.diagnostics) {
            EXPECT_EQ(d.code, "dsl_body_empty");
            // Lines are numbered from 1, so a diagnostic without a line becomes 0 and cannot match
            // an expected one.
            empty_lines.push_back(d.source_line.value_or(0));
        }
        EXPECT_EQ(empty_lines, c.empty_lines);
    }
    // A dictionary of many cards, every third without a body: every card is an entry of its own.
    std::string many;
    // Cards 0, 3, ... 315 have no body, 106 in all, and each is followed by another card. Were
    // they to merge with their successors, only 211 entries would come out.
    for (int i = 0; i < 317; ++i)
        many += "card" + std::to_string(i) + (i % 3 == 0 ? "\n\t\n" : "\n\tbody\n");
    const auto got = read_text(many);
    ASSERT_EQ(got.entries.size(), 317u);
    for (int i = 0; i < 317; ++i)
        EXPECT_EQ(texts(got.entries[i]), (std::vector<std::string>{"card" + std::to_string(i)}));
}

}  // namespace
}  // namespace wordmere::import_dsl
