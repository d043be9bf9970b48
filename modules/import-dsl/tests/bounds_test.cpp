// What one card may make: its article within a multiple of its own size, its open tags within
// their limit, and the same answers from shapes that make the reader look at a part of a card
// many times.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "body.hpp"
#include "dsl_test_support.hpp"
#include "wordmere/model/codes/importers.hpp"

namespace wordmere::import_dsl {
namespace {

using testing::body_html;
using testing::read_text;
using testing::texts;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out.append(piece);
    return out;
}

std::vector<std::string> codes(const testing::Collected& got) {
    std::vector<std::string> out;
    for (const auto& d : got.diagnostics)
        out.push_back(d.code);
    return out;
}

bool has(const std::vector<std::string>& list, std::string_view code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// The texts the entries of a read hand to the Core.
std::size_t made_bytes(const testing::Collected& got) {
    std::size_t out = 0;
    for (const auto& e : got.entries) {
        out += e.html.size() + e.display_headword.size();
        for (const auto& raw : e.raw_headwords)
            out += raw.size();
        for (const auto& h : e.headwords)
            out += h.text.size() + h.search_form.size();
        for (const auto& z : e.zones)
            out += z.text.size();
        for (const auto& l : e.links)
            out += l.target.size() + l.label.size();
        for (const auto& k : e.resource_keys)
            out += k.size();
    }
    return out;
}

std::size_t headword_bytes(const testing::Collected& got) {
    std::size_t out = 0;
    for (const auto& e : got.entries) {
        for (const auto& h : e.headwords)
            out += h.text.size();
    }
    return out;
}

std::size_t count(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(DslBounds, TildeRepeatingALongHeadwordIsCut) {
    // 200 "~" of a 200-byte headword: 40,000 bytes from a card of 403.
    const std::string card = std::string(200, 'w') + "\n\t" + std::string(200, '~') + "\n";
    const auto got = read_text(card);
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_LE(got.entries[0].html.size(), kArticleGrowth * card.size());
    const std::string html = body_html(got.entries[0].html);
    EXPECT_TRUE(html.starts_with(kLineOpen) && html.ends_with("</div>"));
    EXPECT_EQ(codes(got), (std::vector<std::string>{"dsl_article_truncated"}));
    EXPECT_EQ(got.diagnostics[0].source_line, std::optional<std::uint64_t>(1));
    // The cut falls between whole headwords, and the zone holds what the article shows.
    ASSERT_EQ(got.entries[0].zones.size(), 1u);
    EXPECT_EQ(got.entries[0].zones[0].text.size() % 200, 0u);
    EXPECT_EQ(html.size(), got.entries[0].zones[0].text.size() + kLineOpen.size() + 6);
}

TEST(DslBounds, UsualTildesAreNotCut) {
    const auto got = read_text("take\n\t~ off; ~ on; ~ in; ~ over; ~ up; ~ down\n");
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(body_html(got.entries[0].html),
              "<div class=\"dsl-indent\">take off; take on; take in; take over; take up; take "
              "down</div>");
    EXPECT_TRUE(got.diagnostics.empty());
}

TEST(DslBounds, CutArticlesStayWellFormed) {
    // Tags open across the cut are closed, and nothing after it is written.
    const std::string card = std::string(100, 'w') + "\n\t[b][i]" + std::string(300, '~') +
                             "[/i][/b]\n\t[s]after.png[/s]\n";
    const auto got = read_text(card);
    ASSERT_EQ(got.entries.size(), 1u);
    const auto& e = got.entries[0];
    EXPECT_TRUE(body_html(e.html).ends_with("</i></b></div>"));
    EXPECT_EQ(count(e.html, kLineOpen), 1u);
    EXPECT_TRUE(e.resource_keys.empty());
    EXPECT_TRUE(has(codes(got), "dsl_article_truncated"));
}

TEST(DslBounds, SubEntriesAreBoundedByTheirOwnLines) {
    const std::string head = std::string(300, 'w');
    struct Case {
        const char* name;
        std::string sub;
        std::size_t entries;
        const char* code;
    };
    const Case cases[] = {
        {"a headword of many tildes", "\t@ " + std::string(100, '~') + "\n\tx\n", 1,
         "dsl_subentry_too_large"},
        {"a body of many tildes", "\t@ ~ x\n\t" + std::string(100, '~') + "\n", 2,
         "dsl_article_truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = read_text(head + "\n\tmain\n" + c.sub);
        EXPECT_EQ(got.entries.size(), c.entries);
        EXPECT_EQ(codes(got), (std::vector<std::string>{c.code}));
        for (const auto& e : got.entries)
            EXPECT_LE(e.html.size(), kArticleGrowth * (c.sub.size() + head.size() + 7));
    }
    // A usual sub-entry headword is expanded whole.
    const auto got = read_text(head + "\n\tmain\n\t@ ~ away\n\tgone\n");
    ASSERT_EQ(got.entries.size(), 2u);
    EXPECT_EQ(texts(got.entries[1]), (std::vector<std::string>{head + " away"}));
}

TEST(DslBounds, OpenTagsPastTheLimitAreDropped) {
    // Each line reopens the open tags: 100 of them over 50 lines.
    std::string card = "w\n\t" + repeat("[c red]", 100) + "x\n";
    for (int i = 0; i < 50; ++i)
        card += "\ty\n";
    const auto got = read_text(card);
    ASSERT_EQ(got.entries.size(), 1u);
    const std::string html = body_html(got.entries[0].html);
    EXPECT_TRUE(has(codes(got), "repaired_markup"));
    const std::size_t first_line = html.find("</div>");
    EXPECT_EQ(count(html.substr(0, first_line), "<span"), kMaxOpenTags);
    EXPECT_LE(got.entries[0].html.size(), kArticleGrowth * card.size());
    EXPECT_EQ(count(html, "<span"), count(html, "</span>"));
}

TEST(DslBounds, CardPastItsLimitIsRefused) {
    std::string dsl = "first\n\tok\nhuge\n";
    const std::string line = "\t" + std::string(1048576, 'a') + "\n";
    for (std::uint64_t held = 0; held <= kMaxCardBytes; held += line.size())
        dsl += line;
    auto lines = LineReader::open(memory_bytes(std::move(dsl)), {});
    ASSERT_TRUE(lines.has_value());
    testing::CollectingSink sink;
    auto read = read_dsl(**lines, "x.dsl", sink);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, model::code::importer_source_limit);
    EXPECT_EQ(read.error().details.value()["line"], 3);
    EXPECT_EQ(sink.out.entries.size(), 1u);
}

TEST(DslBounds, HeadwordFormsStayWithinWhatTheCardMayMake) {
    struct Case {
        const char* name;
        std::string card;
        std::size_t entries;
        std::vector<std::string> codes;
        std::size_t headwords;  // of the first entry
    };
    const std::string six = "(a)(b)(c)(d)(e)(f)";
    const std::string sub = "\t@ ~" + six + "\n\t" + std::string(1088, 'x') + "\n";
    const Case cases[] = {
        // Short cards expand in full.
        {"a short headword of six optional parts", "w" + six + "\n\tx\n", 1, {}, 64},
        // A long line keeps its full form, and as many shorter ones as fit.
        {"a long headword of six optional parts",
         std::string(65536, 'a') + six + "\n\tx\n",
         1,
         {"dsl_headword_forms_truncated"},
         1 + kHeadwordGrowth},
        // The card's headword in its sub-entries' headwords comes out of what the card may
        // make: those that would pass it are left out, the others expanded as far as it goes.
        {"sub-entries whose tilde headword has six optional parts",
         std::string(65536, 'a') + "\n\tmain\n" + repeat(sub, 16) + "\t@\n",
         1 + 10,
         {"dsl_headword_forms_truncated", "dsl_subentry_too_large", "dsl_subentry_too_large",
          "dsl_subentry_too_large", "dsl_subentry_too_large", "dsl_subentry_too_large",
          "dsl_subentry_too_large"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = read_text(c.card);
        ASSERT_EQ(got.entries.size(), c.entries);
        EXPECT_EQ(codes(got), c.codes);
        EXPECT_EQ(got.entries[0].headwords.size(), c.headwords);
        EXPECT_LE(headword_bytes(got), c.card.size() + headword_budget(c.card.size()));
    }
}

// Shapes that once made a card's work or what it makes grow with its square, or made far more
// than the card. Each gives the same answer as before, and what its entries hold grows as the
// card does: twice the card, at most a little over twice the texts (times are the benchmarks':
// bench/importers).
struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> card;
    // What a card of size n must give (checked at the smaller size).
    std::function<void(const testing::Collected&)> check;
};

const Shape kShapes[] = {
    {"open tags reopened on every line",
     [](std::size_t n) { return "w\n\t" + repeat("[c #ffffffff]", n) + "\n" + repeat("\tx\n", n); },
     [](const testing::Collected& got) {
         EXPECT_TRUE(body_html(got.entries[0].html).starts_with(std::string(kLineOpen) + "<span"));
     }},
    {"closing tags that match nothing",
     [](std::size_t n) { return "w\n\t" + repeat("[b]", n) + repeat("[/x]", n) + "z\n"; },
     [](const testing::Collected& got) {
         // Only the first of the open tags are kept; each closing tag that matches none is
         // dropped.
         EXPECT_TRUE(body_html(got.entries[0].html)
                         .ends_with("z" + repeat("</b>", kMaxOpenTags) + "</div>"));
     }},
    {"text under many open tags", [](std::size_t n) { return "w\n\t" + repeat("[b]x", n) + "\n"; },
     [](const testing::Collected& got) {
         EXPECT_EQ(got.entries[0].zones[0].text, std::string(200, 'x'));
     }},
    {"brackets without their end in the body",
     [](std::size_t n) { return "w\n\t" + std::string(n, '[') + "\n"; },
     [](const testing::Collected& got) {
         EXPECT_EQ(body_html(got.entries[0].html),
                   std::string(kLineOpen) + std::string(200, '[') + "</div>");
     }},
    {"brackets without their end in the headword",
     [](std::size_t n) { return "w" + std::string(n, '[') + "\n\tx\n"; },
     [](const testing::Collected& got) {
         EXPECT_EQ(got.entries[0].headwords[0].text, "w" + std::string(200, '['));
     }},
    {"brackets without their end in a reference",
     [](std::size_t n) { return "w\n\t[ref]" + std::string(n, '[') + "[/ref]\n"; },
     [](const testing::Collected& got) {
         EXPECT_EQ(got.entries[0].links[0].target, std::string(200, '['));
     }},
    {"headword lines of many forms",
     [](std::size_t n) {
         std::string out;
         for (std::size_t i = 0; i < n; ++i)
             out += "w" + std::to_string(i) + "(a)(b)(c)(d)(e)(f)\n";
         return out + "\tx\n";
     },
     [](const testing::Collected& got) {
         // Every line keeps its full form, the first lines their shorter ones too.
         const auto& h = got.entries[0].headwords;
         EXPECT_EQ(std::count_if(h.begin(), h.end(),
                                 [](const model::Headword& w) {
                                     return w.kind != model::HeadwordKind::expanded;
                                 }),
                   200);
         EXPECT_EQ(h[1].text, "w0bcdef");
         EXPECT_TRUE(has(codes(got), "dsl_headword_forms_truncated"));
     }},
    {"a long headword line of six optional parts",
     [](std::size_t n) { return std::string(64 * n, 'a') + "(a)(b)(c)(d)(e)(f)\n\tx\n"; },
     [](const testing::Collected& got) {
         EXPECT_EQ(got.entries[0].headwords[0].text, std::string(64 * 200, 'a') + "abcdef");
     }},
    {"sub-entries whose tilde headword has six optional parts",
     [](std::size_t n) {
         std::string out = std::string(64 * n, 'a') + "\n\tmain\n";
         for (int i = 0; i < 8; ++i)
             out += "\t@ ~(a)(b)(c)(d)(e)(f)\n\t" + std::string(n + 64, 'x') + "\n";
         return out + "\t@\n";
     },
     [](const testing::Collected& got) {
         ASSERT_EQ(got.entries.size(), 9u);
         EXPECT_EQ(got.entries[8].headwords[0].text, std::string(64 * 200, 'a') + "abcdef");
     }},
    {"sub-entries of one tilde each",
     [](std::size_t n) {
         return std::string(8 * n, 'a') + "\n" + repeat("\t@ s\n\t~\n", n) + "\t@\n";
     },
     [](const testing::Collected& got) {
         // Each sub-entry's article would be far more than it is made of.
         ASSERT_EQ(got.entries.size(), 201u);
         EXPECT_EQ(body_html(got.entries[1].html), std::string(kLineOpen) + "</div>");
         const auto said = codes(got);
         EXPECT_EQ(std::count(said.begin(), said.end(), "dsl_article_truncated"), 200);
     }},
    {"sub-entries whose headword is a tilde",
     [](std::size_t n) { return std::string(8 * n, 'a') + "\n" + repeat("\t@ ~\n\tx\n", n); },
     [](const testing::Collected& got) {
         EXPECT_GT(got.entries.size(), 1u);
         EXPECT_TRUE(has(codes(got), "dsl_subentry_too_large"));
     }},
    {"many media names",
     [](std::size_t n) {
         std::string out = "w\n\t";
         for (std::size_t i = 0; i < n; ++i)
             out += "[s]m" + std::to_string(i % (n / 2)) + ".wav[/s]";
         return out + "\n";
     },
     [](const testing::Collected& got) { EXPECT_EQ(got.entries[0].resource_keys.size(), 100u); }},
};

TEST(DslBounds, HostileShapesGrowLinearly) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::string small = shape.card(200), large = shape.card(400);
        const auto a = read_text(small), b = read_text(large);
        ASSERT_FALSE(a.entries.empty());
        ASSERT_FALSE(b.entries.empty());
        shape.check(a);
        const double card_ratio = static_cast<double>(large.size()) / small.size();
        const double made_ratio = static_cast<double>(made_bytes(b)) / made_bytes(a);
        EXPECT_LE(made_ratio, card_ratio * 1.1);
        for (const auto* got : {&a, &b}) {
            const std::size_t card = got == &a ? small.size() : large.size();
            for (const auto& e : got->entries)
                EXPECT_LE(e.html.size(), kArticleGrowth * card);
            EXPECT_LE(headword_bytes(*got), card + headword_budget(card));
        }
    }
}

}  // namespace
}  // namespace wordmere::import_dsl
