// Every in-process reading of an article's markup: preparation for the reading panel, the
// sanitiser alone, and for MDX the linked stylesheets (each link is served the article's own
// text as its CSS, so the stylesheet sanitiser sees markup-shaped text too). Any input must come
// back without a fault, an abort or a leak.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "article_input.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/article/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wordmere;
    fuzz::ArticleInput input;
    if (!fuzz::read_article_input({data, size}, input)) return 0;

    std::vector<article::ArticleResource> resources(fuzz::article_resources().begin(),
                                                    fuzz::article_resources().end());
    std::vector<article::ImportDiagnostic> diagnostics;
    article::LinkedStylesheetSource source;
    source.resolve_article_resource =
        [&](std::string_view key) -> model::Result<std::optional<article::ArticleResource>> {
        return std::optional<article::ArticleResource>(
            article::ArticleResource{"s1", std::string(key), "text/css", input.html.size(), "u"});
    };
    source.read_resource = [&](const article::ArticleResource&,
                               std::size_t limit) -> std::optional<std::string> {
        return std::string(input.html.substr(0, limit));
    };
    (void)article::assemble_article_stylesheet(input.html, input.mdx, source, resources,
                                               diagnostics);
    (void)article::prepare_article_html(input.html, fuzz::article_links(), resources, input.mdx);

    article::ArticleFilterState state;
    state.mdx = input.mdx;
    (void)article::sanitize_article_html(input.html, state);
    return 0;
}
