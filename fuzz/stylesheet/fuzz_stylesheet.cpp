// A stylesheet's text: its tokens written back must read as the same tokens (as written and with
// "<" escaped), and both sanitisers must leave no "<" and only UTF-8, whatever the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/css_round_trip.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/base/utf8.hpp"

namespace {

void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_sanitised(const char* what, std::string_view text) {
    if (text.find('<') != std::string_view::npos) fail(what, text);
    if (!wordmere::base::is_valid_utf8(text)) fail(what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wordmere::article;
    const std::string_view css(reinterpret_cast<const char*>(data), size);

    css::testing::ReadTokens read = css::testing::read_tokens(css);
    if (std::optional<std::string> failure = css::testing::round_trip_failure(read.tokens))
        fail("the writer's text reads back as other tokens", *failure);

    std::vector<ArticleResource> resources;
    std::vector<ImportDiagnostic> diagnostics;
    StylesheetUrlContext context;
    context.resources = &resources;
    context.stylesheet_key = "\\css\\main.css";
    context.diagnostics = &diagnostics;
    context.resolve_article_resource =
        [](std::string_view key) -> wordmere::model::Result<std::optional<ArticleResource>> {
        if (key != "\\img\\a.png") return std::optional<ArticleResource>();
        return std::optional<ArticleResource>(ArticleResource{
            "r1", "\\img\\a.png", "image/png", 10, "wordmere-resource://localhost/lease/r1"});
    };
    check_sanitised("the linked stylesheet's sanitised text",
                    sanitize_article_stylesheet(css, context));
    if (std::optional<std::string> style = sanitize_inline_style(css))
        check_sanitised("the inline style's sanitised text", *style);
    return 0;
}
