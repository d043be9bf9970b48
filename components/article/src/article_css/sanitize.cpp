/*
 * Parses the CSS that comes with an article and writes back what it keeps: a linked stylesheet
 * wrapped in @scope, an inline style as bare declarations. assemble_article_stylesheet drives the
 * first path: it collects link keys from the HTML, fetches and sanitises the sheets and appends
 * them to the built-in one. Both paths run through sanitize_css_tokens, which recurses into blocks
 * and passes url() values to resolve_stylesheet_url. StylesheetUrlContext carries the shared
 * state, pointers to the caller's resource and diagnostic lists, which fill up as URLs are met;
 * inline styles have no context and so lose their URLs.
 */
#include <algorithm>

#include "article_css/root_selectors.hpp"
#include "html/html_tree.hpp"
#include "html/text.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/article/css_syntax.hpp"
#include "wordmere/article/html.hpp"
#include "wordmere/base/percent.hpp"

namespace wordmere::article {

namespace {

using css::Parser;
using css::Token;
using css::TokenType;
using css::Writer;

// This lists what stays, so an unknown at-rule is dropped. @import goes too, and with it a sheet
// that would be loaded without passing through this code.
bool kept_at_rule(std::string_view name) {
    return detail::equals_ascii_ci(name, "font-face") ||
           detail::equals_ascii_ci(name, "supports") || detail::equals_ascii_ci(name, "media");
}

// Functions that make an image from their arguments or run script: their arguments could load
// something that url() resolution never sees.
bool dropped_function(std::string_view name) {
    // Whole names are compared: "image" does not catch "image-set", which needs its own entry.
    for (std::string_view f :
         {"src", "image", "paint", "image-set", "cross-fade", "expression", "-webkit-image-set"}) {
        if (detail::equals_ascii_ci(name, f)) return true;
    }
    return false;
}

// Skips an at-rule that does not survive: up to and including the next ";" or {} block.
void skip_at_rule(Parser& input) {
    // For "@import 'a.css';" this stops after the semicolon, for "@layer x {}" after the block.
    // Inside a nested block it also stops at the end of that block, where next() gives null.
    while (const Token* t = input.next()) {
        if (t->type == TokenType::semicolon) return;
        if (t->type == TokenType::open_curly) {
            input.parse_nested_block([](Parser&) {});
            return;
        }
        // Other blocks are skipped whole by the next call.
    }
}

// The one quoted string of a url( function, if that is all it holds.
std::optional<std::string> quoted_url_argument(Parser& input) {
    // A second string or any token other than white space and comments clears alone for good, so
    // url("a.png" x) gives nullopt. With no string at all, argument is still empty and the result
    // is the same.
    std::optional<std::string> argument;
    bool alone = true;
    input.parse_nested_block([&](Parser& block) {
        while (const Token* t = block.next()) {
            if (t->type == TokenType::whitespace || t->type == TokenType::comment) continue;
            if (t->type == TokenType::string && !argument && alone) {
                argument = t->value;
            } else {
                alone = false;
            }
        }
    });
    if (!alone) return std::nullopt;
    return argument;
}

bool only_white_space(std::string_view text) {
    return detail::trim_white_space(text).empty();
}

std::string to_slashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Empty pieces are left out: "a//b/" gives "a" and "b". The segments are views, so the text behind
// path must outlive them unchanged.
void split_segments(std::string_view path, std::vector<std::string_view>& segments) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) segments.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
}

}  // namespace

// The depth starts at 0 and grows by one with each block entered. Past the limit the content is
// dropped, but the caller still writes the closing token, so the output stays balanced.
void sanitize_css_tokens(Parser& input, Writer& output, StylesheetUrlContext* context, int depth) {
    if (depth > kMaxKeptCssDepth) return;
    while (const Token* t = input.next()) {
        switch (t->type) {
            case TokenType::at_keyword:
                // Just the keyword is written here. The prelude and block follow as ordinary
                // tokens of this loop and are filtered like the rest.
                if (kept_at_rule(t->value)) {
                    output.token(*t);
                } else {
                    skip_at_rule(input);
                }
                break;
            // An unquoted url(a.png) arrives as one token, a quoted one as a function holding a
            // string. Both get the same resolution.
            case TokenType::url: {
                std::optional<std::string> uri;
                if (context != nullptr) uri = resolve_stylesheet_url(*context, t->value);
                write_css_url(output, uri);
                break;
            }
            case TokenType::function: {
                if (detail::equals_ascii_ci(t->value, "url")) {
                    std::optional<std::string> argument = quoted_url_argument(input);
                    std::optional<std::string> uri;
                    if (context != nullptr && argument) {
                        uri = resolve_stylesheet_url(*context, *argument);
                    }
                    write_css_url(output, uri);
                } else if (dropped_function(t->value)) {
                    input.parse_nested_block([](Parser&) {});
                    output.none();
                } else {
                    // The closer is written even when the input ends inside the block: "calc(1px"
                    // comes out closed, and cannot swallow the brace that later ends the @scope
                    // wrapper.
                    output.token(*t);
                    input.parse_nested_block([&](Parser& block) {
                        sanitize_css_tokens(block, output, context, depth + 1);
                    });
                    output.closing(TokenType::open_paren);
                }
                break;
            }
            case TokenType::open_paren:
            case TokenType::open_square:
            case TokenType::open_curly: {
                TokenType opener = t->type;
                output.token(*t);
                input.parse_nested_block(
                    [&](Parser& block) { sanitize_css_tokens(block, output, context, depth + 1); });
                output.closing(opener);
                break;
            }
            case TokenType::comment:
                output.space();
                break;
            case TokenType::bad_url:
            case TokenType::bad_string:
                output.none();
                break;
            case TokenType::close_curly:
                // A stray "}" at the top would close the scope the stylesheet is wrapped in.
                if (depth > 0) output.token(*t);
                break;
            default:
                output.token(*t);
                break;
        }
    }
}

void write_css_url(Writer& output, const std::optional<std::string>& uri) {
    if (uri) {
        output.url(*uri);
    } else {
        output.none();
    }
}

// Turns a URL into a resource key with backslashes. With the referring key "\css\main.css",
// "../img/a.png" starts from the folder "css", drops it at ".." and gives "\img\a.png".
std::optional<std::string> resolve_css_resource_name(std::string_view referring_key,
                                                     std::string_view url) {
    // Decoding and the change to slashes come before the tests below, so "%2F%2Fhost" is refused
    // just as "//host" is, and "%3A" just as a colon.
    std::string decoded = base::percent_decode_lenient(url);
    if (!detail::is_valid_utf8(decoded)) return std::nullopt;
    std::string text = to_slashes(decoded);
    if (text.empty() || text.starts_with('#') || text.starts_with("//") ||
        text.find(':') != std::string::npos) {
        return std::nullopt;
    }
    std::size_t pos = 0;
    // next_code_point advances pos itself and works on text already checked as UTF-8. The ranges
    // refused are the control characters, U+007F included.
    while (pos < text.size()) {
        char32_t cp = detail::next_code_point(text, pos);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    }
    std::vector<std::string_view> path;
    std::string base;
    if (!text.starts_with('/')) {
        // The file name is cut off before the split because path keeps views into base, which must
        // not change afterwards. An empty key, or one without a folder, leaves path empty, so the
        // URL starts at the root.
        base = to_slashes(referring_key);
        std::size_t slash = base.rfind('/');
        base.resize(slash == std::string::npos ? 0 : slash);
        split_segments(base, path);
    }
    std::vector<std::string_view> segments;
    split_segments(text, segments);
    for (std::string_view segment : segments) {
        if (segment == ".") continue;
        if (segment == "..") {
            // A URL that climbs above the root is refused as a whole, not held at the root.
            if (path.empty()) return std::nullopt;
            path.pop_back();
            continue;
        }
        path.push_back(segment);
    }
    // Reached by "/", or by "." next to a sheet at the root: neither names a resource.
    if (path.empty()) return std::nullopt;
    std::string key;
    for (std::string_view segment : path) {
        key.push_back('\\');
        key.append(segment);
    }
    return key;
}

std::optional<std::string> resolve_stylesheet_url(StylesheetUrlContext& context,
                                                  std::string_view url) {
    // Once the list is over the limit, URLs are refused before any lookup, even those of images
    // already in it.
    if (context.resources == nullptr || context.resources->size() > kMaxArticleResourcesForCss) {
        return std::nullopt;
    }
    std::optional<std::string> key = resolve_css_resource_name(context.stylesheet_key, url);
    if (!key) return std::nullopt;
    std::optional<ArticleResource> resource;
    // Without a resolver, resource stays empty and is reported as missing too.
    if (context.resolve_article_resource) {
        model::Result<std::optional<ArticleResource>> found =
            context.resolve_article_resource(*key);
        // A failed lookup counts as a missing resource.
        if (found) resource = std::move(*found);
    }
    if (!resource) {
        if (context.diagnostics != nullptr &&
            context.diagnostics->size() <= kMaxArticleDiagnostics) {
            std::string message = "Ресурс недоступен: " + *key;
            // The message contains the key, so a missing file that is used ten times, even from
            // several sheets, is reported once.
            bool known =
                std::any_of(context.diagnostics->begin(), context.diagnostics->end(),
                            [&](const ImportDiagnostic& d) { return d.message == message; });
            if (!known) {
                context.diagnostics->push_back(ImportDiagnostic{
                    "missing_resource", std::move(message), std::nullopt, std::nullopt});
            }
        }
        return std::nullopt;
    }
    // Fonts and nested stylesheets are refused this way.
    if (!resource->mime.starts_with("image/")) return std::nullopt;
    // The URI is copied before the resource is moved into the list below.
    std::string uri = resource->uri;
    // The comparison uses the key the resolver returned, which the lookup key need not equal, so
    // two spellings of one image give one entry.
    bool listed = std::any_of(context.resources->begin(), context.resources->end(),
                              [&](const ArticleResource& r) { return r.key == resource->key; });
    if (!listed) context.resources->push_back(std::move(*resource));
    return uri;
}

// The order of the steps matters. Selectors are rewritten before the wrapper adds an @scope, a
// rule into which that pass would not look. The "<" escaping follows both passes, since each
// parses the text and writes its tokens anew.
std::string sanitize_article_stylesheet(std::string_view text, StylesheetUrlContext& context) {
    if (text.size() > kMaxArticleStylesheetBytes) return {};
    std::string body;
    body.reserve(text.size() + 64);
    {
        Parser input(text);
        Writer output(body);
        sanitize_css_tokens(input, output, &context, 0);
    }
    // What the dictionary gives its document's html and body goes to the article element.
    body = detail::scope_root_selectors(body);
    css::escape_less_than(body);
    // The tokenizer makes text of every input; this keeps it so whatever the writer does.
    if (!detail::is_valid_utf8(body)) body = detail::to_lossy_utf8(body);
    // Tested before wrapping, so a sheet of which nothing is left does not become an empty @scope
    // block.
    if (only_white_space(body)) return body;
    // Scoped to the article's element: no selector inside can match the page around it. Engines
    // that do not know @scope drop the whole block, so the article loses its styles, not the page.
    std::string scoped;
    scoped.reserve(body.size() + 48);
    scoped.append("@scope (.");
    scoped.append(kMdxArticleClass);
    scoped.append(") {\n");
    scoped.append(body);
    scoped.append("\n}");
    return scoped;
}

// Gives nullopt when the style is to be left out altogether. No scoping is needed, because
// declarations on an element have no selectors.
std::optional<std::string> sanitize_inline_style(std::string_view value) {
    // The characters are looked for in the raw text, so one inside a string, as in content:"{",
    // also refuses the whole value.
    if (value.size() > kMaxInlineStyleBytes ||
        value.find_first_of("@{}") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(value.size());
    {
        Parser input(value);
        Writer output(out);
        // With a null context url() values are not looked up and come out as none().
        sanitize_css_tokens(input, output, nullptr, 0);
    }
    css::escape_less_than(out);
    if (!detail::is_valid_utf8(out)) out = detail::to_lossy_utf8(out);
    if (only_white_space(out)) return std::nullopt;
    return out;
}

model::Result<std::vector<std::string>> collect_article_stylesheets(std::string_view html) {
    auto fragment = detail::ParsedFragment::parse(html);
    if (!fragment)
        return model::fail(model::code::invalid_article_html, "Не удалось получить стили статьи");
    std::vector<std::string> keys;
    detail::walk_children(
        fragment->root(),
        [&](const GumboNode* node) {
            // Gumbo gives template elements a node type of their own, so they need a branch ahead
            // of the element test.
            if (node->type == GUMBO_NODE_TEMPLATE) return true;
            if (node->type != GUMBO_NODE_ELEMENT) return false;
            const GumboElement& element = node->v.element;
            if (element.tag == GUMBO_TAG_LINK && element.tag_namespace == GUMBO_NAMESPACE_HTML &&
                keys.size() < kMaxArticleStylesheetLinks) {
                const char* rel = detail::attribute_value(node, "rel");
                const char* href = detail::attribute_value(node, "href");
                // The whole rel value must match: "alternate stylesheet" is passed over.
                if (rel != nullptr && href != nullptr &&
                    detail::equals_ascii_ci(rel, "stylesheet")) {
                    // The empty referring key makes a relative href start at the root: "css/a.css"
                    // gives "\css\a.css". A repeated key is dropped, so a sheet keeps the place of
                    // its first link.
                    std::optional<std::string> key = resolve_css_resource_name("", href);
                    if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) {
                        keys.push_back(std::move(*key));
                    }
                }
            }
            return true;
        },
        [](const GumboNode*) {});
    return keys;
}

model::Result<std::string> assemble_article_stylesheet(std::string_view html, bool mdx,
                                                       const LinkedStylesheetSource& source,
                                                       std::vector<ArticleResource>& resources,
                                                       std::vector<ImportDiagnostic>& diagnostics) {
    // The built-in sheet stands first, so order of appearance in the cascade favours the
    // dictionary's rules.
    std::string stylesheet(builtin_article_stylesheet());
    if (!mdx) return stylesheet;
    model::Result<std::vector<std::string>> keys = collect_article_stylesheets(html);
    // Only a failure to read the HTML is passed on as an error; a sheet that cannot be found, read
    // or decoded is skipped and the others still count.
    if (!keys) return std::unexpected(std::move(keys.error()));
    // The built-in sheet is not counted. If the limit were 100, a sheet of 60 bytes would bring
    // the total to 61; one of 39 would then just fit, and one of 40 would end the loop, even with
    // shorter sheets to come.
    std::size_t total = 0;
    for (const std::string& key : *keys) {
        if (!source.resolve_article_resource) break;
        model::Result<std::optional<ArticleResource>> found = source.resolve_article_resource(key);
        if (!found || !*found) continue;
        const ArticleResource& resource = **found;
        if (resource.mime != "text/css" || resource.bytes > kMaxArticleStylesheetBytes) continue;
        std::optional<std::string> text;
        // The size passed is one over the limit, so a text cut off there is still too long for
        // sanitize_article_stylesheet, which then returns an empty string and not a sheet without
        // its end.
        if (source.read_resource)
            text = source.read_resource(resource, kMaxArticleStylesheetBytes + 1);
        if (!text || !detail::is_valid_utf8(*text)) continue;
        // The context is new for each sheet, as relative URLs start from that sheet's own key. The
        // two lists are shared, so an image used by two sheets is listed once.
        StylesheetUrlContext context;
        context.resources = &resources;
        context.stylesheet_key = resource.key;
        context.resolve_article_resource = source.resolve_article_resource;
        context.diagnostics = &diagnostics;
        std::string sanitised = sanitize_article_stylesheet(*text, context);
        // The kept stylesheets count with the line feed each is followed by; this one, which
        // would be the last, counts without its own.
        if (total + sanitised.size() > kMaxArticleStylesheetBytes) break;
        total += sanitised.size() + 1;
        stylesheet += sanitised;
        stylesheet += '\n';
    }
    return stylesheet;
}

}  // namespace wordmere::article
