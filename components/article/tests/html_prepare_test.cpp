/*
 * Runs short HTML snippets through prepare_article_html together with the links and resources an
 * article owns, and compares the output text exactly, down to attribute order. Most tests go
 * through prepare, which turns a failure into a visible string, and MDX results usually pass
 * through inner, which strips the two wrapping divs so both modes can be compared on the article's
 * own markup. Name normalisation is tested first because the sound and media lookups depend on the
 * folded keys. The later tests cover failure, extreme nesting, empty input and parallel calls, and
 * some of these call prepare_article_html directly because they need the result object itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wordmere/article/html.hpp"

namespace wordmere::article {
namespace {

ArticleResource resource(std::string id, std::string key, std::string mime) {
    return ArticleResource{id, std::move(key), std::move(mime), 10,
                           "wordmere-resource://localhost/lease/" + id};
}

// Without a dictionary the link stands for a target in no particular dictionary, which the lookup
// treats differently from a link that names one; see l5 and l6 in the EntryLinks test.
EntryLink entry_link(std::string id, std::string target,
                     std::optional<std::string> dictionary = std::nullopt) {
    return EntryLink{std::move(id), LinkKind::entry, std::move(target), std::move(dictionary),
                     "label"};
}

EntryLink external_link(std::string id, std::string target) {
    return EntryLink{std::move(id), LinkKind::external, std::move(target), std::nullopt, "label"};
}

// EXPECT_TRUE is used because the ASSERT macros need a function that returns void. The placeholder
// "<failed>" then makes the caller's comparison fail too, so the snippet concerned shows up in the
// report.
std::string prepare(std::string_view html, const std::vector<EntryLink>& links,
                    const std::vector<ArticleResource>& resources, bool mdx = false) {
    auto result = prepare_article_html(html, links, resources, mdx);
    EXPECT_TRUE(result.has_value());
    return result.value_or("<failed>");
}

// MDX output without the frame around it.
std::string inner(const std::string& html) {
    // The opening tag is built from kMdxArticleClass, so a renamed class does not break this
    // helper. MdxOutputIsFramed, which spells the frame out in full, is the test that would
    // notice.
    const std::string open = std::string("<div class=\"") + std::string(kMdxArticleClass) + "\">";
    std::size_t begin = html.find(open);
    // Output without the frame becomes "<no frame>", which equals no expected text, so a missing
    // wrapper fails the test instead of passing unnoticed.
    if (begin == std::string::npos || !html.ends_with("</div></div>")) return "<no frame>";
    begin += open.size();
    // The 12 is the length of "</div></div>": 6 for the article's end tag and 6 for the frame's.
    // The ends_with check above guarantees that those characters are there to cut.
    return html.substr(begin, html.size() - begin - 12);
}

TEST(HtmlResourceNames, Normalisation) {
    struct Case {
        const char* name;
        std::optional<std::string> key;
    };
    // Accepted names get forward slashes, lose one leading slash, and are lower-cased and
    // decomposed, so "É" becomes "e" plus U+0301. Refused are empty names, colons, "." and ".."
    // segments, empty segments (a second leading slash or a trailing one makes such a segment) and
    // control characters, U+0085 included. The "a\x01" literal is split because a hex escape takes
    // every hex digit that follows and would swallow the "b".
    const Case cases[] = {
        {"Sounds\\Bell.WAV", "sounds/bell.wav"},
        {"/sounds/bell.wav", "sounds/bell.wav"},
        {"sounds/bell.wav", "sounds/bell.wav"},
        {"\\Sounds\\Bell.WAV", "sounds/bell.wav"},
        {"É.png", "e\u0301.png"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"//a", std::nullopt},
        {"a:b", std::nullopt},
        {"a/../b", std::nullopt},
        {"./a", std::nullopt},
        {"a//b", std::nullopt},
        {"a/", std::nullopt},
        {"a\x01"
         "b",
         std::nullopt},
        {"a\u0085b", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_resource_name(c.name), c.key) << c.name;
    }
    // The URL form accepts one leading "./" that normalize_resource_name itself refuses. In
    // "././a" only the first is removed, and the "./a" left over is refused. Percent escapes are
    // decoded before the name is checked, so "%2F" acts as a separator, while "%FF" decodes to a
    // byte that is not UTF-8 and gives no name.
    EXPECT_EQ(resource_name_from_url("./Sounds/Bell.wav"), "sounds/bell.wav");
    EXPECT_EQ(resource_name_from_url("sounds%2Fbell.wav"), "sounds/bell.wav");
    EXPECT_EQ(resource_name_from_url("%FF.wav"), std::nullopt);
    EXPECT_EQ(resource_name_from_url("././a"), std::nullopt);
}

TEST(HtmlPrepare, SoundLinksResolveByFoldedKey) {
    const std::vector<ArticleResource> resources{resource("r1", "\\Sounds\\Bell.WAV", "audio/wav")};
    // All three spellings reduce to "sounds/bell.wav", the same key that the resource's
    // backslashed, mixed-case name folds to.
    for (const char* href :
         {"sound://sounds/bell.wav", "sound://./Sounds/Bell.wav", "sound://sounds%2Fbell.wav"}) {
        EXPECT_EQ(prepare(std::string("<a href=\"") + href + "\">ring</a>", {}, resources),
                  "<a href=\"#\" data-resource-id=\"r1\">ring</a>")
            << href;
    }
    for (const char* href : {"sound://bell.wav", "sound://a:b.wav", "sound://../x.wav",
                             "sound://a//b.wav", "sound:///", "SOUND://sounds/bell.wav"}) {
        EXPECT_EQ(prepare(std::string("<a href=\"") + href + "\">ring</a>", {}, resources),
                  "<a>ring</a>")
            << href;
    }
}

// The same image behind a sound link is dropped in MDX mode, where the MIME type has to suit the
// link, and resolved in default mode, where finding the key is enough.
TEST(HtmlPrepare, SoundLinkMimeMattersOnlyInMdx) {
    const std::vector<ArticleResource> resources{resource("r1", "pic.png", "image/png")};
    EXPECT_EQ(inner(prepare("<a href=\"sound://pic.png\">x</a>", {}, resources, true)), "<a>x</a>");
    EXPECT_EQ(prepare("<a href=\"sound://pic.png\">x</a>", {}, resources, false),
              "<a href=\"#\" data-resource-id=\"r1\">x</a>");
}

TEST(HtmlPrepare, EntryLinks) {
    const std::vector<EntryLink> links{
        entry_link("l1", "cat#noun"),  // default mode matches the normalised whole target
        entry_link("l2", "Cat"),       // MDX matches the text before "#" as it is
        entry_link("l3", "Dog"),
        entry_link("l4", "dog"),            // same key as l3 in default mode: the first wins
        entry_link("l5", "bird", "Birds"),  // only with a matching dictionary hint
        entry_link("l6", "bird"),
    };
    struct Case {
        const char* html;
        bool mdx;
        const char* expected;
    };
    // A dictionary hint is trimmed and compared without case, so " birds " selects l5. A blank
    // hint counts as none and selects l6, although l5 stands earlier in the list. An unknown hint
    // such as "Other" leaves the link unresolved and does not fall back to l6. MDX mode ignores
    // the hint, so even "Birds" gives l6. In the last case the ids written in the source are
    // discarded and the lookup supplies l3.
    const Case cases[] = {
        {"<a href=\"entry://Cat#noun\">c</a>", false, "<a href=\"#\" data-link-id=\"l1\">c</a>"},
        {"<a href=\"entry://Cat#noun\">c</a>", true, "<a href=\"#\" data-link-id=\"l2\">c</a>"},
        {"<a href=\"entry://DOG\">d</a>", false, "<a href=\"#\" data-link-id=\"l3\">d</a>"},
        {"<a href=\"entry://%20Big%20%20Dog\">d</a>", false, "<a>d</a>"},
        {"<a href=\"entry://bird\" data-dsl-dictionary=\" birds \">b</a>", false,
         "<a href=\"#\" data-link-id=\"l5\">b</a>"},
        {"<a href=\"entry://bird\" data-dsl-dictionary=\"  \">b</a>", false,
         "<a href=\"#\" data-link-id=\"l6\">b</a>"},
        {"<a href=\"entry://bird\" data-dsl-dictionary=\"Other\">b</a>", false, "<a>b</a>"},
        {"<a href=\"entry://bird\" data-dsl-dictionary=\"Birds\">b</a>", true,
         "<a href=\"#\" data-link-id=\"l6\">b</a>"},
        {"<a href=\"entry://%FF\">x</a>", false, "<a>x</a>"},
        {"<a href=\"entry://Dog\" data-link-id=\"l5\" data-resource-id=\"x\">d</a>", false,
         "<a href=\"#\" data-link-id=\"l3\">d</a>"},
    };
    for (const Case& c : cases) {
        std::string out = prepare(c.html, links, {}, c.mdx);
        // Only MDX output has a frame, so inner must not be applied in default mode; it would
        // return "<no frame>".
        EXPECT_EQ(c.mdx ? inner(out) : out, c.expected) << c.html << (c.mdx ? " (mdx)" : "");
    }
}

TEST(HtmlPrepare, FragmentLinks) {
    const std::vector<EntryLink> links{external_link("e1", "#sense-2")};
    EXPECT_EQ(inner(prepare("<a href=\"#sense-2\">s</a>", {}, {}, true)),
              "<a href=\"#sense-2\">s</a>");
    // Default mode drops the fragment even though the article lists "#sense-2" as an external
    // link. Being listed is not enough; the address must also be of an accepted kind.
    EXPECT_EQ(prepare("<a href=\"#sense-2\">s</a>", links, {}, false), "<a>s</a>");
    // The fragment is written out percent-decoded: "%C3%A9t%C3%A9" becomes "été".
    EXPECT_EQ(inner(prepare("<a href=\"#%C3%A9t%C3%A9\">e</a>", {}, {}, true)),
              "<a href=\"#été\">e</a>");
    const std::string long_fragment(257, 'f');
    // Refused fragments are one of 257 characters, one with a slash, one whose "%20" decodes to a
    // space, and the empty one. The link's text stays in each case.
    for (std::string href :
         {"#" + long_fragment, std::string("#a/b"), std::string("#a%20b"), std::string("#")}) {
        EXPECT_EQ(inner(prepare("<a href=\"" + href + "\">f</a>", {}, {}, true)), "<a>f</a>")
            << href;
    }
}

TEST(HtmlPrepare, ExternalLinks) {
    const std::vector<EntryLink> links{
        external_link("e1", "mailto:x"), external_link("e2", "HTTP://example.com/a"),
        external_link("e3", "https://example.org/"), external_link("e4", "https://example.org/")};
    // The article lists this address, yet the link gets no id, because a mailto address is not a
    // web address.
    EXPECT_EQ(prepare("<a href=\"mailto:x\">m</a>", links, {}), "<a>m</a>");
    // An upper-case scheme is still recognised as a web address.
    EXPECT_EQ(prepare("<a href=\"HTTP://example.com/a\">h</a>", links, {}),
              "<a href=\"#\" data-link-id=\"e2\">h</a>");
    // e3 and e4 share a target, and the first one listed supplies the id.
    EXPECT_EQ(prepare("<a href=\"https://example.org/\">h</a>", links, {}),
              "<a href=\"#\" data-link-id=\"e3\">h</a>");
    EXPECT_EQ(prepare("<a href=\"https://example.org/other\">h</a>", links, {}), "<a>h</a>");
    EXPECT_EQ(prepare("<a>plain</a>", links, {}), "<a>plain</a>");
}

TEST(HtmlPrepare, Media) {
    const std::vector<ArticleResource> resources{resource("r1", "a.png", "image/png"),
                                                 resource("r2", "s.mp3", "audio/mpeg"),
                                                 resource("r3", "short", "image/")};
    const std::string uri1 = "wordmere-resource://localhost/lease/r1";
    const std::string uri2 = "wordmere-resource://localhost/lease/r2";
    const std::string uri3 = "wordmere-resource://localhost/lease/r3";
    // Default mode: img gets its uri whatever the MIME type; audio loses src and its tag.
    EXPECT_EQ(prepare("<img src=\"a.png\"><img src=\"s.mp3\">", {}, resources),
              "<img src=\"" + uri1 + "\"><img src=\"" + uri2 + "\">");
    EXPECT_EQ(prepare("<audio src=\"s.mp3\">fallback</audio>", {}, resources), "fallback");
    EXPECT_EQ(prepare("<img src=\"missing.png\" alt=\"m\">", {}, resources), "<img alt=\"m\">");
    EXPECT_EQ(prepare("<img src=\"http://example.com/x.png\">", {}, resources), "<img>");
    // MDX mode: MIME type must fit the element.
    EXPECT_EQ(inner(prepare("<img src=\"a.png\"><img src=\"s.mp3\"><img src=\"short\">", {},
                            resources, true)),
              "<img src=\"" + uri1 + "\"><img><img src=\"" + uri3 + "\">");
    // An audio element that is kept gets an empty controls attribute whether or not the source
    // asked for one, since without it the browser shows no player.
    EXPECT_EQ(inner(prepare("<audio src=\"s.mp3\"></audio>", {}, resources, true)),
              "<audio src=\"" + uri2 + "\" controls=\"\"></audio>");
    // The source's controls="no" is replaced by the empty value. The resolved src comes after type
    // although the input had it first, so the expected text depends on src being removed and added
    // again. The second source names an image and is left without a src.
    EXPECT_EQ(
        inner(prepare("<audio controls=\"no\"><source src=\"s.mp3\" type=\"audio/mpeg\">"
                      "<source src=\"a.png\"></audio>",
                      {}, resources, true)),
        "<audio controls=\"\"><source type=\"audio/mpeg\" src=\"" + uri2 + "\"><source></audio>");
    EXPECT_EQ(inner(prepare("<audio></audio>", {}, resources, true)),
              "<audio controls=\"\"></audio>");
}

TEST(HtmlPrepare, TablesKeepFirstLinkAndLastResource) {
    // "Bell.wav" and "bell.WAV" fold to the same key, so the later r2 takes the place of r1. "a:b"
    // has no valid normalised name and must not disturb the other two.
    const std::vector<ArticleResource> resources{resource("r1", "Bell.wav", "audio/wav"),
                                                 resource("r2", "bell.WAV", "audio/wav"),
                                                 resource("r3", "a:b", "audio/wav")};
    EXPECT_EQ(prepare("<a href=\"sound://bell.wav\">b</a>", {}, resources),
              "<a href=\"#\" data-resource-id=\"r2\">b</a>");
    // r1 is replaced in the table, so its id is not one of the article's resources any more.
    EXPECT_EQ(prepare("<a href=\"#\" data-resource-id=\"r1\">b</a>", {}, resources), "<a>b</a>");
}

TEST(HtmlPrepare, MdxOutputIsFramed) {
    std::string out = prepare("<p>x</p>", {}, {}, true);
    // The style is inline and marked !important, so a dictionary stylesheet cannot override it
    // even with !important rules of its own. The block display matters as well, because paint
    // containment has no effect on ordinary inline boxes.
    EXPECT_EQ(out,
              "<div class=\"wordmere-mdx-frame\" style=\"display: block !important; contain: "
              "paint !important\"><div class=\"wordmere-mdx-article\"><p>x</p></div></div>");
    EXPECT_EQ(prepare("<p>x</p>", {}, {}, false), "<p>x</p>");
}

TEST(HtmlPrepare, MdxInlineStylesAreSanitised) {
    // Only the offending value is replaced by "none"; the property name and the neighbouring color
    // declaration survive.
    EXPECT_EQ(inner(prepare("<span style=\"color:red;background:url(http://e/x.png)\">x</span>", {},
                            {}, true)),
              "<span style=\"color:red;background:none\">x</span>");
    EXPECT_EQ(inner(prepare("<span style=\"width:expression(alert(1))\">x</span>", {}, {}, true)),
              "<span style=\"width:none\">x</span>");
}

TEST(HtmlPrepare, RefusesTextThatIsNotUtf8) {
    // The byte 0xFF can never occur in UTF-8. Such input is refused as a whole and reported
    // through the error value, with no partial output.
    auto result = prepare_article_html("<p>\xFF</p>", {}, {}, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, model::code::invalid_article_html);
    EXPECT_EQ(result.error().message, "Не удалось подготовить HTML статьи");
    // The same bytes would fail again, so the error must not invite a retry.
    EXPECT_FALSE(result.error().retryable);
}

TEST(HtmlPrepare, DeepNestingNeitherCrashesNorLosesText) {
    std::string html;
    // Each round opens three elements, so the text ends up behind 60000 unclosed tags. A tree walk
    // that recursed once per level could run out of stack here.
    for (int i = 0; i < 20000; ++i)
        html += "<table><tr><td>";
    html += "deep";
    auto result = prepare_article_html(html, {}, {}, false);
    ASSERT_TRUE(result.has_value());
    // Only the text is checked, not the markup, so the test does not fix how such nesting is
    // flattened or cut.
    EXPECT_NE(result->find("deep"), std::string::npos);
}

TEST(HtmlPrepare, EmptyArticle) {
    // Empty input is a success with empty output, not an error, and white space alone is kept as
    // it is.
    EXPECT_EQ(prepare("", {}, {}), "");
    EXPECT_EQ(prepare("   ", {}, {}), "   ");
}

}  // namespace
}  // namespace wordmere::article

#include <thread>

namespace wordmere::article {
namespace {

TEST(HtmlPrepare, RunsOnSeveralThreadsAtOnce) {
    const std::vector<ArticleResource> resources{resource("r1", "a.png", "image/png")};
    const std::vector<EntryLink> links{entry_link("l1", "Ёжик")};
    std::string html;
    for (int i = 0; i < 50; ++i) {
        html += "<p class=\"dsl-x\"><a href=\"entry://ёжик\">ё</a><img src=\"a.png\"></p>";
    }
    // The reference is computed on one thread before the others start, so a difference later can
    // only come from running in parallel.
    const std::string expected = prepare(html, links, resources);
    std::vector<std::thread> threads;
    // The vector has its full size from the start and each thread writes only to its own element,
    // so no lock is needed and no element moves while the threads run.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index t is captured by value because the loop goes on changing it. Everything else
        // is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Odd rounds run in MDX mode, so both modes overlap across the threads. Their
                // results are not compared; they are there to disturb the default-mode calls, 25
                // of which are checked per thread.
                auto out = prepare_article_html(html, links, resources, (i % 2) == 1);
                if (i % 2 == 0 && (!out || *out != expected)) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
    // Guards against an empty comparison: the reference must really contain a resolved link.
    // "ёжик" finds "Ёжик" only if case folding works beyond ASCII.
    EXPECT_NE(expected.find("data-link-id=\"l1\""), std::string::npos);
}

}  // namespace
}  // namespace wordmere::article
