#pragma once

// Article HTML as the reading panel shows it: stored markup with its links and resources
// resolved, then cut down to what the policy allows.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include <wordmere/article/article_types.hpp>
#include <wordmere/model/error.hpp>

namespace wordmere::article {

// The class of the element that an MDX article is placed in, and the class of the paint-contained
// frame around it. MDX stylesheets are scoped to the first (see sanitize_article_stylesheet).
inline constexpr std::string_view kMdxArticleClass = "wordmere-mdx-article";
inline constexpr std::string_view kMdxFrameClass = "wordmere-mdx-frame";

// Turns the stored HTML of one article into the HTML the reading panel shows: links and media are
// resolved against the article's own links and resources, then everything outside the policy is
// removed. `mdx` selects MDX mode (richer policy, fragment links, audio with controls); its output
// is wrapped in a paint-contained frame so the article cannot draw over the page around it.
// Fails only with "invalid_article_html" (input that is not UTF-8 or too large to parse).
model::Result<std::string> prepare_article_html(std::string_view html,
                                                std::span<const EntryLink> links,
                                                std::span<const ArticleResource> resources,
                                                bool mdx);

// The case- and form-insensitive key of a relative resource name, or nothing when the name is not
// an acceptable relative name (".." and "." segments, empty segments, ":" or control characters).
std::optional<std::string> normalize_resource_name(std::string_view name);

// The resource key that a link target or `src` value names (percent-decoded, "./" dropped).
std::optional<std::string> resource_name_from_url(std::string_view text);

// What the attribute filter of the sanitising policy checks values against; built per article.
// The views borrow from the article's link and resource lists.
struct ArticleFilterState {
    std::unordered_set<std::string_view> resource_uris;
    std::unordered_set<std::string_view> link_ids;
    std::unordered_set<std::string_view> resource_ids;
    bool mdx = false;
};

// The allow-list sanitiser over an article body fragment; never fails.
std::string sanitize_article_html(std::string_view html, const ArticleFilterState& state);

struct AttributeVerdict {
    enum class Action { keep, replace, remove };
    Action action = Action::keep;
    std::string value;  // the new value for `replace`

    friend bool operator==(const AttributeVerdict&, const AttributeVerdict&) = default;
};

// Checks one allowed attribute's value against the article (names as the parser gives them).
AttributeVerdict filter_article_attribute(std::string_view element, std::string_view attribute,
                                          std::string_view value, const ArticleFilterState& state);

// The acceptable class tokens of a `class` value, joined by single spaces.
std::string filter_class_tokens(std::string_view value, bool mdx);

// 1 to 256 bytes of letters, numbers, "-", ".", ":" and "_".
bool is_valid_fragment_id(std::string_view text);

}  // namespace wordmere::article
