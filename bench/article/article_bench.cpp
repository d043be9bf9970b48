// Article preparation speed: typical articles of about 2 KiB of DSL-like markup and large ones of
// about 200 KiB, with their links and resources; and the MDX stylesheet sanitiser. Prints
// articles per second and MB/s; the time column is the time of one article.
//
// Hostile articles (deeply nested, one element with a flood of attributes, unclosed inline
// elements, and the first two again behind svg start tags that each end at the next tag) are
// prepared as an MDX article is (its stylesheet links collected, then its HTML)
// beside a flat article of the same size in the same run; "ratio" is hostile time / flat time.
//
// A link whose target is a run of combining marks out of canonical order (the target is turned
// into its search form when the article is prepared) beside the same bytes in canonical order, at
// n and 2n pairs of marks; "ratio" is out-of-order time / canonical time, min, median and max of
// three runs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "card_text.hpp"
#include "three_runs.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/article/html.hpp"

namespace {

using namespace wordmere::article;

struct Article {
    std::string html;
    std::vector<EntryLink> links;
    std::vector<ArticleResource> resources;
};

// One sense of a DSL article as the importer writes it: indents, colours, stress, examples,
// a cross-reference and a sound.
void append_sense(Article& article, int n) {
    std::string id = std::to_string(n);
    article.html +=
        "<div class=\"dsl-indent-1\"><span class=\"dsl-color\" style=\"--dsl-color:green\">";
    article.html += n % 2 ? "n" : "v";
    article.html +=
        "</span> <span class=\"dsl-transcription\">[w&#604;&#720;d]</span> <a class=\"dsl-sound\" "
        "href=\"sound://sounds/word" +
        id + ".wav\">&#9654;</a></div>\n";
    article.html +=
        "<div class=\"dsl-indent-2\">" + id +
        ") <span class=\"dsl-stress\">сло́во</span>, <b>речь</b>; <span class=\"dsl-comment\">"
        "(разг.)</span> <i class=\"dsl-example\">a word of advice &mdash; совет</i>; see "
        "<a href=\"entry://speech%20" +
        id + "\" data-dsl-dictionary=\"En-Ru\">speech " + id + "</a></div>\n";
    article.html +=
        "<div class=\"dsl-indent-3\"><span class=\"dsl-optional\">[a word in season]</span> "
        "<u class=\"dsl-underline\">своевременный</u> совет <abbr class=\"dsl-abbreviation\" "
        "title=\"figuratively\">перен.</abbr></div>\n";
    article.links.push_back(
        EntryLink{"l" + id, LinkKind::entry, "speech " + id, std::string("en-ru"), "speech"});
    article.resources.push_back(ArticleResource{"r" + id, "\\Sounds\\word" + id + ".wav",
                                                "audio/wav", 4000,
                                                "wordmere-resource://localhost/lease/r" + id});
}

Article make_article(std::size_t size, int seed) {
    Article article;
    article.html = "<div class=\"dsl-article\"><div class=\"dsl-headword\">word " +
                   std::to_string(seed) + "</div><div class=\"dsl-body\">\n";
    int n = 0;
    while (article.html.size() + 40 < size)
        append_sense(article, seed * 1000 + n++);
    article.html += "<img class=\"dsl-image\" src=\"pic.png\"></div></div>\n";
    article.resources.push_back(ArticleResource{"pic", "pic.png", "image/png", 100,
                                                "wordmere-resource://localhost/lease/pic"});
    return article;
}

void prepare_articles(benchmark::State& state, std::size_t size, int distinct) {
    std::vector<Article> articles;
    for (int i = 0; i < distinct; ++i)
        articles.push_back(make_article(size, i));
    std::size_t bytes = 0;
    std::size_t count = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const Article& a = articles[next];
        next = (next + 1) % articles.size();
        auto html = prepare_article_html(a.html, a.links, a.resources, false);
        benchmark::DoNotOptimize(html);
        bytes += a.html.size();
        ++count;
    }
    state.counters["articles/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["bytes/article"] = double(bytes) / double(count ? count : 1);
}

void BM_TypicalArticles(benchmark::State& state) {
    prepare_articles(state, 2048, 100);
}
void BM_LargeArticles(benchmark::State& state) {
    prepare_articles(state, 200 * 1024, 10);
}

void BM_MdxStylesheet(benchmark::State& state) {
    std::string css;
    for (int i = 0; css.size() < 100 * 1024; ++i) {
        std::string n = std::to_string(i);
        css += ".entry" + n + " > .sense:hover, #h" + n +
               " { color: rgb(1, 2, 3); margin: 0 .5em 1px -2px; background: url(img/a" + n +
               ".png) no-repeat; font: italic 12px/1.5 \"Times New Roman\", serif; }\n"
               "@media (max-width: 600px) { .entry" +
               n + " { display: none } } /* note */\n";
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<ArticleResource> resources;
        std::vector<ImportDiagnostic> diagnostics;
        StylesheetUrlContext context;
        context.resources = &resources;
        context.diagnostics = &diagnostics;
        context.stylesheet_key = "\\css\\main.css";
        context.resolve_article_resource =
            [](std::string_view key) -> wordmere::model::Result<std::optional<ArticleResource>> {
            return std::optional<ArticleResource>(
                ArticleResource{std::string(key), std::string(key), "image/png", 1,
                                "wordmere-resource://localhost/l/x"});
        };
        std::string out = sanitize_article_stylesheet(css, context);
        benchmark::DoNotOptimize(out);
        bytes += css.size();
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out.append(piece);
    return out;
}

std::string hostile_article(int shape, std::size_t count) {
    switch (shape) {
        case 0:  // nested
            return repeated("<div>", count) + "x" + repeated("</div>", count);
        case 1: {  // one element, `count` attributes
            std::string html = "<b";
            for (std::size_t i = 0; i < count; ++i)
                html += " a" + std::to_string(i) + "=1";
            return html + ">x</b>";
        }
        case 2:  // unclosed inline elements
            return repeated("<b><i>", count / 2) + "x";
        case 3:  // nested, each level after an svg that it ends
            return repeated("<svg><div>", count) + "x";
        default: {  // the attributes, on an element that ends an svg
            std::string html = "<svg><b";
            for (std::size_t i = 0; i < count; ++i)
                html += " a" + std::to_string(i) + "=1";
            return html + ">x</b>";
        }
    }
}

// Sibling elements with text, to the same size.
std::string flat_article(std::size_t size) {
    std::string html;
    html.reserve(size + 16);
    while (html.size() < size)
        html += "<div>x</div>";
    return html;
}

double prepare_ms(const std::string& html) {
    auto start = std::chrono::steady_clock::now();
    auto links = collect_article_stylesheets(html);
    auto prepared = prepare_article_html(html, {}, {}, true);
    benchmark::DoNotOptimize(links);
    benchmark::DoNotOptimize(prepared);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

const char* const kShapes[] = {"nested", "attributes", "unclosed_inline", "svg_nested",
                               "svg_attributes"};

void BM_HostileArticle(benchmark::State& state) {
    state.SetLabel(kShapes[state.range(0)]);
    const std::string hostile =
        hostile_article(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const std::string flat = flat_article(hostile.size());
    double hostile_total = 0;
    double flat_total = 0;
    for (auto _ : state) {
        hostile_total += prepare_ms(hostile);
        flat_total += prepare_ms(flat);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["KB"] = static_cast<double>(hostile.size()) / 1024.0;
    state.counters["hostile_ms"] = hostile_total / runs;
    state.counters["flat_ms"] = flat_total / runs;
    state.counters["ratio"] = flat_total > 0 ? hostile_total / flat_total : 0;
}

// One article with one entry link to `target`, prepared as a DSL article.
double prepare_link_ms(const std::string& target) {
    const std::string html = "<p><a href=\"entry://" + target + "\">x</a></p>";
    const EntryLink links[] = {{"l1", LinkKind::entry, target, std::nullopt, "x"}};
    auto start = std::chrono::steady_clock::now();
    auto prepared = prepare_article_html(html, links, {}, false);
    benchmark::DoNotOptimize(prepared);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_LinkTargetOfMarks(benchmark::State& state) {
    const auto pairs = static_cast<std::size_t>(state.range(0));
    const std::string hostile = wordmere::bench::marks_out_of_order(pairs);
    const std::string canonical = wordmere::bench::marks_in_order(pairs);
    double hostile_total = 0;
    double canonical_total = 0;
    for (auto _ : state) {
        hostile_total += prepare_link_ms(hostile);
        canonical_total += prepare_link_ms(canonical);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["hostile_ms"] = hostile_total / runs;
    state.counters["canonical_ms"] = canonical_total / runs;
    state.counters["ratio"] = canonical_total > 0 ? hostile_total / canonical_total : 0;
}

}  // namespace

BENCHMARK(BM_LinkTargetOfMarks)
    ->ArgName("pairs")
    ->Arg(20000)
    ->Arg(40000)
    ->Iterations(1)
    ->Apply(wordmere::bench::three_runs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileArticle)
    ->ArgNames({"shape", "count"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {50000, 100000}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TypicalArticles)->Iterations(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeArticles)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdxStylesheet)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
