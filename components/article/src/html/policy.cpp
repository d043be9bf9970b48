/*
 * Turns a parsed article into markup that holds only what the policy admits. The walk looks up a
 * rule for each HTML element, then takes its attributes through a list of names, the optional
 * rewriter, a check of the value and a check of the URL scheme, and hands the survivors to the
 * writer. Names are checked first because the value check keeps attributes it has no rule for.
 * sanitize_article_html runs the walk without a rewriter, while article preparation passes one in
 * through sanitize_fragment. Both rely on the filter state for the mode and for the link ids,
 * resource ids and resource URIs that may appear.
 */
#include "html/policy.hpp"

#include <array>

#include <unicode/uchar.h>

#include "html/html_tree.hpp"
#include "html/text.hpp"
#include "html/url_check.hpp"
#include "wordmere/article/article_css.hpp"

namespace wordmere::article {

namespace {

using detail::HtmlAttribute;

// `unwrap` leaves out an element's tags but goes on into its children, whereas `drop` loses the
// whole subtree. `allow_mdx` is settled per article: it acts as `allow` in mdx mode and as
// `unwrap` otherwise.
enum class ElementRule : unsigned char { unwrap, drop, allow, allow_mdx };

// Builds the table at compile time, one slot per gumbo tag, so the walk can index it with
// `element.tag`. Every slot starts as `unwrap`, which means that a tag named in none of the lists
// loses its tags but keeps its text.
constexpr std::array<ElementRule, GUMBO_TAG_LAST + 1> make_element_rules() {
    std::array<ElementRule, GUMBO_TAG_LAST + 1> rules{};
    for (auto& rule : rules)
        rule = ElementRule::unwrap;
    // These go with their content. Were they unwrapped instead, the source text of a script or a
    // style sheet would show up as article text.
    for (GumboTag tag :
         {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_IFRAME, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED,
          GUMBO_TAG_SVG, GUMBO_TAG_MATH, GUMBO_TAG_TEMPLATE, GUMBO_TAG_FORM}) {
        rules[tag] = ElementRule::drop;
    }
    for (GumboTag tag : {GUMBO_TAG_ARTICLE, GUMBO_TAG_HEADER, GUMBO_TAG_DIV,   GUMBO_TAG_SPAN,
                         GUMBO_TAG_B,       GUMBO_TAG_STRONG, GUMBO_TAG_I,     GUMBO_TAG_EM,
                         GUMBO_TAG_U,       GUMBO_TAG_ABBR,   GUMBO_TAG_SUP,   GUMBO_TAG_SUB,
                         GUMBO_TAG_BR,      GUMBO_TAG_A,      GUMBO_TAG_IMG,   GUMBO_TAG_P,
                         GUMBO_TAG_OL,      GUMBO_TAG_UL,     GUMBO_TAG_LI,    GUMBO_TAG_BLOCKQUOTE,
                         GUMBO_TAG_PRE,     GUMBO_TAG_CODE,   GUMBO_TAG_TABLE, GUMBO_TAG_THEAD,
                         GUMBO_TAG_TBODY,   GUMBO_TAG_TR,     GUMBO_TAG_TH,    GUMBO_TAG_TD,
                         GUMBO_TAG_HR,      GUMBO_TAG_RUBY,   GUMBO_TAG_RT,    GUMBO_TAG_RP}) {
        rules[tag] = ElementRule::allow;
    }
    // In default mode these are unwrapped, so `<h2>Title</h2>` comes out as plain `Title`.
    for (GumboTag tag : {GUMBO_TAG_FONT, GUMBO_TAG_AUDIO, GUMBO_TAG_SOURCE, GUMBO_TAG_H1,
                         GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6,
                         GUMBO_TAG_DETAILS, GUMBO_TAG_SUMMARY, GUMBO_TAG_CAPTION, GUMBO_TAG_TFOOT,
                         GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_DD, GUMBO_TAG_SECTION}) {
        rules[tag] = ElementRule::allow_mdx;
    }
    return rules;
}

constexpr auto kElementRules = make_element_rules();

// Judges the name alone; what the value may be is decided later in filter_article_attribute.
bool is_global_attribute(std::string_view name, bool mdx) {
    if (name == "class" || name == "title" || name == "lang" || name == "style") return true;
    return mdx && (name == "id" || name == "dir");
}

// Links and images are settled before the mode is looked at, so their attributes are the same in
// both modes. Everything in the second switch needs mdx mode: a `colspan` on a `td` is lost in
// default mode even though the cell itself stays.
bool is_element_attribute(GumboTag tag, std::string_view name, bool mdx) {
    switch (tag) {
        case GUMBO_TAG_A:
            return name == "href" || name == "data-link-id" || name == "data-resource-id";
        case GUMBO_TAG_IMG:
            return name == "src" || name == "alt";
        default:
            break;
    }
    if (!mdx) return false;
    switch (tag) {
        case GUMBO_TAG_FONT:
            return name == "color" || name == "size" || name == "face";
        case GUMBO_TAG_AUDIO:
            return name == "src" || name == "controls" || name == "preload";
        case GUMBO_TAG_SOURCE:
            return name == "src" || name == "type";
        case GUMBO_TAG_TD:
            return name == "colspan" || name == "rowspan";
        case GUMBO_TAG_TH:
            return name == "colspan" || name == "rowspan" || name == "scope";
        default:
            return false;
    }
}

bool is_url_attribute(std::string_view name) {
    return name == "href" || name == "src";
}

// Compares byte for byte, so the scheme has to arrive in lower case to match.
bool allowed_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "wordmere-resource";
}

// True for empty text, so the caller has to rule that out itself.
bool is_ascii_letters(std::string_view text) {
    for (char c : text) {
        if (!detail::is_ascii_alpha(c)) return false;
    }
    return true;
}

// Takes `#` with 3, 4, 6 or 8 hex digits, the lengths CSS knows with and without alpha. `#12345`
// fails on its length.
bool is_hex_colour(std::string_view text) {
    if (text.empty() || text[0] != '#') return false;
    std::string_view digits = text.substr(1);
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) {
        return false;
    }
    for (char c : digits) {
        if (!detail::is_ascii_hex(c)) return false;
    }
    return true;
}

// The only styling a default-mode article may carry: its own value of --dsl-color.
std::optional<std::string> dsl_colour_style(std::string_view value) {
    // `--dsl-color: red;` loses its semicolon, then its prefix, then the space, and is returned as
    // `--dsl-color:red`.
    std::string_view text = detail::trim_white_space(value);
    while (!text.empty() && text.back() == ';')
        text.remove_suffix(1);
    constexpr std::string_view kPrefix = "--dsl-color:";
    if (!text.starts_with(kPrefix)) return std::nullopt;
    std::string_view colour = detail::trim_white_space(text.substr(kPrefix.size()));
    // A name is judged by its form and not looked up in a list of colours. Since neither a name
    // nor a hex colour can hold `;`, `:` or `(`, a second declaration or a function call makes the
    // whole style fail.
    bool name = !colour.empty() && colour.size() <= 32 && is_ascii_letters(colour);
    if (!name && !is_hex_colour(colour)) return std::nullopt;
    return std::string(kPrefix) + std::string(colour);
}

void write_element_tree(const GumboNode* root, const ArticleFilterState& state,
                        const detail::ElementRewriter* rewriter, std::string& out) {
    detail::HtmlWriter writer(out);
    // One vector serves all elements of the walk, so it has to be cleared before each use; its
    // capacity is kept.
    std::vector<HtmlAttribute> attributes;
    attributes.reserve(8);
    // Whether each open element of the walk wrote a start tag, so its end tag is written too.
    std::vector<bool> wrote_tag;
    wrote_tag.reserve(32);

    // Returns whether to go into the node's children. Each `return true` is preceded by exactly
    // one push to `wrote_tag`, and `leave` pops one, so a new path that returns true must push as
    // well or end tags will be matched to the wrong elements.
    auto enter = [&](const GumboNode* node) -> bool {
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                writer.text(node->v.text.text);
                return false;
            case GUMBO_NODE_COMMENT:
            case GUMBO_NODE_TEMPLATE:
            case GUMBO_NODE_DOCUMENT:
                return false;
            case GUMBO_NODE_ELEMENT:
                break;
        }
        const GumboElement& element = node->v.element;
        // Foreign content (SVG, MathML) can only hang below svg or math, which go with all they
        // hold; anything else foreign goes the same way.
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
        ElementRule rule = kElementRules[element.tag];
        // Settled here so that the tests below have to deal with just drop, unwrap and allow.
        if (rule == ElementRule::allow_mdx)
            rule = state.mdx ? ElementRule::allow : ElementRule::unwrap;
        if (rule == ElementRule::drop) return false;
        if (rule == ElementRule::unwrap) {
            // Nothing is written, yet the flag is still pushed: `leave` will pop one for this
            // element and must find that no end tag is due.
            wrote_tag.push_back(false);
            return true;
        }
        GumboTag tag = element.tag;
        attributes.clear();
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            std::string_view name = a->name;
            if (!is_global_attribute(name, state.mdx) &&
                !is_element_attribute(tag, name, state.mdx)) {
                continue;
            }
            // The source's own value is left out before the rewriter runs, so a link the rewriter
            // cannot resolve ends up without the attribute rather than with the old target.
            if (rewriter != nullptr && rewriter->manages(tag, name)) continue;
            attributes.push_back({name, a->value});
        }
        // Runs before the value checks, so what it sets is checked like the source's own values.
        // The name lists are already behind it, so a rewriter must add only names that they would
        // accept.
        if (rewriter != nullptr) rewriter->rewrite(node, tag, attributes);
        // Compacts the list in place, with `kept` as the write position. If the second of three
        // attributes is refused, the third moves to index 1 and the resize leaves two. `kept`
        // never passes `i`, so no unread entry is overwritten.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            HtmlAttribute& a = attributes[i];
            AttributeVerdict verdict =
                filter_article_attribute(gumbo_normalized_tagname(tag), a.name, a.value, state);
            if (verdict.action == AttributeVerdict::Action::remove) continue;
            if (verdict.action == AttributeVerdict::Action::replace)
                a.value = std::move(verdict.value);
            if (is_url_attribute(a.name)) {
                // Looks at the value as it will be written, after any replacement. Being listed in
                // `resource_uris` is not enough for a `src`: an absolute URI must also have one of
                // the allowed schemes.
                detail::UrlInfo url = detail::classify_url(a.value);
                if (url.form == detail::UrlForm::invalid ||
                    (url.form == detail::UrlForm::absolute && !allowed_scheme(url.scheme))) {
                    continue;
                }
            }
            if (kept != i) attributes[kept] = std::move(a);
            ++kept;
        }
        attributes.resize(kept);
        std::string_view name = gumbo_normalized_tagname(tag);
        writer.start_tag(name, attributes);
        // A void element such as `br` has no end tag, so it returns before a flag is pushed.
        if (detail::is_void_element(name)) return false;
        if (tag == GUMBO_TAG_PRE && element.children.length > 0) {
            // The parser drops a line break right after <pre>; keep a leading one of the text.
            const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
            // Text of `\nx` is written as two line breaks and `x`; reading that back drops the
            // first and gives `\nx` again.
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n') {
                writer.raw("\n");
            }
        }
        wrote_tag.push_back(true);
        return true;
    };
    auto leave = [&](const GumboNode* node) {
        bool wrote = wrote_tag.back();
        wrote_tag.pop_back();
        if (wrote) writer.end_tag(gumbo_normalized_tagname(node->v.element.tag));
    };
    detail::walk_children(root, enter, leave);
}

}  // namespace

namespace detail {

void sanitize_fragment(const GumboNode* root, const ArticleFilterState& state,
                       const ElementRewriter* rewriter, std::string& out) {
    write_element_tree(root, state, rewriter, out);
}

}  // namespace detail

// With no rewriter, links keep the attributes they came with, so the filter expects them in the
// prepared form: an `href` of `#` with a known `data-link-id` stays, while a web address in `href`
// is removed.
std::string sanitize_article_html(std::string_view html, const ArticleFilterState& state) {
    std::string out;
    auto fragment = detail::ParsedFragment::parse(html);
    // Text that cannot be parsed keeps nothing.
    if (!fragment) return out;
    out.reserve(html.size());
    detail::sanitize_fragment(fragment->root(), state, nullptr, out);
    if (!detail::is_valid_utf8(out)) out = detail::to_lossy_utf8(out);
    return out;
}

// Judges one value, given that the caller has already accepted the name. An attribute without a
// rule here, such as `title` or `alt`, is kept unchanged.
AttributeVerdict filter_article_attribute(std::string_view element, std::string_view attribute,
                                          std::string_view value, const ArticleFilterState& state) {
    using Action = AttributeVerdict::Action;
    const AttributeVerdict keep{Action::keep, {}};
    const AttributeVerdict remove{Action::remove, {}};
    if (attribute == "id") return is_valid_fragment_id(value) ? keep : remove;
    if (attribute == "src") {
        // The value must equal a known resource URI exactly.
        bool on = element == "img" || (state.mdx && (element == "audio" || element == "source"));
        return on && state.resource_uris.contains(value) ? keep : remove;
    }
    if (attribute == "href") {
        if (element != "a") return remove;
        // The real target of a link travels in its id attributes, so `href` is a bare `#`. In mdx
        // mode it may also point at a place within the article, such as `#part1`.
        if (value == "#") return keep;
        if (state.mdx && value.starts_with('#') && is_valid_fragment_id(value.substr(1)))
            return keep;
        return remove;
    }
    // Replaced even when no token survives: in default mode `class="big"` becomes an empty class.
    if (attribute == "class") return {Action::replace, filter_class_tokens(value, state.mdx)};
    if (attribute == "style") {
        std::optional<std::string> style =
            state.mdx ? sanitize_inline_style(value) : dsl_colour_style(value);
        if (!style) return remove;
        return {Action::replace, std::move(*style)};
    }
    if (attribute == "data-link-id") return state.link_ids.contains(value) ? keep : remove;
    if (attribute == "data-resource-id") return state.resource_ids.contains(value) ? keep : remove;
    return keep;
}

// Keeps the acceptable tokens in their order, joined by single spaces, repeats included. In
// default mode `dsl-m  big` gives `dsl-m`; in mdx mode both tokens stay.
std::string filter_class_tokens(std::string_view value, bool mdx) {
    std::string out;
    out.reserve(value.size());
    std::size_t pos = 0;
    while (pos < value.size()) {
        // Find the next token between White_Space characters.
        std::size_t start = pos;
        // `end` stops before the separator while `pos` moves past it. For `a b` the first round
        // ends with `end` 1 and `pos` 2, so the token is `a` and the next round starts at `b`.
        // Leading or doubled spaces give empty tokens, which are skipped.
        std::size_t end = pos;
        bool acceptable = true;
        while (pos < value.size()) {
            std::size_t at = pos;
            char32_t cp = detail::next_code_point(value, pos);
            if (detail::is_white_space(cp)) {
                end = at;
                break;
            }
            end = pos;
            // The cast keeps just the low byte, so U+0161 would look like `a`. The test for `cp <
            // 0x80` is what turns such characters away.
            char c = static_cast<char>(cp);
            acceptable =
                acceptable && cp < 0x80 &&
                (detail::is_ascii_alpha(c) || detail::is_ascii_digit(c) || c == '-' || c == '_');
        }
        std::string_view token = value.substr(start, end - start);
        if (token.empty()) continue;
        if (mdx) {
            acceptable = acceptable && token.size() <= 128;
        } else {
            acceptable =
                acceptable && token.size() >= 4 && token.size() <= 64 && token.starts_with("dsl-");
        }
        if (!acceptable) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(token);
    }
    return out;
}

bool is_valid_fragment_id(std::string_view text) {
    // The limit is in bytes, not characters. UTF-8 is checked before the loop starts decoding.
    if (text.empty() || text.size() > 256 || !detail::is_valid_utf8(text)) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = detail::next_code_point(text, pos);
        if (cp < 0x80) {
            char c = static_cast<char>(cp);
            if (detail::is_ascii_alpha(c) || detail::is_ascii_digit(c) || c == '-' || c == '.' ||
                c == ':' || c == '_') {
                continue;
            }
            return false;
        }
        // Beyond ASCII, letters and numbers pass by their Unicode properties: `é` as one code
        // point is fine, a dash is not.
        auto u = static_cast<UChar32>(cp);
        if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) continue;
        int8_t type = u_charType(u);
        if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace wordmere::article
