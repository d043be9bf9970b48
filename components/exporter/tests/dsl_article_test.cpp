/*
 * Checks how article HTML becomes DSL body lines, mostly through tables of input and exact
 * expected text. lines_of runs the conversion and the line writer together, so the expected
 * strings include the leading space and line feed of the file format. One test instead compares
 * the two converters in detail with each other, and the last ones feed in hostile or very deep
 * markup.
 */
#include "wordmere/exporter/dsl_article.hpp"

#include <gtest/gtest.h>

#include "wordmere/model/codes/exporter.hpp"

namespace wordmere::exporter {
namespace {

storage::PackageResource resource(std::string key) {
    // Only the id and the key are filled in; the tests build name tables from these and need no
    // stored bytes.
    storage::PackageResource r;
    r.resource_id = "id-" + key;
    r.key = std::move(key);
    return r;
}

// The body lines an article gives, as they go into the file.
std::string lines_of(const std::string& html, const DslResourceTable& table = {}) {
    auto body = convert_article_html(html, table);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a failure value_or keeps the test running with an empty body.
    EXPECT_TRUE(body) << body.error().to_text();
    std::string out;
    append_dsl_body_lines(out, body.value_or(""));
    return out;
}

TEST(DslArticle, ConvertsMarkupIntoBodyLines) {
    struct Case {
        const char* name;
        const char* html;
        const char* lines;
    };
    // Each row pins one rule by its exact output. Where an element has several listed classes the
    // first decides, so "note dsl-comment dsl-example" gives [com]. A bare "dsl-indent" or one
    // with a bad number sets no margin, while 0 is a margin of its own. Table cells are joined by
    // a space and rows by a line feed. An article without any text still yields the line "
    // [m1][/m]", so its headword never stands without a body.
    const Case cases[] = {
        {"paragraphs, a reference and brackets", "<p>A &amp; B [x]</p><p>second</p>",
         " A & B \\[x\\]\n second\n"},
        {"element name over class", "<b class=\"dsl-example\">w</b>", " [b]w[/b]\n"},
        {"first listed class token", "<span class=\"note dsl-comment dsl-example\">c</span>",
         " [com]c[/com]\n"},
        {"strike-through and abbreviation", "<s>old</s> <abbr>adj.</abbr>",
         " [-]old[/-] [p]adj.[/p]\n"},
        {"every formatting tag",
         "<strong>1</strong><em>2</em><u>3</u><strike>4</strike>"
         "<sub>5</sub><sup>6</sup>",
         " [b]1[/b][i]2[/i][u]3[/u][-]4[/-][sub]5[/sub][sup]6[/sup]\n"},
        {"class tags",
         "<span class=dsl-underline>u</span><i class=x>i</i>"
         "<span class=dsl-translation>t</span><span class=dsl-transcription>p</span>",
         " [u]u[/u][i]i[/i][trn]t[/trn][t]p[/t]\n"},
        {"block with a class tag", "<div class=\"dsl-example\">ex</div>", " [ex]ex[/ex]\n"},
        {"the importer's other marks",
         "<span class=\"dsl-color\" style=\"--dsl-color:red\">r</span><span "
         "class=\"dsl-color\">g</span><span class=\"dsl-stress\">o</span><span "
         "class=dsl-lang>l</span><span class=dsl-secondary>s</span><span "
         "class=dsl-notrs>n</span><span class=dsl-abbreviation>a</span><span "
         "class=dsl-missing-resource>a b.png</span>",
         " [c red]r[/c][c]g[/c][']o[/'][lang]l[/lang][*]s[/*][!trs]n[/!trs][p]a[/p][s]a "
         "b.png[/s]\n"},
        {"a colour the article policy refuses",
         "<span class=\"dsl-color\" style=\"color: red\">x</span><span class=dsl-color "
         "style=\"--dsl-color:#12345\">y</span><span class=dsl-color "
         "style=\"--dsl-color:#A0b0C0\">z</span>",
         " [c]x[/c][c]y[/c][c #A0b0C0]z[/c]\n"},
        {"margins",
         "<div class=\"dsl-body\"><div class=\"dsl-indent dsl-indent-2\">a</div><div "
         "class=\"dsl-indent\">b</div><div class=\"dsl-indent-0\">c</div><div "
         "class=\"dsl-indent-x\">d</div></div>",
         " [m2]a[/m]\n b\n [m0]c[/m]\n d\n"},
        {"removed elements",
         "a<script>x</script><style>y</style><noscript>z</noscript>"
         "<template>t</template><span class=\"dsl-headword\">h</span>b",
         " ab\n"},
        {"only a script", "<script>var a = 1;</script>", " [m1][/m]\n"},
        {"line breaks and rules", "one<br>two<hr>three", " one\n two\n three\n"},
        {"table cells", "<table><tr><td>a</td><th>b</th></tr><tr><td>c</td></tr></table>",
         " a b\n c\n"},
        {"white space inside a line stays, around it goes", "<p>  a   b  </p>\r\n", " a   b\n"},
        {"text escaped once", "&lt;tag&gt; &amp;amp; @", " \\<tag\\> &amp; \\@\n"},
        {"comments dropped", "a<!-- c -->b", " ab\n"},
        {"void element gets no tags", "<br class=\"dsl-example\">x", " x\n"},
    };
    // The row's name is printed on a mismatch, as all rows share this one line.
    for (const auto& c : cases)
        EXPECT_EQ(lines_of(c.html), c.lines) << c.name;
}

TEST(DslArticle, LinksBecomeRefAndUrlTags) {
    struct Case {
        const char* name;
        const char* html;
        const char* lines;
    };
    // Targets are escaped for DSL first and quoted second, so the bracket in "a(b)" gets a
    // backslash and the quoting then doubles it. The fragment after # is dropped, and a target
    // that is empty without it leaves plain text. The dictionary value is only quoted, so its
    // &amp; stays as written. Links that are neither entries nor accepted web addresses lose the
    // tag and keep their text.
    const Case cases[] = {
        {"entry with dictionary",
         "<a href=\"entry://word#sense\" data-dsl-dictionary=\"X\">word</a>",
         " [ref target=\"word\" dict=\"X\"]word[/ref]\n"},
        {"entry target escaped then quoted", "<a href=\"entry://a(b)\">a</a>",
         " [ref target=\"a\\\\(b\\\\)\"]a[/ref]\n"},
        {"entry target decoded", "<a href=\"entry://caf%C3%A9&amp;co\">c</a>",
         " [ref target=\"café&co\"]c[/ref]\n"},
        {"dictionary value raw", "<a href=\"entry://w\" data-dsl-dictionary='A&amp;\"B'>w</a>",
         " [ref target=\"w\" dict=\"A&amp;\\\"B\"]w[/ref]\n"},
        {"empty entry target", "<a href=\"entry://#x\">t</a>", " t\n"},
        {"url normalised", "<a href=\"HTTP://EXAMPLE.COM\">site</a>",
         " [url target=\"http://example.com/\"]site[/url]\n"},
        {"url with a user name", "<a href=\"https://me@example.com/\">site</a>", " site\n"},
        {"mail link", "<a href=\"mailto:a@b.c\">mail</a>", " mail\n"},
        {"relative link", "<a href=\"other.html\">rel</a>", " rel\n"},
        {"no href", "<a>plain</a>", " plain\n"},
        {"link inside formatting", "<a class=\"dsl-example\" href=\"entry://w\">w</a>",
         " [ref target=\"w\"][ex]w[/ex][/ref]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines_of(c.html), c.lines) << c.name;
}

TEST(DslArticle, MediaBecomeSoundTagsOnlyForArchivedResources) {
    // The first key uses a backslash on purpose: the archive name is "img/a.png", and the rows
    // expect that form in the output whatever the HTML wrote.
    const auto table = dsl_resource_names({resource("img\\a.png"), resource("snd/b.wav")});
    struct Case {
        const char* name;
        const char* html;
        const char* lines;
    };
    // A reference is matched without regard to case or a leading "./", but the tag carries the
    // archived name. An image that matches nothing vanishes, while a sound link that matches
    // nothing keeps its text, since that is all the reader has left. In the last row the div still
    // breaks the line on both sides although its content is replaced.
    const Case cases[] = {
        {"image by a case-insensitive match", "x<img src=\"./IMG/A.PNG\">y",
         " x[s]img/a.png[/s]y\n"},
        {"unknown image leaves nothing", "x<img src=\"none.png\">y", " xy\n"},
        {"image without src", "x<img>y", " xy\n"},
        {"audio source", "<audio><source src=\"snd/b.wav\"></audio>", " [s]snd/b.wav[/s]\n"},
        {"audio with src replaces its content", "<audio src=\"snd/b.wav\">fallback</audio>",
         " [s]snd/b.wav[/s]\n"},
        {"sound link replaces the element", "<a href=\"sound://snd/b.wav\"><b>play</b></a>",
         " [s]snd/b.wav[/s]\n"},
        {"sound link to nothing keeps the text", "<a href=\"sound://none.wav\">play</a>",
         " play\n"},
        {"replaced block keeps its line feeds", "a<div class=\"x\"><img src=\"img/a.png\"></div>b",
         " a\n [s]img/a.png[/s]\n b\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines_of(c.html, table), c.lines) << c.name;
}

TEST(DslArticle, TheOnePassReaderAgreesWithTheParser) {
    const auto table = dsl_resource_names({resource("img\\a.png"), resource("snd/b.wav")});
    struct Case {
        const char* html;
        // False is an expected result too: the one-pass reader must decline the input and leave it
        // to the parser.
        bool simple;  // whether the one-pass reader takes it
    };
    // The rows marked false are mostly those where a parser would build a tree that the tags do
    // not show directly: a second <p> closes the first, crossed <b> and <i> are rearranged, a
    // stray </p> makes an empty paragraph. Others need decoding or clean-up, such as an entity in
    // a class or style value, or CR LF line ends. Unclosed <b> and <i> at the end stay true, as
    // closing them there changes nothing.
    const Case cases[] = {
        {"<p>A &amp; B [x]</p><p>second</p>", true},
        {"<p><b>w</b> <i>n.</i> text &copy &notit; &#65;</p><p class=\"dsl-example\">ex</p>", true},
        {"<a href=\"entry://w#s\" data-dsl-dictionary=X>w</a> <a href='https://E.com'>e</a>", true},
        {"<span class=\"dsl-headword\"><b>h</b></span>body<br/>more<img src=IMG/A.PNG>", true},
        {"<a href=\"sound://snd/b.wav\"><b>play</b></a> after", true},
        {"<div><ul><li>one</li><li>two</li></ul></div><hr>", true},
        {"<b>unclosed <i>twice", true},
        {"a<!-- note -->b", true},
        {"<B CLASS=dsl-comment>upper</B>", true},
        {"<span class=dsl-color style=\"--dsl-color:red\">c</span><div "
         "class=\"dsl-indent-3\">m</div>",
         true},
        {"<span class=dsl-color style=\"--dsl-color:&#114;ed\">c</span>", false},
        {"<p>one<p>two", false},
        {"<p>x<div>y</div></p>", false},
        {"<b>x<i>y</b>z</i>", false},
        {"<a href=x>one<a href=y>two</a></a>", false},
        {"<li>a<li>b", false},
        {"<span/>x", false},
        {"</p>stray", false},
        {"<table><tr><td>a</td></tr></table>", false},
        {"<span class=\"a&amp;b\">x</span>", false},
        {"line\r\nbreak", false},
        {"<!-->odd comment", false},
        {"<script>1</script>x", false},
        {"<p title=\"a\"class=x>glued</p>", false},
        {"a < b", false},
    };
    for (const auto& c : cases) {
        const auto simple = detail::convert_simple_html(c.html, table);
        // A reader that becomes more cautious fails here as well, so a loss of coverage does not
        // go unnoticed.
        EXPECT_EQ(simple.has_value(), c.simple) << c.html;
        const auto parsed = detail::convert_parsed_html(c.html, table);
        // Asserted, because the value is dereferenced below. The parser must handle every row,
        // also those the one-pass reader declines.
        ASSERT_TRUE(parsed) << c.html;
        if (simple) {
            // Compares the bodies themselves, before append_dsl_body_lines could even out a
            // difference in white space.
            EXPECT_EQ(*simple, *parsed) << c.html;
        }
    }
}

TEST(DslArticle, ArticlesAreReadAsTheCoreReadsThem) {
    // Foreign content inside a table and a select aborts the parser, and nesting this deep holds
    // it for minutes: the stored HTML goes through the same bounds as the reading panel's.
    EXPECT_EQ(lines_of("<table><svg><select><title><select><th>x"), " [m1][/m]\n");
    // The drawing goes together with the text inside it, and the words around it join without a
    // gap.
    EXPECT_EQ(lines_of("<p>a<svg><text>shape</text></svg>b</p>"), " ab\n");
    // 50000 open divs around one word: the text must survive, and the blocks must not add empty
    // lines.
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += "<div>";
    deep += "deep";
    EXPECT_EQ(lines_of(deep), " deep\n");
}

TEST(DslArticle, DeepNestingDoesNotExhaustTheStack) {
    std::string html;
    // The spans are never closed, so the text lies 5000 levels down. Code that used a stack frame
    // for each level would be at risk here; the expected result is one plain line.
    for (int i = 0; i < 5000; ++i)
        html += "<span>";
    html += "deep";
    EXPECT_EQ(lines_of(html), " deep\n");
}

}  // namespace
}  // namespace wordmere::exporter
