/*
 * Pins down how an article's stylesheets are named, collected, sanitised and joined. Most
 * sanitiser tests go through Sheet, which connects an in-memory package and two result lists to
 * the sanitiser's context and strips the scope around the output, so the expectations show only
 * the inner text. A Sheet keeps its lists between calls, so later expectations in a test build on
 * earlier ones. One test feeds random text and reads the output back with the tokenizer. The
 * assembling tests use CssPackage instead, which also delivers file contents and records how much
 * was asked for.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "wordmere/article/article_css.hpp"
#include "wordmere/article/css_syntax.hpp"
#include "wordmere/article/html.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::article {
namespace {

// An empty text counts as blank too. The random test uses this to tell the outputs that need no
// scope.
bool detail_blank(const std::string& text) {
    return text.find_first_not_of(" \n\t") == std::string::npos;
}

// Both must match the sanitiser's wrapper to the byte, line feeds included, because Sheet cuts
// them off by their length.
const std::string kScopeOpen = "@scope (.wordmere-mdx-article) {\n";
const std::string kScopeClose = "\n}";

// A package holding a few resources, looked up by exact key; counts the lookups.
struct FakePackage {
    std::map<std::string, ArticleResource> resources;
    int lookups = 0;
    // Makes a lookup end in an error, which is not the same as the successful but empty answer for
    // an unknown key.
    bool failing = false;

    ArticleResourceResolver resolver() {
        // Holds a pointer to this package, so the package must outlive the resolver and must not
        // move. It reads the live fields: setting `failing` later still takes effect.
        return [this](std::string_view key) -> model::Result<std::optional<ArticleResource>> {
            // Counted before the outcome is known, so failed and empty lookups count as well.
            ++lookups;
            if (failing)
                return model::fail(model::code::io_error,
                                   "Не удалось прочитать или записать локальные данные");
            auto it = resources.find(std::string(key));
            if (it == resources.end()) return std::optional<ArticleResource>();
            return std::optional<ArticleResource>(it->second);
        };
    }
};

ArticleResource res(std::string id, std::string key, std::string mime) {
    // The id is copied rather than moved because the URL in the last field still reads it.
    return ArticleResource{id, std::move(key), std::move(mime), 5,
                           "wordmere-resource://localhost/lease/" + id};
}

// The context points into the object's own lists and package, so a copied Sheet would go on
// writing to the original's.
struct Sheet {
    FakePackage package;
    std::vector<ArticleResource> resources;
    std::vector<ImportDiagnostic> diagnostics;
    StylesheetUrlContext context;

    // The default key puts the stylesheet in the css folder, and three images named a.png lie in
    // different folders. The id in the resulting URL (a, b or c) therefore shows which path was
    // resolved.
    explicit Sheet(std::string key = "\\css\\main.css") {
        package.resources["\\img\\a.png"] = res("a", "\\img\\a.png", "image/png");
        package.resources["\\css\\img\\a.png"] = res("b", "\\css\\img\\a.png", "image/png");
        package.resources["\\a.png"] = res("c", "\\a.png", "image/png");
        package.resources["\\css\\font.woff"] = res("f", "\\css\\font.woff", "font/woff");
        context.resources = &resources;
        context.stylesheet_key = std::move(key);
        context.resolve_article_resource = package.resolver();
        context.diagnostics = &diagnostics;
    }
    // The sanitised text without the scope around it.
    std::string sanitise(std::string_view css) {
        std::string out = sanitize_article_stylesheet(css, context);
        // An empty result has no scope to check or cut off.
        if (out.empty()) return out;
        EXPECT_TRUE(out.starts_with(kScopeOpen)) << out;
        EXPECT_TRUE(out.ends_with(kScopeClose)) << out;
        return out.substr(kScopeOpen.size(), out.size() - kScopeOpen.size() - kScopeClose.size());
    }
};

TEST(ArticleCssBuiltin, TextAndLayout) {
    // The stylesheet is compared at its start, its end and a few places between, so changing those
    // parts of the text means changing them here too.
    std::string_view text = builtin_article_stylesheet();
    EXPECT_TRUE(
        text.starts_with(".dsl-article {\n    --dsl-color: light-dark(#20734b, #5cc98f);\n"
                         "    --dsl-muted: light-dark(#666, #aaa);\n"
                         "    --dsl-stress: light-dark(#a53232, #ff8a8a);\n"));
    EXPECT_NE(
        text.find(
            "\n}\n.dsl-headword { font-size: 1.2em; font-weight: 700; margin-bottom: .5em; }\n"),
        std::string_view::npos);
    EXPECT_NE(text.find(".dsl-indent-7 { margin-left: 7em; }\n"), std::string_view::npos);
    // The web engine takes a dotted underline only in longhands.
    EXPECT_NE(text.find(".dsl-abbreviation { text-decoration-line: underline; "
                        "text-decoration-style: dotted; }\n"),
              std::string_view::npos);
    EXPECT_TRUE(text.ends_with(".dsl-missing-resource { color: light-dark(#a53232, #ff8a8a); }\n"));
}

TEST(ArticleCssNames, Resolution) {
    struct Case {
        // The key of the stylesheet that holds the URL; empty for a name that the article itself
        // refers to.
        const char* referring;
        const char* url;
        // None where the name cannot be a resource of the package.
        std::optional<std::string> key;
    };
    // The file name of the referring key is dropped and the URL's steps are applied to the folder
    // left: from "\css\main.css", "../img/a.png" goes up to the root and down to "\img\a.png". One
    // more ".." would climb above the root and gives none. Escapes are decoded, while a query or
    // fragment after a file name stays part of the key.
    const Case cases[] = {
        {"", "css\\main.css", "\\css\\main.css"},
        {"", "/css/main.css", "\\css\\main.css"},
        {"", "./main.css", "\\main.css"},
        {"", "../main.css", std::nullopt},
        {"\\css\\main.css", "../img/a.png", "\\img\\a.png"},
        {"\\css\\main.css", "img/a.png", "\\css\\img\\a.png"},
        {"\\css\\main.css", "/a.png", "\\a.png"},
        {"\\css\\main.css", "../../a.png", std::nullopt},
        {"\\css\\main.css", "img//./a.png", "\\css\\img\\a.png"},
        {"\\css\\main.css", "a%20b.png", "\\css\\a b.png"},
        {"\\css\\main.css", "a.png?v=1", "\\css\\a.png?v=1"},
        {"\\css\\main.css", "a.png#x", "\\css\\a.png#x"},
        {"\\css\\main.css", "data:image/png;base64,AAAA", std::nullopt},
        {"\\css\\main.css", "https://example.com/a.png", std::nullopt},
        {"\\css\\main.css", "//example.com/a.png", std::nullopt},
        {"\\css\\main.css", "#frag", std::nullopt},
        {"\\css\\main.css", "", std::nullopt},
        {"\\css\\main.css", ".", "\\css"},
        {"", ".", std::nullopt},
        {"\\css\\main.css", "a\x01.png", std::nullopt},
        {"\\css\\main.css", "%FF.png", std::nullopt},
        {"main.css", "a.png", "\\a.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_css_resource_name(c.referring, c.url), c.key)
            << c.referring << " " << c.url;
    }
}

TEST(ArticleCssCollect, LinkedStylesheets) {
    // Covers the ways a link is passed over: another word or a blank in rel, no href, a path above
    // the root, and a key already listed. The first two hrefs differ in spelling but resolve to
    // the same key.
    auto keys = collect_article_stylesheets(
        "<link rel=\"Stylesheet\" href=\"css\\main.css\">"
        "<link rel=\"stylesheet\" href=\"/css/main.css\">"
        "<link rel=\"alternate stylesheet\" href=\"alt.css\">"
        "<link rel=\" stylesheet\" href=\"blank.css\">"
        "<link rel=\"stylesheet\">"
        "<link rel=\"stylesheet\" href=\"../up.css\">"
        "<p><link rel=\"stylesheet\" href=\"./second.css\"><link rel=\"stylesheet\" "
        "href=\"second.css\"></p>"
        "<link rel=\"stylesheet\" href=\"a&amp;b.css\">");
    ASSERT_TRUE(keys.has_value());
    // The keys come in order of first appearance, and the "&amp;" in the last href is decoded
    // before the name is resolved.
    EXPECT_EQ(*keys, (std::vector<std::string>{"\\css\\main.css", "\\second.css", "\\a&b.css"}));

    std::string many;
    // Seventeen links, s0 to s16, are one more than the list takes.
    for (int i = 0; i < 17; ++i)
        many += "<link rel=stylesheet href=s" + std::to_string(i) + ".css>";
    auto sixteen = collect_article_stylesheets(many);
    ASSERT_TRUE(sixteen.has_value());
    ASSERT_EQ(sixteen->size(), 16u);
    // The excess link is dropped without an error, and it is the last one, s16, that goes.
    EXPECT_EQ(sixteen->back(), "\\s15.css");

    // The byte FF never occurs in UTF-8, so the article fails as a whole instead of giving an
    // empty list.
    auto bad = collect_article_stylesheets("<link rel=stylesheet href=\"\xFF\">");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, model::code::invalid_article_html);
    EXPECT_EQ(bad.error().message, "Не удалось получить стили статьи");
}

TEST(ArticleCssSanitize, AtRules) {
    Sheet sheet;
    // The rule goes together with its semicolon; the blank after it belongs to the following text
    // and stays.
    EXPECT_EQ(sheet.sanitise("@import url(x.css); a{b:c}"), " a{b:c}");
    EXPECT_EQ(sheet.sanitise("@charset \"utf-8\";@namespace svg url(x);p{}"), "p{}");
    // A dropped rule with a block takes the whole block with it, nested braces included.
    EXPECT_EQ(sheet.sanitise("@keyframes k { from { top: 0 } to { top: 1px } } p{}"), " p{}");
    EXPECT_EQ(sheet.sanitise("@page :first { margin: 1in; } p{}"), " p{}");
    // The escape "\69 " is the letter "i", its blank only ending the escape, so the name is
    // recognised as "import" after decoding.
    EXPECT_EQ(sheet.sanitise("@\\69 mport 'x.css';p{}"), "p{}");
    // A kept rule is recognised whatever its case and written back as it was spelled.
    EXPECT_EQ(sheet.sanitise("@MEDIA screen { p { color: red } }"),
              "@MEDIA screen { p { color: red } }");
    // The font does exist in the package; a URL in a font face still becomes none.
    EXPECT_EQ(sheet.sanitise("@font-face { font-family: x; src: url(font.woff) }"),
              "@font-face { font-family: x; src: none }");
    EXPECT_EQ(sheet.sanitise("@supports (display: grid) { p { display: grid } }"),
              "@supports (display: grid) { p { display: grid } }");
    // Nested at-rules go the same way.
    EXPECT_EQ(sheet.sanitise("@media print { @import 'x'; p{} }"), "@media print {  p{} }");
}

TEST(ArticleCssSanitize, Functions) {
    Sheet sheet;
    // The function is replaced together with its arguments, leaving a single "none".
    EXPECT_EQ(sheet.sanitise("a{background: image-set(a.png 1x)}"), "a{background: none}");
    // Neither a vendor prefix nor upper case hides the name.
    EXPECT_EQ(sheet.sanitise("a{background: -WEBKIT-image-set('http://e/a.png' 1x)}"),
              "a{background: none}");
    EXPECT_EQ(sheet.sanitise("a{width: expression(alert(1))}"), "a{width: none}");
    EXPECT_EQ(sheet.sanitise("a{color: rgb(1, 2, 3)}"), "a{color: rgb(1, 2, 3)}");
    // Four functions give four words: the two URLs nested in the first go with it and add none of
    // their own.
    EXPECT_EQ(sheet.sanitise("a{b: cross-fade(url(a.png), url(b.png)) paint(x) image(y) src(z)}"),
              "a{b: none none none none}");
}

TEST(ArticleCssSanitize, UrlsBecomeTheArticlesImages) {
    Sheet sheet;
    // Relative to the css folder, "../img/a.png" is the image with id "a". The result is written
    // as a quoted string whatever form the input had.
    EXPECT_EQ(sheet.sanitise("a{background:url(../img/a.png)}"),
              "a{background:url(\"wordmere-resource://localhost/lease/a\")}");
    EXPECT_EQ(sheet.sanitise("a{background:url('img/a.png')}"),
              "a{background:url(\"wordmere-resource://localhost/lease/b\")}");
    // Upper case and blanks inside the parentheses are normalised away, and the leading slash
    // starts from the package's root.
    EXPECT_EQ(sheet.sanitise("a{background:URL( \"/a.png\" )}"),
              "a{background:url(\"wordmere-resource://localhost/lease/c\")}");
    EXPECT_EQ(sheet.sanitise("a{background:url(../../a.png)}"), "a{background:none}");
    // Something after the string makes the whole function unusable, even though the name itself
    // could be resolved.
    EXPECT_EQ(sheet.sanitise("a{background:url('a.png' x)}"), "a{background:none}");
    EXPECT_EQ(sheet.sanitise("a{background:url(a b)}"), "a{background:none}");
    // One entry for each image that was resolved, in order of use; the refused URLs left nothing
    // behind.
    ASSERT_EQ(sheet.resources.size(), 3u);
    EXPECT_EQ(sheet.resources[0].key, "\\img\\a.png");
    // The same image again adds nothing.
    sheet.sanitise("a{background:url(../img/a.png)}");
    EXPECT_EQ(sheet.resources.size(), 3u);
    // A path above the root or a malformed URL is not reported as a missing resource.
    EXPECT_TRUE(sheet.diagnostics.empty());
}

TEST(ArticleCssSanitize, SchemesAndFragmentsBecomeNoneWithoutDiagnostics) {
    Sheet sheet;
    EXPECT_EQ(sheet.sanitise("a{b:url(data:image/png;base64,AAAA) url(https://e/x.png) url(#f) "
                             "url(//e/x.png)}"),
              "a{b:none none none none}");
    // Such URLs are turned away by their form, before the package is asked.
    EXPECT_EQ(sheet.package.lookups, 0);
    EXPECT_TRUE(sheet.diagnostics.empty());
}

TEST(ArticleCssSanitize, FontsAreRefusedAndMissingImagesReportedOnce) {
    Sheet sheet;
    // The font is in the package, so its lookup succeeds and its type is what rules it out. That
    // is neither listed nor reported.
    EXPECT_EQ(sheet.sanitise("a{b:url(font.woff)}"), "a{b:none}");
    EXPECT_TRUE(sheet.resources.empty());
    EXPECT_TRUE(sheet.diagnostics.empty());
    // Three uses of one missing image, quoted or not, share a single report.
    EXPECT_EQ(sheet.sanitise("a{b:url(missing.png)} c{d:url(missing.png)} e{f:url('missing.png')}"),
              "a{b:none} c{d:none} e{f:none}");
    ASSERT_EQ(sheet.diagnostics.size(), 1u);
    // The report names the resolved key and not the URL as the stylesheet spells it.
    EXPECT_EQ(sheet.diagnostics[0],
              (ImportDiagnostic{"missing_resource", "Ресурс недоступен: \\css\\missing.png",
                                std::nullopt, std::nullopt}));

    Sheet failing;
    failing.package.failing = true;
    // The image is present, but the lookup ends in an error; the result is the same as for a
    // missing one.
    EXPECT_EQ(failing.sanitise("a{b:url(../img/a.png)}"), "a{b:none}");
    EXPECT_EQ(failing.diagnostics.size(), 1u);
}

TEST(ArticleCssSanitize, ListLimits) {
    Sheet full;
    // With 1024 resources listed there is no room for another, so the URL becomes none without a
    // lookup.
    full.resources.assign(1024, res("x", "\\x", "image/png"));
    EXPECT_EQ(full.sanitise("a{b:url(../img/a.png)}"), "a{b:none}");
    EXPECT_EQ(full.package.lookups, 0);

    Sheet almost;
    // One place is left, and the image takes it.
    almost.resources.assign(1023, res("x", "\\x", "image/png"));
    EXPECT_EQ(almost.sanitise("a{b:url(../img/a.png)}"),
              "a{b:url(\"wordmere-resource://localhost/lease/a\")}");
    EXPECT_EQ(almost.resources.size(), 1024u);

    Sheet noisy;
    noisy.diagnostics.assign(1024, ImportDiagnostic{"x", "y", std::nullopt, std::nullopt});
    // A full list of diagnostics drops the report and does not grow.
    noisy.sanitise("a{b:url(missing.png)}");
    EXPECT_EQ(noisy.diagnostics.size(), 1024u);
    // With one place freed, the same missing image is reported after all: the earlier dropped
    // report did not mark it as done.
    noisy.diagnostics.resize(1023);
    noisy.sanitise("a{b:url(missing.png)}");
    EXPECT_EQ(noisy.diagnostics.size(), 1024u);
}

TEST(ArticleCssSanitize, CommentsLessThanAndSize) {
    Sheet sheet;
    // A comment becomes one blank, which keeps its neighbours from joining into "ab".
    EXPECT_EQ(sheet.sanitise("a/* x */b"), "a b");
    // The less-than sign is written as an escape, so no closing style tag can appear in the text.
    // The blank after "3c" ends the escape and is not part of the string's value.
    EXPECT_EQ(sheet.sanitise("a{content:\"</style><script>\"}"),
              "a{content:\"\\3c /style>\\3c script>\"}");
    // Outside a string the escape would merge with the names beside it into one identifier; the
    // empty comments hold them apart.
    EXPECT_EQ(sheet.sanitise("a<b"), "a/**/\\3c /**/b");
    EXPECT_EQ(sheet.sanitise("<!-- a{} -->"), "\\3c !-- a{} -->");
    // One byte over the limit of 262144 gives an empty text without a scope, not a shortened
    // stylesheet.
    EXPECT_EQ(sanitize_article_stylesheet(std::string(262145, ' '), sheet.context), "");
    std::string exact(262144, ' ');
    // Four characters replace four, so the length stays exactly at the limit.
    exact.replace(0, 4, "a{} ");
    EXPECT_FALSE(sanitize_article_stylesheet(exact, sheet.context).empty());
    // Two blanks, one for the comment and one more make four. A text of nothing but blanks gets no
    // scope.
    EXPECT_EQ(sanitize_article_stylesheet("  /* only a comment */ ", sheet.context), "    ");
}

TEST(ArticleCssSanitize, DeepBlocksAreEmptiedButBalanced) {
    Sheet sheet;
    // Wraps the core in that many pairs of parentheses: a depth of 2 around "x" gives "((x))".
    auto nest = [](int depth, const std::string& core) {
        return std::string(depth, '(') + core + std::string(depth, ')');
    };
    EXPECT_EQ(sheet.sanitise(nest(15, "x")), nest(15, "x"));
    // Sixteen levels are kept, but what stands inside the sixteenth is dropped; at fifteen the "x"
    // was still there.
    EXPECT_EQ(sheet.sanitise(nest(16, "x")), nest(16, ""));
    // Levels beyond the sixteenth vanish together with their closing parentheses, so the output
    // stays balanced.
    EXPECT_EQ(sheet.sanitise(nest(40, "x")), nest(16, ""));
    // The curly block counts as a level too: 1 + 14 keeps the content, and 1 + 15 in the next line
    // empties it.
    EXPECT_EQ(sheet.sanitise("a{" + nest(14, "x") + "}"), "a{" + nest(14, "x") + "}");
    EXPECT_EQ(sheet.sanitise("a{" + nest(15, "x") + "}"), "a{" + nest(15, "") + "}");
    // An unclosed block is closed.
    EXPECT_EQ(sheet.sanitise("a{b:c"), "a{b:c}");
    EXPECT_EQ(sheet.sanitise("a[x"), "a[x]");
}

TEST(ArticleCssSanitize, StrayClosingBraceCannotLeaveTheScope) {
    Sheet sheet;
    // Written out, this brace would close the scope early and the rule after it would apply to the
    // whole page.
    EXPECT_EQ(sheet.sanitise("} p { display: none }"), " p { display: none }");
    // A stray parenthesis or square bracket cannot close the scope's curly block, so both stay.
    EXPECT_EQ(sheet.sanitise("a ) ] b{}"), "a ) ] b{}");
    // Inside parentheses a closing brace is ordinary content and ends no block outside them.
    EXPECT_EQ(sheet.sanitise("a ( } ) b{}"), "a ( } ) b{}");
}

// A dictionary's stylesheet styles its own document; its html and body are the article here.
TEST(ArticleCssSanitize, DocumentRootAndBodyBecomeTheScopesRoot) {
    struct Case {
        const char* name;
        const char* css;
        const char* sanitised;
    };
    // html, body and :root at the start of a selector all stand for the article's element, so a
    // row of them folds into one ":scope" and their conditions add up: "html[lang=ru] body:hover"
    // becomes ":scope[lang=ru]:hover". In a list each selector is treated by itself. Later in a
    // selector, as in "div body p", the names stay.
    const Case cases[] = {
        {"body", "body{color:#8b0000;font-family:serif}",
         ":scope{color:#8b0000;font-family:serif}"},
        {"html", "HTML { margin: 0 }", ":scope { margin: 0 }"},
        {"the root class", ":root{--ink:red}", ":scope{--ink:red}"},
        {"a compound", "body.night p#x{}", ":scope.night p#x{}"},
        {"both in a row", "html body p { a: b }", ":scope p { a: b }"},
        {"with combinators", "html > body > div.a{}", ":scope > div.a{}"},
        {"conditions merged", "html[lang=ru] body:hover{}", ":scope[lang=ru]:hover{}"},
        {"a list", "html, body, p{}", ":scope, :scope, p{}"},
        {"a pseudo-element", "body::before{}", ":scope::before{}"},
        {"a universal root", "*:root{}", ":scope{}"},
        {"inside media", "@media screen { body { a: b } p{} }",
         "@media screen { :scope { a: b } p{} }"},
        {"inside supports", "@supports (x: y) { html{} }", "@supports (x: y) { :scope{} }"},
        // What is not the document's root or body stays as written.
        {"classes and ids", ".body, #html, [body], p.html{}", ".body, #html, [body], p.html{}"},
        {"a longer name", "bodyx, tbody{}", "bodyx, tbody{}"},
        {"a namespace", "body|p, svg|body{}", "body|p, svg|body{}"},
        {"inside a function", "p:not(body){}", "p:not(body){}"},
        {"another compound first", "div body p{}", "div body p{}"},
        {"another root class", "div:root, ::root{}", "div:root, ::root{}"},
        {"declarations", "p{font-family:body;x:html}", "p{font-family:body;x:html}"},
        {"a font face", "@font-face{font-family:body}", "@font-face{font-family:body}"},
        {"nested rules", "p{ body & { a: b } }", "p{ body & { a: b } }"},
        {"an unfinished rule", "p{} body", "p{} body"},
    };
    for (const Case& c : cases) {
        // A new Sheet for each case keeps one case's lists from reaching the next.
        Sheet sheet;
        EXPECT_EQ(sheet.sanitise(c.css), c.sanitised) << c.name;
    }
}

TEST(ArticleCssSanitize, DroppedTokensDoNotFuseIntoNewOnes) {
    Sheet sheet;
    // Without a separator these would read as url(...) after the at-rule between them vanished.
    EXPECT_EQ(sheet.sanitise("a{b:ur@x;l(https://e.example/a.png)}"),
              "a{b:ur/**/l(https://e.example/a.png)}");
    // The seam lies between a complete name and its parenthesis here, which together would open a
    // function.
    EXPECT_EQ(sheet.sanitise("a{b:url@x;(https://e.example/a.png)}"),
              "a{b:url/**/(https://e.example/a.png)}");
}

TEST(ArticleCssSanitize, InlineStyle) {
    // An inline style comes without a package, so its URLs have nothing to resolve against and
    // become none.
    EXPECT_EQ(sanitize_inline_style("color: red; background: url(a.png)"),
              "color: red; background: none");
    // An at-rule, a block or a stray brace refuses the style as a whole, where a stylesheet would
    // only lose the offending part.
    EXPECT_EQ(sanitize_inline_style("@import x"), std::nullopt);
    EXPECT_EQ(sanitize_inline_style("a{b}"), std::nullopt);
    EXPECT_EQ(sanitize_inline_style("x}"), std::nullopt);
    // The limit is 4096 bytes; one more gives none, not a shortened style.
    EXPECT_EQ(sanitize_inline_style(std::string(4097, 'a')), std::nullopt);
    EXPECT_EQ(sanitize_inline_style(std::string(4096, 'a')), std::string(4096, 'a'));
    // Blanks and comments alone count as no style at all, while the blanks around a real
    // declaration are kept in the next case.
    EXPECT_EQ(sanitize_inline_style(" /* */ "), std::nullopt);
    EXPECT_EQ(sanitize_inline_style(" color: red "), " color: red ");
    // The string is written anew in double quotes, with its less-than sign escaped.
    EXPECT_EQ(sanitize_inline_style("content: '<'"), "content: \"\\3c \"");
    EXPECT_EQ(sanitize_inline_style("background: url('https://e/x.png')"), "background: none");
}

TEST(ArticleCssSanitize, WhatWouldReadAsOtherTokensStaysApart) {
    // A CDO before ">" would read back as a CDC once its "<" is escaped; a unit "e" before "+2"
    // would read back as an exponent, making a length of a declaration the browser drops.
    EXPECT_EQ(sanitize_inline_style("color:red <!-->"), "color:red \\3c !--/**/>");
    // The escape "\65" is the letter "e", so the input is the number 1 with the unit "e", followed
    // by +2em. Joined as "1e+2em" it would read as 100em.
    EXPECT_EQ(sanitize_inline_style("width:1\\65+2em"), "width:1e/**/+2em");
    // The unit is "e3" here. It keeps its escape, since a plain "1e3" would read as the number
    // 1000.
    EXPECT_EQ(sanitize_inline_style("width:1\\65 3"), "width:1\\65 3");
}

TEST(ArticleCssSanitize, InputsThatMovedTheWritersTextAreSanitised) {
    // Found by fuzzing: a separator written while the text's buffer was full, with the piece it
    // separated read afterwards.
    EXPECT_EQ(sanitize_inline_style("<d>div styiv><p><bl"),
              "\\3c /**/d>div styiv>\\3c /**/p>\\3c /**/bl");
    // The same through an MDX article's inline style.
    const std::string article("<i style=\0<\x01<<on>", 18 - 1);
    // The style value contains a zero byte, which is why the article is built with an explicit
    // length; without one the string would end there.
    auto prepared = prepare_article_html(article, {}, {}, true);
    ASSERT_TRUE(prepared);
    // The text's exact form is left open; it has to come out as valid UTF-8.
    EXPECT_TRUE(base::is_valid_utf8(*prepared));
}

TEST(ArticleCssSanitize, RandomTextNeverLoadsOrEscapes) {
    // Whatever comes in, the output reads as tokens in which every url is one of the article's
    // images, no at-rule other than the three kept ones is present, no "<" is left, and braces
    // stay balanced inside the scope.
    const std::string pieces[] = {
        "url(",       "URL(", "'", "\"",         "(",           ")",
        "{",          "}",    "[", "]",          "@import",     "@media",
        "@font-face", ";",    ":", "image-set(", "expression(", "\\",
        "\n",         " ",    "a", "-",          "1",           "/*",
        "*/",         "<",    "!", "--",         ">",           "../img/a.png",
        "http://e/x", "#",    "%", "@",          "src(",        "ur",
        "l"};
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // From 0 to 29 pieces, so the empty text occurs too.
        int count = static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        Sheet sheet;
        std::string out = sanitize_article_stylesheet(text, sheet.context);
        // Looks at the raw text before it is read as tokens, so strings and comments are covered
        // as well.
        ASSERT_EQ(out.find('<'), std::string::npos) << text;
        css::Tokenizer tokenizer(out);
        css::Token t;
        // A stack: each opening token pushes the closer it needs, and only the innermost expected
        // closer pops.
        std::vector<css::TokenType> open;  // closing tokens expected, innermost last
        bool first = true;
        bool scope_closed = false;
        while (tokenizer.next(t)) {
            // Once the scope's own brace has closed, any further token would lie outside it.
            ASSERT_FALSE(scope_closed) << text << "\n -> " << out;
            if (t.type == css::TokenType::at_keyword) {
                // The leading at-rule has to be the scope's own; a second "@scope" further on
                // would fail.
                bool allowed =
                    first ? t.value == "scope" : (t.value == "media" || t.value == "font-face");
                ASSERT_TRUE(allowed) << text << "\n -> " << out;
            }
            // Blanks and comments do not use up the place of the first token.
            if (t.type != css::TokenType::whitespace && t.type != css::TokenType::comment) {
                first = false;
            }
            // This type is the unquoted form. The sanitiser writes its addresses as quoted
            // strings, so meeting one means that input came through unresolved.
            ASSERT_NE(t.type, css::TokenType::url) << text << "\n -> " << out;
            if (t.type == css::TokenType::function && (t.value == "url" || t.value == "URL")) {
                css::Token s;
                ASSERT_TRUE(tokenizer.next(s));
                ASSERT_EQ(s.type, css::TokenType::string) << text << "\n -> " << out;
                // The package has several images, but the one path among the pieces leads to the
                // image with id "a".
                ASSERT_EQ(s.value, "wordmere-resource://localhost/lease/a") << text;
                // The string was read here and the loop goes on at once, so the function's closing
                // parenthesis has to be pushed by hand.
                open.push_back(css::TokenType::close_paren);
                continue;
            }
            // A closer that does not match the innermost block is let through, as the sanitiser
            // keeps stray parentheses and square brackets.
            if (!open.empty() && t.type == open.back()) {
                open.pop_back();
                // Only the scope's own brace closes the outermost block, at the very end.
                if (open.empty() && t.type == css::TokenType::close_curly) scope_closed = true;
            } else if (auto closer = css::closing_token(t.type)) {
                open.push_back(*closer);
            }
        }
        // Blank output carries no scope. Anything else must have ended with the scope's closing
        // brace, or a block was left open.
        if (!detail_blank(out)) {
            ASSERT_TRUE(scope_closed) << text << "\n -> " << out;
        }
    }
}

}  // namespace
}  // namespace wordmere::article

namespace wordmere::article {
namespace {

struct CssPackage {
    std::map<std::string, ArticleResource> resources;
    // Kept apart from the records, so that a record can state a size which its contents do not
    // have.
    std::map<std::string, std::string> files;
    // One entry for each read, in order; shows which stylesheets were opened and how much was
    // asked for.
    std::vector<std::size_t> read_limits;

    void add(const std::string& key, const std::string& mime, const std::string& text,
             std::optional<std::uint64_t> bytes = std::nullopt) {
        // Numbered by the order of adding: the first resource gets "id0", the second "id1".
        std::string id = "id" + std::to_string(resources.size());
        resources[key] = ArticleResource{id, key, mime, bytes.value_or(text.size()),
                                         "wordmere-resource://localhost/lease/" + id};
        files[key] = text;
    }
    // Both functions hold a pointer to this package, which therefore has to outlive the source.
    LinkedStylesheetSource source() {
        LinkedStylesheetSource s;
        s.resolve_article_resource =
            [this](std::string_view key) -> model::Result<std::optional<ArticleResource>> {
            auto it = resources.find(std::string(key));
            if (it == resources.end()) return std::optional<ArticleResource>();
            return std::optional<ArticleResource>(it->second);
        };
        s.read_resource = [this](const ArticleResource& r,
                                 std::size_t limit) -> std::optional<std::string> {
            read_limits.push_back(limit);
            auto it = files.find(r.key);
            if (it == files.end()) return std::nullopt;
            // Cuts at the limit without a sign. A reader that wants to notice an oversized file
            // has to ask for one byte more than it accepts.
            return it->second.substr(0, limit);
        };
        return s;
    }
};

TEST(ArticleCssAssemble, BuiltInThenSanitisedLinkedStylesheets) {
    // Of the four links in the article, one stylesheet is good, one is missing, one has the wrong
    // type and one is not valid UTF-8.
    CssPackage package;
    package.add("\\css\\main.css", "text/css", "p { background: url(../img/a.png) } @import 'x';");
    package.add("\\img\\a.png", "image/png", "");
    package.add("\\plain.txt", "text/plain", "p{}");
    package.add("\\bad.css", "text/css", "p{\xFF}");
    std::vector<ArticleResource> resources;
    std::vector<ImportDiagnostic> diagnostics;
    const char* html =
        "<link rel=stylesheet href=\"css/main.css\"><link rel=stylesheet href=\"missing.css\">"
        "<link rel=stylesheet href=\"plain.txt\"><link rel=stylesheet href=\"bad.css\">";
    auto sheet = assemble_article_stylesheet(html, true, package.source(), resources, diagnostics);
    ASSERT_TRUE(sheet.has_value());
    // The image was added second, hence "id1" in its address. The dropped import leaves its blank,
    // and a line feed follows the closing brace of the scope.
    EXPECT_EQ(*sheet, std::string(builtin_article_stylesheet()) +
                          "@scope (.wordmere-mdx-article) {\np { background: "
                          "url(\"wordmere-resource://localhost/lease/id1\") } \n}\n");
    // The list takes the image that the stylesheet uses, not the stylesheet itself.
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].key, "\\img\\a.png");
    // Stylesheets that are missing or unusable are left out without a report, unlike missing
    // images.
    EXPECT_TRUE(diagnostics.empty());
    // Two reads for four links: main.css and bad.css. The missing one has no record and plain.txt
    // is ruled out by its type before it is read. The limit is one byte above 262144, so an
    // oversized file shows itself.
    EXPECT_EQ(package.read_limits, (std::vector<std::size_t>{262145, 262145}));

    // Default mode: the built-in stylesheet alone, links not even looked at.
    auto plain = assemble_article_stylesheet(html, false, package.source(), resources, diagnostics);
    EXPECT_EQ(*plain, builtin_article_stylesheet());
    // With links switched on the article has to be read, so broken UTF-8 in it fails the call.
    auto broken =
        assemble_article_stylesheet("\xFF", true, package.source(), resources, diagnostics);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, model::code::invalid_article_html);
}

TEST(ArticleCssAssemble, SizeLimits) {
    CssPackage package;
    // One such text fits the budget and two, 400000 bytes together, do not.
    const std::string big(200000, 'a');
    package.add("\\one.css", "text/css", big);
    package.add("\\two.css", "text/css", big);
    package.add("\\huge.css", "text/css", std::string(262145, 'b'));
    package.add("\\claims.css", "text/css", "p{}", 262145);
    package.add("\\small.css", "text/css", "q{}");
    std::vector<ArticleResource> resources;
    std::vector<ImportDiagnostic> diagnostics;
    // The order of the links matters: the two refused at the start use up nothing, so one.css
    // still fits after them.
    auto sheet = assemble_article_stylesheet(
        "<link rel=stylesheet href=huge.css><link rel=stylesheet href=claims.css>"
        "<link rel=stylesheet href=one.css><link rel=stylesheet href=two.css>"
        "<link rel=stylesheet href=small.css>",
        true, package.source(), resources, diagnostics);
    ASSERT_TRUE(sheet.has_value());
    // huge.css is bigger than its recorded size allows once read; claims.css is refused by its
    // recorded size; two.css would pass the sum, and the stylesheets after it are left out too.
    EXPECT_NE(sheet->find(big), std::string::npos);
    // The first and the last match are the same place, so the text is there once: one.css is in
    // and two.css is not.
    EXPECT_EQ(sheet->find(big), sheet->rfind(big));
    // Would fit by its size, but it comes after the stylesheet that broke the sum.
    EXPECT_EQ(sheet->find("q{}"), std::string::npos);
    EXPECT_EQ(sheet->find("p{}"), std::string::npos);
    EXPECT_EQ(sheet->find(std::string(100, 'b')), std::string::npos);
}

// The budget holds the kept stylesheets each with its line feed, and the next one without its
// own: a second stylesheet that fills the budget exactly only when the first one's line feed is
// left out is left out; one byte shorter, it is kept.
TEST(ArticleCssAssemble, KeptLineFeedsCountTowardTheSum) {
    // Measures a stylesheet as the sanitiser writes it. The texts passed in have no URLs, so the
    // context needs no resolver.
    const auto sanitised_size = [](const std::string& key, const std::string& text) {
        StylesheetUrlContext context;
        context.stylesheet_key = key;
        return sanitize_article_stylesheet(text, context).size();
    };
    const std::string one(200000, 'a');
    const std::size_t first = sanitised_size("\\one.css", one);
    // What the sanitiser adds around a stylesheet of plain text.
    const std::size_t around = sanitised_size("\\two.css", std::string(1000, 'b')) - 1000;
    // Keeps the unsigned subtractions below from wrapping round to huge lengths.
    ASSERT_GT(kMaxArticleStylesheetBytes, first + around + 1);
    struct Case {
        const char* name;
        std::size_t second;  // the second stylesheet's sanitised size
        bool kept;
    };
    // With a budget of M and a first stylesheet of F bytes, the first case needs F + 1 + (M - F) =
    // M + 1 and is left out. The second needs F + 1 + (M - F - 1) = M and is kept.
    for (const Case& c :
         {Case{"fills the budget but for the line feed", kMaxArticleStylesheetBytes - first, false},
          Case{"fills it with the line feed", kMaxArticleStylesheetBytes - first - 1, true}}) {
        SCOPED_TRACE(c.name);
        const std::string two(c.second - around, 'b');
        // Confirms that the sanitiser's addition is the same for this length as for the short
        // sample, so the case really sits on the boundary.
        ASSERT_EQ(sanitised_size("\\two.css", two), c.second);
        CssPackage package;
        package.add("\\one.css", "text/css", one);
        package.add("\\two.css", "text/css", two);
        std::vector<ArticleResource> resources;
        std::vector<ImportDiagnostic> diagnostics;
        auto sheet = assemble_article_stylesheet(
            "<link rel=stylesheet href=one.css><link rel=stylesheet href=two.css>", true,
            package.source(), resources, diagnostics);
        ASSERT_TRUE(sheet.has_value());
        // The first stylesheet stays in both cases; only the second is at stake.
        EXPECT_NE(sheet->find(one), std::string::npos);
        EXPECT_EQ(sheet->find(two) != std::string::npos, c.kept);
        if (c.kept) {
            // The built-in stylesheet is subtracted because it does not count toward the budget.
            EXPECT_EQ(sheet->size() - builtin_article_stylesheet().size(),
                      kMaxArticleStylesheetBytes + 1);  // and the last line feed, uncounted
        }
    }
}

}  // namespace
}  // namespace wordmere::article
