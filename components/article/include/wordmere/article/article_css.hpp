#pragma once

// Article stylesheets: the built-in one, and the sanitiser that keeps what is safe of a
// dictionary's own CSS (url() resolved to the article's resources, MDX rules scoped), with its
// limits.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wordmere/article/article_types.hpp>
#include <wordmere/model/error.hpp>

namespace wordmere::article {

namespace css {
class Parser;
class Writer;
}  // namespace css

inline constexpr std::size_t kMaxArticleStylesheetLinks = 16;
inline constexpr std::size_t kMaxArticleStylesheetBytes = 262144;
inline constexpr std::size_t kMaxArticleResourcesForCss = 1023;
inline constexpr std::size_t kMaxArticleDiagnostics = 1023;
inline constexpr int kMaxKeptCssDepth = 15;
inline constexpr std::size_t kMaxInlineStyleBytes = 4096;

// The stylesheet every article view starts with; it styles the classes the DSL importer writes.
std::string_view builtin_article_stylesheet();

// What url() resolution in one stylesheet of one article needs.
struct StylesheetUrlContext {
    std::vector<ArticleResource>* resources = nullptr;     // images used are appended here
    std::string stylesheet_key;                            // relative URLs resolve against it
    ArticleResourceResolver resolve_article_resource;      // the package, for the article's lease
    std::vector<ImportDiagnostic>* diagnostics = nullptr;  // missing resources are reported here
};

// The package keys of the stylesheets an article links, in document order, at most 16, no repeats.
model::Result<std::vector<std::string>> collect_article_stylesheets(std::string_view html);

// Resolves a URL against the folder of `referring_key` into a package key ("\" separated).
std::optional<std::string> resolve_css_resource_name(std::string_view referring_key,
                                                     std::string_view url);

// Sanitises one linked MDX stylesheet: only @font-face, @supports and @media survive, image and
// script functions become none, url() becomes one of the article's image resources or none. The
// result is wrapped in `@scope (.wordmere-mdx-article)` so it styles nothing outside the article;
// its rules for the document's html and body style that element (the scope's root).
std::string sanitize_article_stylesheet(std::string_view css, StylesheetUrlContext& context);

// Sanitises the `style` value of an MDX element; nothing when nothing is left.
std::optional<std::string> sanitize_inline_style(std::string_view value);

// Copies the tokens of the parser's current block into `output`, sanitised. Depth 0 is the top.
void sanitize_css_tokens(css::Parser& input, css::Writer& output, StylesheetUrlContext* context,
                         int depth);

// The uri of an image resource of the article for a url() text, or nothing.
std::optional<std::string> resolve_stylesheet_url(StylesheetUrlContext& context,
                                                  std::string_view url);

// How the article's stylesheet is put together needs the package twice: to find a linked
// stylesheet's resource for the lease, and to read its file (at most `limit` bytes; nothing on a
// read failure).
struct LinkedStylesheetSource {
    ArticleResourceResolver resolve_article_resource;
    std::function<std::optional<std::string>(const ArticleResource& resource, std::size_t limit)>
        read_resource;
};

// The article view's stylesheet: the built-in one, then for an MDX article each linked stylesheet
// of the package (text/css, at most 262144 bytes, UTF-8), sanitised, while the sanitised texts
// together stay within 262144 bytes. Images the stylesheets use are appended to `resources`,
// missing ones to `diagnostics`. Fails only when the article's HTML cannot be read for its links.
model::Result<std::string> assemble_article_stylesheet(std::string_view html, bool mdx,
                                                       const LinkedStylesheetSource& source,
                                                       std::vector<ArticleResource>& resources,
                                                       std::vector<ImportDiagnostic>& diagnostics);

// Appends url("uri"), or none when there is no uri.
void write_css_url(css::Writer& output, const std::optional<std::string>& uri);

}  // namespace wordmere::article
