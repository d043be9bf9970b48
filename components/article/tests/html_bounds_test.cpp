// The bounds in front of the HTML parser: ordinary articles pass as they are, hostile shapes come
// out within the bounds, and the parser never holds more elements open than the bounds count.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <random>
#include <string>
#include <vector>

#include "html/markup_bounds.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/article/html.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::article {
namespace {

using detail::bound_article_markup;
using detail::kMaxElementAttributes;
using detail::kMaxOpenElements;

// The size is known up front, so one reservation covers the whole string even for the 80000-fold
// inputs below. A count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out.append(piece);
    return out;
}

// The deepest element of the parser's tree for `html`, and its widest attribute list.
struct TreeShape {
    // Counted from the parser's root element, which is 0, so n divs nested in a fragment measure
    // n. Text and comments add no level.
    std::size_t depth = 0;
    // The longest list on one element, not a total over the tree.
    std::size_t attributes = 0;
    std::size_t foreign = 0;  // SVG and MathML elements
};

// Parses the markup as the content of a div, then walks the finished tree and measures it. This is
// the parser's own view, taken without any counting done by the bounds, so the tests can hold one
// against the other. The walk keeps its own stack instead of recursing, so a very deep tree costs
// heap and not call stack.
TreeShape parsed_shape(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    // Zero makes the parser record no errors. The default has no limit, and misnested input with
    // tens of thousands of tags would pile up an error record for a great many of them.
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    TreeShape shape;
    // Nodes still to visit, each with its depth. The order of visits does not matter, because the
    // results are only maxima and a count.
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 0}};
    while (!stack.empty()) {
        // The pair is copied out, not bound by reference: the pop that follows destroys the
        // element in the vector.
        auto [node, depth] = stack.back();
        stack.pop_back();
        // The node's data is a union, and its element part is valid only for these two types.
        // Text, comment and whitespace nodes must be skipped before the element fields are read.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
        shape.depth = std::max(shape.depth, depth);
        if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) ++shape.foreign;
        // The type is spelled out because the parser's length is an unsigned int while the field
        // is a size_t, and std::max deduces no common type.
        shape.attributes =
            std::max<std::size_t>(shape.attributes, node->v.element.attributes.length);
        for (unsigned i = 0; i < node->v.element.children.length; ++i)
            stack.push_back(
                {static_cast<const GumboNode*>(node->v.element.children.data[i]), depth + 1});
    }
    // The tree belongs to the output, so it is released only after the walk, with the same options
    // that allocated it. The shape holds plain numbers and outlives it.
    gumbo_destroy_output(&options, output);
    return shape;
}

// Guards against bounds that are too eager: markup with unclosed tags, misnested formatting,
// implied table parts and raw text has to come back byte for byte. Sloppy markup alone is no
// reason to rewrite.
TEST(HtmlBounds, OrdinaryArticlesPassUnchanged) {
    const char* articles[] = {
        // As the DSL importer writes them.
        "<div class=\"dsl-article\"><div class=\"dsl-headword\">word</div><div class=\"dsl-body\">"
        "<div class=\"dsl-indent-1\"><span class=\"dsl-color\" style=\"--dsl-color:green\">n"
        "</span> <span class=\"dsl-transcription\">[w&#604;&#720;d]</span> <a class=\"dsl-sound\" "
        "href=\"sound://sounds/word.wav\">&#9654;</a></div><div class=\"dsl-indent-2\">1) <span "
        "class=\"dsl-stress\">сло́во</span>, <b>речь</b>; <i class=\"dsl-example\">a word &mdash; "
        "совет</i>; see <a href=\"entry://speech\" data-dsl-dictionary=\"En-Ru\">speech</a></div>"
        "<img class=\"dsl-image\" src=\"pic.png\"></div></div>",
        // MDX articles, tidy and not.
        "<link rel=\"stylesheet\" href=\"main.css\"><h1 id=\"top\">Word</h1><table border=1><tr>"
        "<th>a<td>b<tr><td colspan=2><font color=red>c</font></table><ul><li>one<li>two<ul><li>"
        "inner</ul></ul><dl><dt>t<dd>d<dt>t2<dd>d2</dl><p>para<p>para <b>bold <i>both</b> "
        "italic</i><p><a href=\"#top\">up</a><br><audio src=\"a.mp3\"></audio>",
        "<div><p><b>unclosed<p>next<div><span>x<script>if (a < b) document.write('</div>')"
        "</script><style>p { color: red }</style><!-- note -->"
        "<textarea><div></textarea><select><option>1<option>2</select></span></div>",
        "<table><caption>c</caption><colgroup><col><col></colgroup><thead><tr><th>h</thead><tbody>"
        "<tr><td><table><tr><td>nested</table></tbody></table>&#x1F600; &#0; &amp;&lt;",
    };
    // The last article carries the references &#x1F600; and &#0;, so neither may count as a change
    // here, although the second one becomes a replacement character once the article is prepared.
    for (const char* article : articles) {
        detail::BoundedMarkup bounded = bound_article_markup(article);
        EXPECT_FALSE(bounded.changed) << article;
        EXPECT_EQ(bounded.text(), article);
        // The count must also stay realistic: a counter that missed implied ends, such as a new li
        // closing the li before it, would drift upwards on these lists and tables.
        EXPECT_LE(bounded.deepest, 16u) << article;
    }
    // A large one of the same kind.
    std::string large;
    // Appends whole articles until the text reaches 200 KiB, so the size itself must not trigger a
    // change. articles[2] is not in the mix: it opens two divs and closes one, so each repeat
    // would nest at least one level deeper and the text would hit the depth bound.
    while (large.size() < 200 * 1024)
        large += articles[0] + std::string(articles[1]) + articles[3];
    EXPECT_FALSE(bound_article_markup(large).changed);
}

// Each case is built to exceed a bound, then checked three ways: by the count the bounds report,
// by the tree the parser builds from the bounded text, and by a full preparation of the original
// input.
TEST(HtmlBounds, HostileShapesComeOutWithinTheBounds) {
    struct Case {
        const char* name;
        std::string html;
    };
    // Gives one tag 50000 attributes, a0 to a49999. The names have to differ, because an HTML
    // parser drops a repeated attribute name and the list would otherwise stay at one entry.
    std::string attributes = "<b";
    for (int i = 0; i < 50000; ++i)
        attributes += " a" + std::to_string(i) + "=1";
    attributes += ">x</b>";
    // Each paragraph ends with its b still open, so the parser reopens the earlier ones in the
    // next paragraph. The differing values matter: HTML keeps at most three identical formatting
    // elements on its list, so equal tags would stop growing at three, while these would reach
    // 5000.
    std::string distinct_formatting;
    for (int i = 0; i < 5000; ++i)
        distinct_formatting += "<p><b a=" + std::to_string(i) + "></p>";
    // Text outside a paragraph makes the parser reopen the pending formatting elements once more,
    // at the very end.
    distinct_formatting += repeat("text ", 100);
    // A b start tag inside svg ends the foreign content, so this tag belongs to the HTML tree and
    // its attributes count. The opening "<svg><b" is 7 characters long; a case below cuts it off
    // with substr(7) and hangs the same attributes on an end tag.
    std::string attributes_after_svg = "<svg><b";
    for (int i = 0; i <= 50000; ++i)
        attributes_after_svg += " a" + std::to_string(i) + "=1";
    attributes_after_svg += ">x</b>";
    // Since a change is asserted for each row, a new row must really pass a bound or hold foreign
    // content. In the last row, dropping the inner tag of "<<div>div>" and nothing more would
    // leave "<div>", a new tag made of what used to be text.
    const Case cases[] = {
        {"nested divs", repeat("<div>", 50000) + "x" + repeat("</div>", 50000)},
        // Each div ends the svg before it and is the tree's own tag, bounded as any other.
        {"nested divs that end svg",
         repeat("<div>", kMaxOpenElements) + repeat("<svg><div>", 16) + "x"},
        {"deep divs that end svg", repeat("<svg><div>", 80000) + "x"},
        {"attributes on a tag that ends svg", attributes_after_svg},
        // An end tag takes the form off the stack; the div inside it stays in the tree under it.
        {"forms closed around open elements", repeat("<form><div></form>", 2000) + "x"},
        // Each misnested formatting end wraps the content of a block one level deeper.
        {"formatting misnested around blocks",
         repeat("<a><b><div><span><span><i><p><i><i><i>", 400) + "x"},
        {"attributes on an end tag that ends svg",
         "<div><svg></div" + attributes_after_svg.substr(7)},
        {"unclosed inline", repeat("<b><i>", 25000) + "x"},
        {"nested lists", repeat("<ul><li>x", 20000)},
        {"nested tables", repeat("<table><tr><td>", 20000)},
        {"nested svg", "<svg>" + repeat("<g>", 30000)},
        {"formatting reopened", distinct_formatting},
        {"misnested anchors", repeat("<a><div>x</a>", 20000)},
        {"attributes", attributes},
        // A "<" before each tag dropped past the bound would open a tag with the text after it.
        {"less-than before dropped tags", repeat("<div>", 512) + repeat("<<div>div>", 2000)},
    };
    // The checks on the shape use EXPECT, so one run reports the failures of several cases, each
    // with its name.
    for (const Case& c : cases) {
        detail::BoundedMarkup bounded = bound_article_markup(c.html);
        EXPECT_TRUE(bounded.changed) << c.name;
        EXPECT_LE(bounded.deepest, kMaxOpenElements) << c.name;
        // Measured on the bounded text. Parsing the raw input here would build the very tree the
        // bounds are meant to prevent.
        TreeShape shape = parsed_shape(bounded.text());
        // The two extra levels are slack for what the count leaves out, such as a void element
        // under the deepest open one.
        EXPECT_LE(shape.depth, kMaxOpenElements + 2) << c.name;
        EXPECT_LE(shape.attributes, kMaxElementAttributes) << c.name;
        // Preparation takes the bounded text too.
        auto prepared = prepare_article_html(c.html, {}, {}, true);
        // An ASSERT, because the next line dereferences the result. A failure here ends the test,
        // and the later cases do not run.
        ASSERT_TRUE(prepared) << c.name;
        EXPECT_TRUE(base::is_valid_utf8(*prepared));
    }
    // Past the bound, tags go and their text stays.
    auto prepared = prepare_article_html(repeat("<div>", 600) + "deep", {}, {}, false);
    ASSERT_TRUE(prepared);
    EXPECT_NE(prepared->find("deep"), std::string::npos);
    // Attributes past the limit are cut from the end of the list: the first ones stay in order and
    // as written. The prefix is 12 characters, 2 for "<b" and 5 each for " a0=1" and " a1=1".
    EXPECT_EQ(bound_article_markup(attributes).text().substr(0, 12), "<b a0=1 a1=1");
}

// Compares the measured depth with the count reported for the same input, not with the fixed
// limit. An undercount therefore shows on short inputs too, long before any bound is reached.
TEST(HtmlBounds, TheParserNeverHoldsMoreThanCounted) {
    // Random tag soup over the elements whose rules differ: the deepest element of the parsed
    // tree stays within what the bounds counted (plus a void leaf below the deepest open one).
    const char* pieces[] = {"<div>",
                            "</div>",
                            "<p>",
                            "</p>",
                            "<b>",
                            "</b>",
                            "<i>",
                            "</i>",
                            "<a>",
                            "</a>",
                            "<table>",
                            "</table>",
                            "<tr>",
                            "</tr>",
                            "<td>",
                            "</td>",
                            "<th>",
                            "<tbody>",
                            "</tbody>",
                            "<caption>",
                            "</caption>",
                            "<colgroup>",
                            "<col>",
                            "<li>",
                            "</li>",
                            "<ul>",
                            "</ul>",
                            "<dd>",
                            "<dt>",
                            "<select>",
                            "</select>",
                            "<option>",
                            "<optgroup>",
                            "<h1>",
                            "</h1>",
                            "<h2>",
                            "<button>",
                            "</button>",
                            "<form>",
                            "</form>",
                            "<span>",
                            "</span>",
                            "<font>",
                            "</font>",
                            "<nobr>",
                            "<svg>",
                            "</svg>",
                            "<math>",
                            "<mi>",
                            "</mi>",
                            "<foreignObject>",
                            "<desc>",
                            "<title>",
                            "</title>",
                            "<g>",
                            "</g>",
                            "<script>",
                            "</script>",
                            "<style>",
                            "</style>",
                            "<textarea>",
                            "</textarea>",
                            "<template>",
                            "</template>",
                            "<object>",
                            "</object>",
                            "<marquee>",
                            "<ruby>",
                            "<rt>",
                            "<rp>",
                            "<br>",
                            "</br>",
                            "<img>",
                            "<hr>",
                            "<input>",
                            "<pre>",
                            "x",
                            " ",
                            "<!--c-->",
                            "<foo>",
                            "</foo>",
                            "<b a=1>",
                            "<b a=2>",
                            "<xmp>",
                            "</xmp>",
                            "<iframe>",
                            "</iframe>",
                            "<noscript>",
                            "<em>",
                            "</em>",
                            "<main>",
                            "</main>",
                            "<frameset>",
                            "<body>",
                            "</body>",
                            "<html>",
                            "<u>",
                            "</u>",
                            "<s>",
                            "<p a=1>",
                            "<annotation-xml encoding=text/html>",
                            "<svg/>",
                            "<g/>",
                            "</p >",
                            "<center>",
                            "</center>",
                            "<address>",
                            "<dl>",
                            "</dl>",
                            "<source>",
                            "<image>",
                            "<head>"};
    // Found by fuzzing: the tree deeper than counted where the adoption of formatting elements
    // wrapped a block's content again and again.
    for (const char* found :
         {"<a>><b ><m><b=1><i><p><i><<i><i><a ><b><div><ma><b1><i><p><i><i><i><a><b><div><m><b=1>"
          "<i><p>1<i><i><i><a><p><a=><ix><i>",
          "<form><div></form><form><div></form><form><div></form>x"}) {
        // The second string shows why counting open elements is not enough. Each </form> takes its
        // form off the stack but leaves it in the tree, so after three rounds three divs are open
        // while the last div sits six levels deep.
        detail::BoundedMarkup bounded = bound_article_markup(found);
        ASSERT_LE(parsed_shape(bounded.text()).depth, bounded.deepest + 2) << found;
    }
    // The fixed seed repeats the same inputs on each run. The generator's sequence is laid down by
    // the C++ standard, and plain remainders are used below because the results of the library's
    // distributions may differ between implementations.
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        std::string html;
        // Between 0 and 59 pieces, so the empty article is among the inputs.
        int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i)
            html += pieces[random() % std::size(pieces)];
        detail::BoundedMarkup bounded = bound_article_markup(html);
        TreeShape shape = parsed_shape(bounded.text());
        // Stops at the first failure and prints the generated markup, which can then be added to
        // the list of found strings above.
        ASSERT_LE(shape.depth, bounded.deepest + 2) << html;
        // The pieces include svg, math and several of their children, opened and closed at random,
        // so this also covers foreign content that is unclosed, self-closed or ended by an HTML
        // tag.
        ASSERT_EQ(shape.foreign, 0u) << html;
    }
}

// Pins down where foreign content begins and ends by comparing the bounded text exactly. The cut
// runs to the matching end tag, to an HTML tag that forces the parser out of it, or to the end of
// the input.
TEST(HtmlBounds, ForeignContentIsTakenOutWithWhatItHolds) {
    struct Case {
        const char* name;
        const char* html;
        const char* bounded;
    };
    // Taking out a stretch joins the text on both sides, which may form something new.
    // "&#<svg></svg>99999999999;" would become one numeric reference, and "<<svg></svg>div>x"
    // would become a div tag. In those rows an empty comment is left in the gap to keep the two
    // sides apart. Inside a select the parser ignores the svg tag itself, so only the tag goes and
    // the option after it stays.
    const Case cases[] = {
        {"svg and its shapes", "a<svg width=10><circle r=4/></svg>b", "ab"},
        {"math and a text point", "a<math><mi>x</mi></math>b", "ab"},
        {"upper case names", "a<SVG><G></SVG>b", "ab"},
        {"self-closing", "a<svg/>b<math/>c", "abc"},
        {"HTML inside an integration point",
         "a<svg><foreignObject><div><b>x</b></div></foreignObject></svg>b", "ab"},
        {"raw text inside an integration point", "a<svg><desc><style></svg></style></desc></svg>b",
         "ab"},
        {"svg inside an integration point",
         "<svg><foreignObject><svg></svg></foreignObject></svg>x", "x"},
        {"HTML annotation",
         "<math><annotation-xml encoding=text/html><p>x</p></annotation-xml></math>y", "y"},
        {"HTML inside a text point", "<math><mi><p>x</p></mi></math>y", "y"},
        {"CDATA section", "<svg><![CDATA[</svg>]]></svg>x", "x"},
        {"a start tag that leaves foreign content", "a<svg><g><p>b", "a<p>b"},
        {"a font with a colour leaves it", "<svg><font color=red>x", "<font color=red>x"},
        {"a plain font stays inside", "<svg><font>x</font></svg>y", "y"},
        {"the end tag of an element around it", "<div>a<svg><g></div>b", "<div>a</div>b"},
        {"an end tag of nothing open stays inside", "a<svg></x>b</svg>c", "ac"},
        {"unclosed to the end", "a<svg><g>rest", "a"},
        {"document elements inside", "<svg><html><title><select><input></body>x", ""},
        {"a select ignores the tag", "<select><svg><option>x</select>",
         "<select><option>x</select>"},
        {"a less-than before it", "<<svg></svg>div>x", "<<!---->div>x"},
        {"a reference begun before it", "&#<svg></svg>99999999999;", "&#<!---->99999999999;"},
        {"a named reference begun before it", "&am<svg/>p;", "&am<!---->p;"},
        {"references inside", "<svg><text>&#x110000;</text></svg>&#x110000;", "&#xFFFD;"},
        // The tag that ends the foreign content is read by the tree: its references as anywhere.
        {"references in a start tag that leaves it",
         "<svg><span title=\"&#4294967356;&#4294967393;\">x", "<span title=\"&#xFFFD;&#xFFFD;\">x"},
        {"references in an end tag that leaves it", "<div><svg></div title=&#x110000;>x",
         "<div></div title=&#xFFFD;>x"},
    };
    for (const Case& c : cases) {
        detail::BoundedMarkup bounded = bound_article_markup(c.html);
        EXPECT_EQ(bounded.text(), c.bounded) << c.name;
        // The parser has to agree: a tag the bounds overlooked would show up here as an svg or
        // math element.
        EXPECT_EQ(parsed_shape(bounded.text()).foreign, 0u) << c.name;
    }
}

// Tries each combination of the three lists, 6 by 5 by 7, or 210 articles, through the bounds, the
// preparation and the sanitiser in both modes, and the stylesheet collection. An abort would take
// down the whole test program, not just fail one check.
TEST(HtmlBounds, ForeignContentInTablesAndSelectsNeverReachesTheParser) {
    // The parser's tree building aborts the process on shapes of this family (foreign content
    // in a table, a select inside it, then a table element); every reading of an article must
    // come back, and none may give the parser an svg or math element.
    const char* around[] = {"", "<tr>", "<td>", "<caption>", "<tbody>", "<colgroup>"};
    // Each ends in an element where the parser reads HTML again inside foreign content: title,
    // desc and foreignObject in svg, mi and mtext in math.
    const char* points[] = {"<svg><select><title>", "<svg><select><desc>",
                            "<svg><select><foreignObject>", "<math><select><mi>",
                            "<math><select><mtext>"};
    const char* then[] = {"<th>", "<td>", "<tr>", "<tbody>", "<caption>", "<table>", "</table>"};
    for (const char* a : around) {
        for (const char* p : points) {
            for (const char* t : then) {
                // For example "<table><tr><svg><select><title><select><th>x". Nothing is closed,
                // so the last tag arrives with the table, the foreign element and the selects
                // still pending.
                const std::string html = std::string("<table>") + a + p + "<select>" + t + "x";
                EXPECT_EQ(parsed_shape(bound_article_markup(html).text()).foreign, 0u) << html;
                for (bool mdx : {false, true}) {
                    EXPECT_TRUE(prepare_article_html(html, {}, {}, mdx)) << html;
                    // A fresh state for each call, so nothing one article leaves in it can affect
                    // the next.
                    ArticleFilterState state;
                    state.mdx = mdx;
                    EXPECT_EQ(sanitize_article_html(html, state).find("svg"), std::string::npos);
                }
                EXPECT_TRUE(collect_article_stylesheets(html)) << html;
            }
        }
    }
}

// A reference that names no valid character must give exactly one U+FFFD, in attribute values and
// in text alike, and the output must stay valid UTF-8.
TEST(HtmlBounds, NumericReferencesBeyondUnicodeAreOneReplacement) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* reference;
        std::string text;
    };
    // 4294967361 and its hexadecimal form x100000041 are 2^32 + 65: a value cut to 32 bits would
    // read as 65 and give "A" instead of a replacement. x10FFFF is the last code point and passes.
    // HTML itself maps x80 to the euro sign. The last row has no semicolon; the quote or the "<"
    // after it ends the digits.
    const Case cases[] = {
        {"&#xAAAAAAAA;", fffd},
        {"&#xFFFFFFFF;", fffd},
        {"&#x110000;", fffd},
        {"&#xD800;", fffd},
        {"&#0;", fffd},
        {"&#99999999999;", fffd},
        {"&#x100000041;", fffd},
        {"&#4294967361;", fffd},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#65;", "A"},
        {"&#x80;", "\xE2\x82\xAC"},
        {"&#xAAAAAAAA", fffd},
    };
    for (bool mdx : {false, true}) {
        for (const Case& c : cases) {
            std::string html =
                std::string("<p title=\"") + c.reference + "\">" + c.reference + "</p>";
            auto prepared = prepare_article_html(html, {}, {}, mdx);
            ASSERT_TRUE(prepared) << c.reference;
            EXPECT_TRUE(base::is_valid_utf8(*prepared)) << c.reference;
            // Matching the whole paragraph checks the count as well: two replacement characters
            // for one reference would not match.
            EXPECT_NE(prepared->find("<p title=\"" + c.text + "\">" + c.text + "</p>"),
                      std::string::npos)
                << c.reference << " (" << (mdx ? "MDX" : "default") << ") -> " << *prepared;
        }
    }
    // A reference begun before a tag dropped past the bound does not read on into the text after.
    auto joined = prepare_article_html(
        repeat("<div>", kMaxOpenElements) + "&#<div>99999999999;&#x<div>110000;", {}, {}, false);
    ASSERT_TRUE(joined);
    // The escaped ampersands show that "&#" and "&#x" were read as plain text. Had they joined the
    // digits after the dropped div, a U+FFFD would stand here instead.
    EXPECT_NE(joined->find("&amp;#99999999999;&amp;#x110000;"), std::string::npos) << *joined;
    // Where the parser reads no references, none is rewritten.
    auto raw = prepare_article_html("<xmp>&#xAAAAAAAA;</xmp><textarea>&#xAAAAAAAA;</textarea>", {},
                                    {}, false);
    ASSERT_TRUE(raw);
    // In xmp the parser takes the reference literally, so its ampersand is escaped on output. In
    // textarea references are decoded, so there it becomes the replacement character.
    EXPECT_EQ(*raw, "&amp;#xAAAAAAAA;" + fffd);
    // The stylesheet sanitiser keeps what it returns text as well.
    for (const char* css : {"a { content: \"\\110000\\D800\\0\" }", "\\AAAAAAAA x", "\"\xFF\""}) {
        std::vector<ArticleResource> resources;
        StylesheetUrlContext context;
        // The context only points at the vector, which therefore has to live until the sanitiser
        // returns.
        context.resources = &resources;
        EXPECT_TRUE(base::is_valid_utf8(sanitize_article_stylesheet(css, context))) << css;
        auto inline_style = sanitize_inline_style(css);
        // Refusing the style is a valid outcome too; only a style that is returned must be valid
        // UTF-8.
        EXPECT_TRUE(!inline_style || base::is_valid_utf8(*inline_style)) << css;
    }
}

}  // namespace
}  // namespace wordmere::article
