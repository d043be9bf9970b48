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
    const std::string& html = got.entries[0].html;
    EXPECT_LE(html.size(), kArticleGrowth * card.size());
    EXPECT_TRUE(html.starts_with("<div>") && html.ends_with("</div>"));
    EXPECT_EQ(codes(got), (std::vector<std::string>{"dsl_article_truncated"}));
    EXPECT_EQ(got.diagnostics[0].source_line, std::optional<std::uint64_t>(1));
    // The cut falls between whole headwords, and the zone holds what the article shows.
    ASSERT_EQ(got.entries[0].zones.size(), 1u);
    EXPECT_EQ(got.entries[0].zones[0].text.size() % 200, 0u);
    EXPECT_EQ(html.size(), got.entries[0].zones[0].text.size() + 11);
}

TEST(DslBounds, UsualTildesAreNotCut) {
    const auto got = read_text("take\n\t~ off; ~ on; ~ in; ~ over; ~ up; ~ down\n");
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(got.entries[0].html,
              "<div>take off; take on; take in; take over; take up; take down</div>");
    EXPECT_TRUE(got.diagnostics.empty());
}

TEST(DslBounds, CutArticlesStayWellFormed) {
    // Tags open across the cut are closed, and nothing after it is written.
    const std::string card = std::string(100, 'w') + "\n\t[b][i]" + std::string(300, '~') +
                             "[/i][/b]\n\t[s]after.png[/s]\n";
    const auto got = read_text(card);
    ASSERT_EQ(got.entries.size(), 1u);
    const auto& e = got.entries[0];
    EXPECT_TRUE(e.html.ends_with("</i></b></div>"));
    EXPECT_EQ(count(e.html, "<div>"), 1u);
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
    const std::string& html = got.entries[0].html;
    EXPECT_TRUE(has(codes(got), "repaired_markup"));
    const std::size_t first_line = html.find("</div>");
    EXPECT_EQ(count(html.substr(0, first_line), "<span"), kMaxOpenTags);
    EXPECT_LE(html.size(), kArticleGrowth * card.size());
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

// Shapes that once made a card's work or HTML grow with its square. Each gives the same answer
// as before, and its HTML grows as the card does: twice the card, at most a little over twice
// the HTML (times are the benchmark's: bench/importers).
struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> card;
    // What a card of size n must give (checked at the smaller size).
    std::function<void(const model::ImportedEntry&)> check;
};

const Shape kShapes[] = {
    {"open tags reopened on every line",
     [](std::size_t n) { return "w\n\t" + repeat("[c #ffffffff]", n) + "\n" + repeat("\tx\n", n); },
     [](const model::ImportedEntry& e) { EXPECT_TRUE(e.html.starts_with("<div><span")); }},
    {"closing tags that match nothing",
     [](std::size_t n) { return "w\n\t" + repeat("[b]", n) + repeat("[/x]", n) + "z\n"; },
     [](const model::ImportedEntry& e) {
         // Only the first of the open tags are kept; each closing tag that matches none is
         // dropped.
         EXPECT_TRUE(e.html.ends_with("z" + repeat("</b>", kMaxOpenTags) + "</div>"));
     }},
    {"text under many open tags", [](std::size_t n) { return "w\n\t" + repeat("[b]x", n) + "\n"; },
     [](const model::ImportedEntry& e) { EXPECT_EQ(e.zones[0].text, std::string(200, 'x')); }},
    {"brackets without their end in the body",
     [](std::size_t n) { return "w\n\t" + std::string(n, '[') + "\n"; },
     [](const model::ImportedEntry& e) {
         EXPECT_EQ(e.html, "<div>" + std::string(200, '[') + "</div>");
     }},
    {"brackets without their end in the headword",
     [](std::size_t n) { return "w" + std::string(n, '[') + "\n\tx\n"; },
     [](const model::ImportedEntry& e) {
         EXPECT_EQ(e.headwords[0].text, "w" + std::string(200, '['));
     }},
    {"brackets without their end in a reference",
     [](std::size_t n) { return "w\n\t[ref]" + std::string(n, '[') + "[/ref]\n"; },
     [](const model::ImportedEntry& e) { EXPECT_EQ(e.links[0].target, std::string(200, '[')); }},
    {"headword lines of many forms",
     [](std::size_t n) {
         std::string out;
         for (std::size_t i = 0; i < n; ++i)
             out += "w" + std::to_string(i) + "(a)(b)(c)(d)(e)(f)\n";
         return out + "\tx\n";
     },
     [](const model::ImportedEntry& e) { EXPECT_EQ(e.headwords.size(), 64u * 200); }},
    {"many media names",
     [](std::size_t n) {
         std::string out = "w\n\t";
         for (std::size_t i = 0; i < n; ++i)
             out += "[s]m" + std::to_string(i % (n / 2)) + ".wav[/s]";
         return out + "\n";
     },
     [](const model::ImportedEntry& e) { EXPECT_EQ(e.resource_keys.size(), 100u); }},
};

TEST(DslBounds, HostileShapesGrowLinearly) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::string small = shape.card(200), large = shape.card(400);
        const auto a = read_text(small), b = read_text(large);
        ASSERT_EQ(a.entries.size(), 1u);
        ASSERT_EQ(b.entries.size(), 1u);
        shape.check(a.entries[0]);
        const double card_ratio = static_cast<double>(large.size()) / small.size();
        const double html_ratio =
            static_cast<double>(b.entries[0].html.size()) / a.entries[0].html.size();
        EXPECT_LE(html_ratio, card_ratio * 1.1);
        EXPECT_LE(b.entries[0].html.size(), kArticleGrowth * large.size());
    }
}

}  // namespace
}  // namespace wordmere::import_dsl
