/*
 * Checks what the article filter keeps, rewrites or drops, mostly through tables of inputs with
 * their expected results. The tests go from the small rules, for class names, styles, single
 * attributes and fragment ids, up to whole markup run through the sanitiser. Most rules have two
 * modes, the default one and the wider one for MDX, so rows carry a flag and often appear once for
 * each. Attributes and markup are filtered against a state that lists the known resources and
 * links. Each test builds its own, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <string>

#include "wordmere/article/html.hpp"

namespace wordmere::article {
namespace {

// Builds a state that knows exactly one resource address, one link id and one resource id.
// Anything else a case uses, such as "l2" or "r2", is therefore unknown and must be refused.
ArticleFilterState state_for(bool mdx) {
    ArticleFilterState state;
    state.mdx = mdx;
    state.resource_uris = {"wordmere-resource://localhost/lease/img1"};
    state.link_ids = {"l1"};
    state.resource_ids = {"r1"};
    return state;
}

TEST(HtmlPolicy, ClassTokens) {
    struct Case {
        std::string value;
        bool mdx;
        std::string expected;
    };
    // The prefix of 4 and 60 letters make 64, the longest dsl- name accepted; one more letter and
    // the token is dropped.
    const std::string long_dsl = "dsl-" + std::string(60, 'a');  // 64 bytes
    const std::string too_long_dsl = long_dsl + "b";
    // In MDX mode a token without the prefix may have 128 characters, and 129 are refused.
    const std::string mdx_128(128, 'k');
    // Bad tokens are dropped one by one and the rest are joined with single spaces. The no-break
    // space and the ideographic space separate tokens just as a tab does. A dot rules out a token
    // in both modes, and the prefix is case-sensitive.
    const Case cases[] = {
        {"dsl-color x dsl-indent-2 dsl-a.b", false, "dsl-color dsl-indent-2"},
        {"dsl-color x dsl-indent-2 dsl-a.b", true, "dsl-color x dsl-indent-2"},
        {"x y", false, ""},
        {"dsl-", false, "dsl-"},
        {"dsl", false, ""},
        {"DSL-color", false, ""},
        {"  dsl-a\u00A0dsl-b\u3000\tdsl-c  ", false, "dsl-a dsl-b dsl-c"},
        {"dsl-é", false, ""},
        {"a_b-1 <x>", true, "a_b-1"},
        {long_dsl, false, long_dsl},
        {too_long_dsl, false, ""},
        {mdx_128, true, mdx_128},
        {mdx_128 + "k", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter_class_tokens(c.value, c.mdx), c.expected) << c.value;
    }
}

// In default mode a style is accepted whole or not at all: a second declaration, even a harmless
// colour, removes the attribute instead of being cut away.
TEST(HtmlPolicy, DefaultStyleKeepsOnlyTheDslColour) {
    ArticleFilterState state = state_for(false);
    const std::string name_32(32, 'a');
    struct Case {
        std::string value;
        std::optional<std::string> expected;
    };
    // Colours are names of up to 32 letters or hex values; 3, 4, 6 and 8 digits pass here and 5 do
    // not. Semicolons directly after the value are trimmed, so ";;" passes, while "; ;" leaves
    // something behind and is refused.
    const Case cases[] = {
        {"  --dsl-color: #A53232;;  ", "--dsl-color:#A53232"},
        {"--dsl-color:red", "--dsl-color:red"},
        {"--dsl-color: #fff", "--dsl-color:#fff"},
        {"--dsl-color: #FFFFFFFF", "--dsl-color:#FFFFFFFF"},
        {"--dsl-color: #abcd", "--dsl-color:#abcd"},
        {"--dsl-color: " + name_32, "--dsl-color:" + name_32},
        {"--dsl-color: " + name_32 + "a", std::nullopt},
        {"color: red", std::nullopt},
        {"--dsl-color: #12345", std::nullopt},
        {"--DSL-COLOR: red", std::nullopt},
        {"--dsl-color: red; color: blue", std::nullopt},
        {"--dsl-color: red; ;", std::nullopt},
        {"--dsl-color: ", std::nullopt},
        {"--dsl-color: url(x)", std::nullopt},
    };
    for (const Case& c : cases) {
        AttributeVerdict verdict = filter_article_attribute("span", "style", c.value, state);
        if (c.expected) {
            // The verdict is replace even where the value is already in its final form, as with
            // "--dsl-color:red"; keep is not used for styles.
            EXPECT_EQ(verdict.action, AttributeVerdict::Action::replace) << c.value;
            EXPECT_EQ(verdict.value, *c.expected) << c.value;
        } else {
            EXPECT_EQ(verdict.action, AttributeVerdict::Action::remove) << c.value;
        }
    }
}

// Covers attributes whose fate depends on the element, the mode and the ids in the state. The same
// resource address is kept on img but removed from audio in default mode, and href is refused on a
// span even for "#".
TEST(HtmlPolicy, AttributeFilter) {
    using Action = AttributeVerdict::Action;
    ArticleFilterState plain = state_for(false);
    ArticleFilterState mdx = state_for(true);
    struct Case {
        const char* element;
        const char* attribute;
        const char* value;
        bool mdx;
        Action action;
    };
    const Case cases[] = {
        {"a", "href", "#", false, Action::keep},
        {"a", "href", "#", true, Action::keep},
        {"a", "href", "#x", false, Action::remove},
        {"a", "href", "#x", true, Action::keep},
        {"a", "href", "#a b", true, Action::remove},
        {"a", "href", "http://example.com", false, Action::remove},
        {"span", "href", "#", false, Action::remove},
        {"div", "id", "note:1", true, Action::keep},
        {"div", "id", "a b", true, Action::remove},
        {"img", "src", "wordmere-resource://localhost/lease/img1", false, Action::keep},
        {"img", "src", "http://example.com/a.png", false, Action::remove},
        {"audio", "src", "wordmere-resource://localhost/lease/img1", false, Action::remove},
        {"audio", "src", "wordmere-resource://localhost/lease/img1", true, Action::keep},
        {"source", "src", "wordmere-resource://localhost/lease/img1", true, Action::keep},
        {"a", "data-link-id", "l1", false, Action::keep},
        {"a", "data-link-id", "l2", false, Action::remove},
        {"a", "data-resource-id", "r1", false, Action::keep},
        {"a", "data-resource-id", "r2", false, Action::remove},
        {"img", "alt", "anything <at> all", false, Action::keep},
        {"td", "colspan", "2", true, Action::keep},
    };
    for (const Case& c : cases) {
        AttributeVerdict verdict =
            filter_article_attribute(c.element, c.attribute, c.value, c.mdx ? mdx : plain);
        EXPECT_EQ(verdict.action, c.action) << c.element << " " << c.attribute << "=" << c.value;
    }
    // A class list with no token left is replaced by an empty value and not removed, which is why
    // the markup table below expects class="" on its paragraph.
    AttributeVerdict cls = filter_article_attribute("p", "class", "x y", plain);
    EXPECT_EQ(cls, (AttributeVerdict{Action::replace, ""}));
}

// Letters and digits of any script count, along with the punctuation shown. The length limit is
// tested on both sides, 256 and 257, and an empty id is refused.
TEST(HtmlPolicy, FragmentIds) {
    EXPECT_TRUE(is_valid_fragment_id("note:1"));
    EXPECT_TRUE(is_valid_fragment_id("été"));
    EXPECT_TRUE(is_valid_fragment_id("sense-2.a_b"));
    EXPECT_TRUE(is_valid_fragment_id("x\u00B2"));  // SUPERSCRIPT TWO: other number
    EXPECT_TRUE(is_valid_fragment_id(std::string(256, 'a')));
    EXPECT_FALSE(is_valid_fragment_id(std::string(257, 'a')));
    EXPECT_FALSE(is_valid_fragment_id(""));
    EXPECT_FALSE(is_valid_fragment_id("a b"));
    EXPECT_FALSE(is_valid_fragment_id("a/b"));
    EXPECT_FALSE(is_valid_fragment_id("a\"b"));
}

TEST(HtmlPolicy, InlineStyleOfMdxGoesThroughTheCssSanitiser) {
    ArticleFilterState mdx = state_for(true);
    AttributeVerdict v =
        filter_article_attribute("span", "style", "color: red; background: url(a.png)", mdx);
    // Only the address is taken out: the background declaration stays with the value none, and the
    // colour before it is untouched.
    EXPECT_EQ(
        v, (AttributeVerdict{AttributeVerdict::Action::replace, "color: red; background: none"}));
    // Rules, blocks, overlong text and blank text are not inline declarations, so the whole
    // attribute goes. The failure message shows only the first 20 characters because one value is
    // 4097 long.
    for (std::string bad : {std::string("@import x"), std::string("a{b}"), std::string(4097, 'a'),
                            std::string("  ")}) {
        EXPECT_EQ(filter_article_attribute("span", "style", bad, mdx).action,
                  AttributeVerdict::Action::remove)
            << bad.substr(0, 20);
    }
}

// One row of the markup table. The strings are literals, so the plain pointers stay valid when the
// framework copies the row and runs it later.
struct ElementCase {
    const char* html;
    bool mdx;
    const char* expected;
};

class HtmlPolicyElements : public testing::TestWithParam<ElementCase> {};

// Compares the serialised result exactly, so the order of attributes, the quoting and the escaping
// are part of what is checked.
TEST_P(HtmlPolicyElements, Sanitised) {
    const ElementCase& c = GetParam();
    EXPECT_EQ(sanitize_article_html(c.html, state_for(c.mdx)), c.expected) << c.html;
}

// Some elements go with their content, such as script, form and iframe; others, such as marquee,
// lose only their tags and keep their text. h1 and font do so in default mode but stay in MDX
// mode. The tbody in the expected tables is added by the parser. HTML drops the first newline
// after a pre tag, so the serialiser has to write it back for both newlines to survive. Test names
// come from a row's position, so inserting a row renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, HtmlPolicyElements,
    testing::Values(
        ElementCase{"<b>x</b><script>alert(1)</script>y", false, "<b>x</b>y"},
        ElementCase{"a<style>p{}</style>b", false, "ab"},
        ElementCase{"a<svg><text>t</text></svg>b", true, "ab"},
        ElementCase{"a<math><mi>x</mi></math>b", true, "ab"},
        ElementCase{"a<form><p>in form</p></form>b", false, "ab"},
        ElementCase{"a<template><b>t</b></template>b", false, "ab"},
        ElementCase{"a<iframe>x</iframe><object>o</object><embed>b", false, "ab"},
        ElementCase{"<marquee>scroll</marquee>", false, "scroll"},
        ElementCase{"<!-- hidden -->text", false, "text"},
        ElementCase{"<h1>T</h1><font color=red>c</font><section>s</section>", false, "Tcs"},
        ElementCase{"<h1>T</h1><font color=red>c</font>", true,
                    "<h1>T</h1><font color=\"red\">c</font>"},
        ElementCase{"<audio>sound</audio>", false, "sound"},
        ElementCase{"<div onclick=\"x()\" title=t lang=en dir=rtl id=a>x</div>", false,
                    "<div title=\"t\" lang=\"en\">x</div>"},
        ElementCase{"<div id=a dir=rtl>x</div>", true, "<div id=\"a\" dir=\"rtl\">x</div>"},
        ElementCase{"<p class=\"x y\">p</p>", false, "<p class=\"\">p</p>"},
        ElementCase{"<a href=\"#\" target=_blank rel=opener>a</a>", false, "<a href=\"#\">a</a>"},
        ElementCase{"<table><tr><td colspan=2 rowspan=3>c</td></tr></table>", false,
                    "<table><tbody><tr><td>c</td></tr></tbody></table>"},
        ElementCase{
            "<table><tr><th scope=row colspan=2>c</th></tr></table>", true,
            "<table><tbody><tr><th scope=\"row\" colspan=\"2\">c</th></tr></tbody></table>"},
        ElementCase{"<img src=\"wordmere-resource://localhost/lease/img1\" alt=\"a\">", false,
                    "<img src=\"wordmere-resource://localhost/lease/img1\" alt=\"a\">"},
        ElementCase{"<pre>\n\nline</pre>", false, "<pre>\n\nline</pre>"},
        ElementCase{"<p>1 &lt; 2 &amp; 3</p>", false, "<p>1 &lt; 2 &amp; 3</p>"},
        ElementCase{"<ruby>字<rp>(</rp><rt>zì</rt><rp>)</rp></ruby>", false,
                    "<ruby>字<rp>(</rp><rt>zì</rt><rp>)</rp></ruby>"}),
    [](const testing::TestParamInfo<ElementCase>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace wordmere::article
