// Known cross-site scripting vectors, mutation and namespace confusion included. Every output is
// checked lexically (independently of how any parser builds a tree from it): each "<" opens an
// allowed tag, each attribute is allowed and quoted with nothing markup-like in its value, and
// URL-valued attributes hold only what the article owns.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "wordmere/article/html.hpp"

namespace wordmere::article {
namespace {

// The one address the article owns. check_markup compares src with it exactly, so another address
// under the same scheme, such as the "other/leak" vector, is still a failure.
const std::string kUri = "wordmere-resource://localhost/lease/r1";

// Elements permitted in both modes. The sets are written out here and not taken from the code
// under test, so widening the policy there makes a test fail until the change is repeated here.
const std::set<std::string> kDefaultElements = {
    "article", "header", "div", "span",       "b",   "strong", "i",     "em",
    "u",       "abbr",   "sup", "sub",        "br",  "a",      "img",   "p",
    "ol",      "ul",     "li",  "blockquote", "pre", "code",   "table", "thead",
    "tbody",   "tr",     "th",  "td",         "hr",  "ruby",   "rt",    "rp"};
// Elements permitted in MDX mode on top of the default ones; in default mode they are reported
// like any unknown element.
const std::set<std::string> kMdxElements = {
    "font",    "audio",   "source",  "h1",    "h2", "h3", "h4", "h5",     "h6",
    "details", "summary", "caption", "tfoot", "dl", "dt", "dd", "section"};
// One set serves both modes, so this check does not notice an MDX attribute in default output. No
// event handler is listed, which means that any "on..." attribute is reported.
const std::set<std::string> kAttributes = {"class",   "title",        "lang",
                                           "style",   "id",           "dir",
                                           "href",    "data-link-id", "data-resource-id",
                                           "src",     "alt",          "color",
                                           "size",    "face",         "controls",
                                           "preload", "type",         "colspan",
                                           "rowspan", "scope"};

// Returns the first problem found, or the empty text.
std::string check_markup(const std::string& html, bool mdx) {
    // Escaped text holds no raw "<", so each one found must start a tag. For the tag <a href="#">
    // the name is "a", the attribute "href" and the value "#", and the scan then has to stand
    // exactly on ">".
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string::npos) {
        ++i;
        bool end = i < html.size() && html[i] == '/';
        if (end) ++i;
        // Only a space or ">" ends a name. Anything else stays part of it, so "<br/>" yields the
        // name "br/", which is in neither set and is reported.
        std::size_t name_end = html.find_first_of(" >", i);
        if (name_end == std::string::npos) return "unterminated tag";
        std::string name = html.substr(i, name_end - i);
        bool allowed = kDefaultElements.contains(name) || (mdx && kMdxElements.contains(name));
        if (!allowed) return "element " + name;
        i = name_end;
        while (i < html.size() && html[i] == ' ') {
            ++i;
            // The search goes for an equals sign followed by a quote. An unquoted attribute is
            // therefore swallowed into a longer name that is not in the set, or, if no quoted
            // value follows, reported as having none.
            std::size_t eq = html.find("=\"", i);
            if (eq == std::string::npos) return "attribute without value";
            std::string attribute = html.substr(i, eq - i);
            std::size_t close = html.find('"', eq + 2);
            if (close == std::string::npos) return "unterminated value";
            std::string value = html.substr(eq + 2, close - eq - 2);
            if (!kAttributes.contains(attribute)) return "attribute " + attribute;
            // The writer escapes angle brackets inside values too. A raw one here could turn into
            // a tag if the markup were read again in a different context.
            if (value.find_first_of("<>") != std::string::npos) return "markup in " + attribute;
            // Resolved links carry "#" and an id, and MDX fragments start with "#", so no other
            // href may appear in the output.
            if (attribute == "href" && !value.starts_with("#")) return "href " + value;
            if (attribute == "src" && value != kUri) return "src " + value;
            // In default mode a style attribute may only start with the --dsl-color property;
            // general inline styles belong to MDX mode.
            if (attribute == "style" && !mdx && !value.starts_with("--dsl-color:")) {
                return "style " + value;
            }
            if (attribute == "style" && value.find("url(") != std::string::npos &&
                value.find("url(\"" + kUri) == std::string::npos) {
                return "style url " + value;
            }
            i = close + 1;
        }
        // After the last value only ">" may follow. A slash, or text directly behind the closing
        // quote, is reported.
        if (i >= html.size() || html[i] != '>') return "tag " + name + " not closed";
        // Parsers turn a stray </br> into a new br element, so writing one would change the
        // document on the next pass.
        if (end && name == "br") return "end tag br";
    }
    return {};
}

// One input and the mode it runs in. Where both modes matter, the same markup is listed twice.
struct Vector {
    const char* html;
    bool mdx;
};

class HtmlXss : public testing::TestWithParam<Vector> {};

TEST_P(HtmlXss, NothingThatCanRunOrLoadSurvives) {
    const Vector& v = GetParam();
    const std::vector<ArticleResource> resources{
        ArticleResource{"r1", "a.png", "image/png", 1, kUri}};
    // These targets equal the href of several vectors character for character, so a lookup by
    // address alone would find them. The scheme is what has to stop them.
    const std::vector<EntryLink> links{
        EntryLink{"l1", LinkKind::external, "javascript:alert(1)", std::nullopt, "x"},
        EntryLink{"l2", LinkKind::external, "data:text/html,x", std::nullopt, "x"}};
    auto prepared = prepare_article_html(v.html, links, resources, v.mdx);
    // Hostile markup has to be cleaned, not refused: each vector must give a result.
    ASSERT_TRUE(prepared.has_value()) << v.html;
    std::string out = *prepared;
    std::string problem = check_markup(out, v.mdx);
    EXPECT_EQ(problem, "") << v.html << "\n  gave " << out;
    // No link id for a script or data address, even though the article lists them.
    EXPECT_EQ(out.find("data-link-id"), std::string::npos) << out;

    // The policy is stable on its own output: a second pass changes nothing.
    ArticleFilterState state;
    // The state names the same uri and ids the article owns, so the second pass judges its input
    // by the same ownership as the first. Mutation vectors depend on markup that reads differently
    // when parsed again, and a stable result shows that this does not happen here.
    state.mdx = v.mdx;
    state.resource_uris = {kUri};
    state.resource_ids = {"r1"};
    state.link_ids = {"l1", "l2"};
    std::string again = sanitize_article_html(out, state);
    if (v.mdx) {
        // The frame's own style is not an article style and is checked by the frame tests.
        std::size_t open = out.find("<div class=\"wordmere-mdx-article\">");
        ASSERT_NE(open, std::string::npos);
        // The 34 is the length of the opening tag searched for above: 12 up to and including the
        // quote, 20 for the class name and 2 for the end. The 12 is the length of the two closing
        // div tags. What remains is the article body alone.
        std::string body = out.substr(open + 34, out.size() - open - 34 - 12);
        EXPECT_EQ(sanitize_article_html(body, state), body) << v.html;
    } else {
        EXPECT_EQ(again, out) << v.html;
    }
}

// Each case is named by its position, since test names may hold only letters, digits and
// underscores and the markup cannot serve. Inserting a vector in the middle renumbers those after
// it, so new ones are easier to follow at the end.
INSTANTIATE_TEST_SUITE_P(
    Vectors, HtmlXss,
    testing::Values(
        Vector{"<script>alert(1)</script>", false}, Vector{"<img src=x onerror=alert(1)>", false},
        Vector{"<img src=\"javascript:alert(1)\">", true},
        Vector{"<a href=\"javascript:alert(1)\">x</a>", false},
        Vector{"<a href=\"jav&#x09;ascript:alert(1)\">x</a>", true},
        Vector{"<a href=\"&#106;avascript:alert(1)\">x</a>", false},
        Vector{"<a href=\" javascript:alert(1)\">x</a>", true},
        Vector{"<a href=\"\x01javascript:alert(1)\">x</a>", false},
        Vector{"<a href=\"data:text/html,x\">x</a>", false},
        Vector{"<a href=\"data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;\">x</a>", true},
        Vector{"<a href=\"#\" onclick=\"alert(1)\">x</a>", true},
        Vector{"<svg onload=alert(1)>", true}, Vector{"<svg><script>alert(1)</script></svg>", true},
        Vector{"<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>", true},
        Vector{"<svg><style><img src=x onerror=alert(1)></style></svg>", true},
        Vector{"<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">", true},
        Vector{"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", true},
        Vector{"<math href=\"javascript:alert(1)\">CLICK</math>", true},
        Vector{"<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
               true},
        Vector{"<math><mi><mglyph><svg><mtext><textarea><path id=\"</textarea><img onerror="
               "alert(1) src=1>\"></textarea></mtext></svg></mglyph></mi></math>",
               true},
        Vector{"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", true},
        Vector{"<noscript><style></noscript><img src=x onerror=alert(1)></style></noscript>",
               false},
        Vector{"<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", true},
        Vector{"<object data=\"javascript:alert(1)\"></object>", true},
        Vector{"<embed src=\"javascript:alert(1)\">", true},
        Vector{"<form action=\"javascript:alert(1)\"><button>x</button></form>", true},
        Vector{"<button formaction=\"javascript:alert(1)\">x</button>", true},
        Vector{"<isindex action=javascript:alert(1) type=image>", true},
        Vector{"<body onload=alert(1)>x", true}, Vector{"<html onmouseover=alert(1)>x", false},
        Vector{"<xmp><img src=x onerror=alert(1)></xmp>", false},
        Vector{"<textarea><img src=x onerror=alert(1)></textarea>", true},
        Vector{"<title><img src=x onerror=alert(1)></title>", false},
        Vector{"<plaintext><img src=x onerror=alert(1)>", true},
        Vector{"<noembed><img src=x onerror=alert(1)></noembed>", true},
        Vector{"<noframes><img src=x onerror=alert(1)></noframes>", false},
        Vector{"<style><img src=x onerror=alert(1)></style>", false},
        Vector{"<template><script>alert(1)</script></template>", true},
        Vector{"<details open ontoggle=alert(1)>x</details>", true},
        Vector{"<video><source onerror=alert(1)></video>", true},
        Vector{"<audio src=x onerror=alert(1)>", true},
        Vector{"<base href=\"javascript:/\"><a href=\"/x\">x</a>", true},
        Vector{"<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">", false},
        Vector{"<link rel=stylesheet href=\"http://evil.example/x.css\">", true},
        Vector{"<img src=\"data:image/svg+xml,&lt;svg onload=alert(1)&gt;\">", true},
        Vector{"<img src=\"wordmere-resource://localhost/other/leak\">", true},
        Vector{"<image src=x onerror=alert(1)>", false},
        Vector{"<select><option><img src=x onerror=alert(1)></option></select>", true},
        Vector{"<input onfocus=alert(1) autofocus>", false},
        Vector{"<marquee onstart=alert(1)>x</marquee>", false},
        Vector{"<x-element onclick=alert(1)>x</x-element>", true},
        Vector{"<font color=\"red\" onmouseover=\"alert(1)\">x</font>", true},
        Vector{"<!--><img src=x onerror=alert(1)>-->", false},
        Vector{"<!--[if IE]><img src=x onerror=alert(1)><![endif]-->", false},
        Vector{"<![CDATA[><img src=x onerror=alert(1)>]]>", true},
        Vector{"<p id=\"</p><img src=x onerror=alert(1)>\">x</p>", true},
        Vector{"<div title=\"&quot;><img src=x onerror=alert(1)>\">x</div>", false},
        Vector{"<div style=\"background:url(javascript:alert(1))\">x</div>", true},
        Vector{"<div style=\"background:url(javascript:alert(1))\">x</div>", false},
        Vector{"<div style=\"width:expression(alert(1))\">x</div>", true},
        Vector{"<div style=\"behavior:url(x.htc);-moz-binding:url(http://e/x.xml#x)\">x</div>",
               true},
        Vector{"<div style=\"background-image:image-set('http://e/a.png' 1x)\">x</div>", true},
        Vector{"<div style=\"background:\\75 rl(http://e/a.png)\">x</div>", true},
        Vector{"<div style=\"color:red;}</style><script>alert(1)</script>\">x</div>", true},
        Vector{"<span style=\"--dsl-color:red;background:url(x)\">x</span>", false},
        Vector{"<span style=\"--dsl-color:&lt;/style&gt;\">x</span>", false},
        Vector{"<a href=\"sound://x\" data-resource-id=\"evil\">x</a>", false},
        Vector{"<table><td><style>x</style><img src=x onerror=alert(1)></td></table>", false},
        Vector{"<a href=\"entry://x\" style=\"position:fixed;inset:0\">x</a>", true},
        Vector{"<p>a</p><svg><foreignObject><img src=x onerror=alert(1)></foreignObject></svg>",
               true},
        Vector{"<div><a href=\"#\">1<a href=\"#\">2</a></a></div>", false}),
    [](const testing::TestParamInfo<Vector>& info) { return std::to_string(info.index); });

// The test does not demand that the fixed position be removed from the article's style. It demands
// that the frame surrounds the box, because the frame is what confines it.
TEST(HtmlXss, ArticleStylesCannotReachPastTheFrame) {
    auto out = prepare_article_html(
        "<div style=\"position:fixed;top:0;left:0;width:100vw;height:100vh;z-index:2147483647\">"
        "fake dialog</div>",
        {}, {}, true);
    ASSERT_TRUE(out.has_value());
    // The article's boxes stand inside a paint-contained frame, which is the containing block
    // of fixed and absolute descendants and clips their painting.
    EXPECT_TRUE(
        out->starts_with("<div class=\"wordmere-mdx-frame\" style=\"display: block "
                         "!important; contain: paint !important\">"));
    // The three end tags belong to the article's own div, the article wrapper and the frame, in
    // that order, so the text lies inside all of them.
    EXPECT_TRUE(out->ends_with("fake dialog</div></div></div>"));
}

}  // namespace
}  // namespace wordmere::article
