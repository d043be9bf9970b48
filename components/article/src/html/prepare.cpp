/*
 * Turns the source markup of a dictionary article into the markup the page shows. The links and
 * resources given by the caller are first indexed into tables, which also hold the filter state;
 * the shared sanitising walk then asks the rewriter to swap each source target for `#` with an id,
 * or for a resource URI. The walk checks those values against sets filled from the same tables.
 * Names are normalised alike when the tables are built and when they are searched, and that is
 * what makes the lookups meet. In mdx mode the result is wrapped in two outer elements.
 */
#include <optional>
#include <string>
#include <unordered_map>

#include "html/html_tree.hpp"
#include "html/policy.hpp"
#include "html/text.hpp"
#include "html/url_check.hpp"
#include "wordmere/article/html.hpp"
#include "wordmere/base/percent.hpp"
#include "wordmere/model/search_form.hpp"

namespace wordmere::article {

namespace {

using detail::HtmlAttribute;

// The key of an entry link: its target key and its dictionary key, if any.
struct EntryKey {
    std::string target;
    std::optional<std::string> dictionary;
    friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

// Mixes the dictionary in when there is one, so links to one target in different dictionaries tend
// to land apart. Equality of the keys still decides a match, so a collision costs time and nothing
// else.
struct EntryKeyHash {
    std::size_t operator()(const EntryKey& key) const {
        std::size_t h = std::hash<std::string>{}(key.target);
        if (key.dictionary)
            h ^= std::hash<std::string>{}(*key.dictionary) * 0x9E3779B97F4A7C15ull + 1;
        return h;
    }
};

// A dictionary named by a link or a hint: blank counts as none.
std::optional<std::string> dictionary_key(std::optional<std::string_view> dictionary) {
    if (!dictionary) return std::nullopt;
    std::string_view trimmed = detail::trim_white_space(*dictionary);
    if (trimmed.empty()) return std::nullopt;
    // Normalised in both modes, unlike the target, which mdx mode compares as written.
    return model::normalize_search_form(trimmed);
}

// Borrows from the caller: the resource pointers and the string views refer to the spans given to
// build_tables, so the tables must not outlive them.
struct ArticleTables {
    std::unordered_map<std::string, const ArticleResource*> resources;
    std::unordered_map<std::string_view, std::string_view> external_links;
    std::unordered_map<EntryKey, std::string_view, EntryKeyHash> entry_links;
    ArticleFilterState filter;

    // Used both to store and to look up entry links. The two must agree, or no entry link would be
    // found.
    std::string target_key(std::string_view target) const {
        return filter.mdx ? std::string(target) : model::normalize_search_form(target);
    }

    // Null when the URL does not give a valid resource name as well as when no resource has that
    // name.
    const ArticleResource* find_resource(std::string_view url) const {
        std::optional<std::string> key = resource_name_from_url(url);
        if (!key) return nullptr;
        auto it = resources.find(*key);
        return it == resources.end() ? nullptr : it->second;
    }
};

ArticleTables build_tables(std::span<const EntryLink> links,
                           std::span<const ArticleResource> resources, bool mdx) {
    ArticleTables tables;
    // Has to be set before the links are read, because target_key depends on it.
    tables.filter.mdx = mdx;
    tables.resources.reserve(resources.size());
    for (const ArticleResource& resource : resources) {
        std::optional<std::string> key = normalize_resource_name(resource.key);
        // A later resource with the same key replaces an earlier one.
        if (key) tables.resources.insert_or_assign(std::move(*key), &resource);
    }
    // Goes through the map and not the span, so a resource that was replaced under its key does
    // not add its id or URI to what the filter admits.
    for (const auto& [key, resource] : tables.resources) {
        tables.filter.resource_ids.insert(resource->resource_id);
        tables.filter.resource_uris.insert(resource->uri);
    }
    for (const EntryLink& link : links) {
        // Each link's id is admitted, also when its target is a repeat. For repeats the first link
        // wins in the maps below, since try_emplace leaves an existing entry alone; resources do
        // the opposite.
        tables.filter.link_ids.insert(link.link_id);
        if (link.kind == LinkKind::external) {
            tables.external_links.try_emplace(link.target, link.link_id);
        } else {
            std::optional<std::string_view> dictionary;
            if (link.dictionary) dictionary = *link.dictionary;
            tables.entry_links.try_emplace(
                EntryKey{tables.target_key(link.target), dictionary_key(dictionary)}, link.link_id);
        }
    }
    return tables;
}

// Replaces the value of an existing attribute or appends a new one, so setting a name twice does
// not write it twice.
void set_attribute(std::vector<HtmlAttribute>& attributes, std::string_view name,
                   std::string value) {
    for (HtmlAttribute& a : attributes) {
        if (a.name == name) {
            a.value = std::move(value);
            return;
        }
    }
    attributes.push_back({name, std::move(value)});
}

// A string view must not be built from a null pointer, so a missing attribute is read as an empty
// one.
std::string_view value_or_empty(const char* value) {
    return value ? value : std::string_view();
}

// Supplies targets for links and media from the tables. What `manages` claims has been taken off
// the element before `rewrite` runs, so each path that sets nothing leaves the element without a
// target while its text stays.
class LinkMediaRewriter final : public detail::ElementRewriter {
  public:
    explicit LinkMediaRewriter(const ArticleTables& tables) : tables_(tables) {}

    bool manages(GumboTag tag, std::string_view name) const override {
        if (tag == GUMBO_TAG_A) {
            // The id attributes are claimed along with `href`, so an article's source cannot
            // choose the ids itself.
            return name == "href" || name == "data-link-id" || name == "data-resource-id";
        }
        if (tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_AUDIO || tag == GUMBO_TAG_SOURCE) {
            return name == "src";
        }
        return false;
    }

    void rewrite(const GumboNode* element, GumboTag tag,
                 std::vector<HtmlAttribute>& kept) const override {
        if (tag == GUMBO_TAG_A) {
            rewrite_article_link(element, kept);
        } else if (tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_AUDIO || tag == GUMBO_TAG_SOURCE) {
            rewrite_article_media(element, tag, kept);
        }
    }

  private:
    // The parser has already decoded character references in attribute values.
    void rewrite_article_link(const GumboNode* element, std::vector<HtmlAttribute>& kept) const {
        const bool mdx = tables_.filter.mdx;
        std::string_view href = value_or_empty(detail::attribute_value(element, "href"));
        std::optional<std::string_view> hint;
        if (!mdx) {
            // Read from the parsed element because the attribute list no longer has it: the name
            // is not one the policy keeps.
            if (const char* h = detail::attribute_value(element, "data-dsl-dictionary")) hint = h;
        }
        auto link_to = [&](std::string_view link_id) {
            set_attribute(kept, "href", "#");
            set_attribute(kept, "data-link-id", std::string(link_id));
        };

        constexpr std::string_view kSound = "sound://";
        // The forms are tried in order: sound, fragment, entry, external. A sound that is not
        // found, or in mdx mode is not audio, goes on to the later ones; default mode takes a
        // resource of any type here.
        if (href.starts_with(kSound)) {
            const ArticleResource* resource = tables_.find_resource(href.substr(kSound.size()));
            if (resource != nullptr && (!mdx || resource->mime.starts_with("audio/"))) {
                set_attribute(kept, "href", "#");
                set_attribute(kept, "data-resource-id", resource->resource_id);
                return;
            }
        }
        if (mdx && href.starts_with('#')) {
            // Decoded before it is checked, as the policy's filter will look at the decoded text
            // too: `#a%2Db` becomes `#a-b`. A bare `#` gives an empty fragment, which is not
            // valid, and falls through.
            std::string fragment = base::percent_decode_lenient(href.substr(1));
            if (detail::is_valid_utf8(fragment) && is_valid_fragment_id(fragment)) {
                set_attribute(kept, "href", "#" + fragment);
                return;
            }
        }
        constexpr std::string_view kEntry = "entry://";
        if (href.starts_with(kEntry)) {
            std::string_view rest = href.substr(kEntry.size());
            if (mdx) rest = rest.substr(0, rest.find('#'));
            std::string target = base::percent_decode_lenient(rest);
            if (detail::is_valid_utf8(target)) {
                // Target and dictionary must both match; a link with a dictionary hint does not
                // fall back to an entry without one.
                auto it = tables_.entry_links.find(
                    EntryKey{tables_.target_key(target), dictionary_key(hint)});
                if (it != tables_.entry_links.end()) link_to(it->second);
                // A readable entry target ends the search even when nothing matched, so it is not
                // tried as an external link.
                return;
            }
        }
        auto it = tables_.external_links.find(href);
        // The address is compared exactly as the parser gave it, with no normalising, and must
        // also be an absolute web URL.
        if (it != tables_.external_links.end() && detail::is_absolute_web_url(href)) {
            link_to(it->second);
        }
    }

    void rewrite_article_media(const GumboNode* element, GumboTag tag,
                               std::vector<HtmlAttribute>& kept) const {
        const bool mdx = tables_.filter.mdx;
        std::string_view src = value_or_empty(detail::attribute_value(element, "src"));
        std::string_view prefix = tag == GUMBO_TAG_IMG ? "image/" : "audio/";
        const ArticleResource* resource = tables_.find_resource(src);
        if (resource != nullptr) {
            if (mdx) {
                // In mdx mode the type must fit the element: `image/` for `img`, `audio/` for
                // `audio` and `source`. Default mode gives any resource found to an `img`; it
                // unwraps the other two, so they do not get here.
                if (resource->mime.starts_with(prefix)) {
                    set_attribute(kept, "src", resource->uri);
                }
            } else if (tag == GUMBO_TAG_IMG) {
                set_attribute(kept, "src", resource->uri);
            }
        }
        // Set whether or not a source was found, since the sound may come from a `source` child.
        if (mdx && tag == GUMBO_TAG_AUDIO) set_attribute(kept, "controls", "");
    }

    // Borrowed, so the tables have to live as long as the rewriter.
    const ArticleTables& tables_;
};

}  // namespace

model::Result<std::string> prepare_article_html(std::string_view html,
                                                std::span<const EntryLink> links,
                                                std::span<const ArticleResource> resources,
                                                bool mdx) {
    auto fragment = detail::ParsedFragment::parse(html);
    // Markup that cannot be parsed is an error here, where sanitize_article_html returns empty
    // text.
    if (!fragment)
        return model::fail(model::code::invalid_article_html, "Не удалось подготовить HTML статьи");
    ArticleTables tables = build_tables(links, resources, mdx);
    LinkMediaRewriter rewriter(tables);
    std::string out;
    out.reserve(html.size() + html.size() / 4 + 160);
    if (mdx) {
        // The frame confines whatever the article's own styles do (fixed or absolute boxes,
        // z-index, overflow) to its box; the article's stylesheets are scoped to the inner element,
        // which the frame is not part of.
        out.append("<div class=\"");
        // The wrapper goes straight to the output and not through the attribute filter, so its own
        // style is kept as written. The two elements opened here are closed after the walk.
        out.append(kMdxFrameClass);
        out.append(
            "\" style=\"display: block !important; contain: paint !important\"><div class=\"");
        out.append(kMdxArticleClass);
        out.append("\">");
    }
    detail::sanitize_fragment(fragment->root(), tables.filter, &rewriter, out);
    if (mdx) out.append("</div></div>");
    // What the parser hands back is text, but nothing else checks it before the page does.
    if (!detail::is_valid_utf8(out)) out = detail::to_lossy_utf8(out);
    return out;
}

// Gives the one spelling under which a resource is stored and found: `\Img\A.PNG` becomes
// `img/a.png`. No value means that the text cannot name a resource.
std::optional<std::string> normalize_resource_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string text(name);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    std::string_view rest = text;
    // Takes off one leading slash at most; a second one leaves an empty segment, which is refused
    // below.
    if (rest.starts_with('/')) {
        if (rest.size() == 1) return std::nullopt;
        rest.remove_prefix(1);
    }
    // A colon rules out drive letters and URLs with a scheme.
    if (rest.find(':') != std::string_view::npos) return std::nullopt;
    if (!detail::is_valid_utf8(rest)) return std::nullopt;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        char32_t cp = detail::next_code_point(rest, pos);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t slash = rest.find('/', start);
        std::string_view segment =
            rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // Dot segments are refused and not resolved, so `a/../b` is no name. A trailing slash
        // fails too, as its last segment is empty.
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return detail::decomposed_lower(rest);
}

std::optional<std::string> resource_name_from_url(std::string_view text) {
    // Decoding comes before the checks on segments, so `%2E%2E/a` is seen as `../a` and refused.
    // One leading `./` is taken off; a second would be refused as a dot segment.
    std::string decoded = base::percent_decode_lenient(text);
    if (!detail::is_valid_utf8(decoded)) return std::nullopt;
    std::string_view name = decoded;
    if (name.starts_with("./")) name.remove_prefix(2);
    return normalize_resource_name(name);
}

}  // namespace wordmere::article
