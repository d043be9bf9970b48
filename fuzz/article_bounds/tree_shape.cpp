#include "tree_shape.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "wordmere/base/ascii.hpp"

namespace wordmere::fuzz {

namespace {

bool is_digit(char c, bool hex) {
    if (c >= '0' && c <= '9') return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Elements whose text the parser reads without references.
bool raw_text_parent(const GumboNode* parent) {
    if (parent == nullptr || parent->type != GUMBO_NODE_ELEMENT) return false;
    switch (parent->v.element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_PLAINTEXT:
            return true;
        default:
            return false;
    }
}

std::string_view piece(const GumboStringPiece& p) {
    return p.data == nullptr ? std::string_view() : std::string_view(p.data, p.length);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The raw values of the attributes of a start tag's text, as the tokenizer splits them (the
// parser's own record of a value's text leaves some unquoted values out).
std::vector<std::string_view> attribute_values(std::string_view tag) {
    std::vector<std::string_view> values;
    std::size_t p = 1;
    while (p < tag.size() && !is_space(tag[p]) && tag[p] != '/' && tag[p] != '>')
        ++p;
    while (p < tag.size()) {
        while (p < tag.size() && (is_space(tag[p]) || tag[p] == '/'))
            ++p;
        if (p >= tag.size() || tag[p] == '>') break;
        ++p;  // the first character belongs to the name, whatever it is
        while (p < tag.size() && !is_space(tag[p]) && tag[p] != '/' && tag[p] != '>' &&
               tag[p] != '=')
            ++p;
        std::size_t after_name = p;
        while (p < tag.size() && is_space(tag[p]))
            ++p;
        if (p >= tag.size() || tag[p] != '=') {
            p = after_name;
            continue;
        }
        ++p;
        while (p < tag.size() && is_space(tag[p]))
            ++p;
        if (p >= tag.size()) break;
        if (tag[p] == '"' || tag[p] == '\'') {
            std::size_t close = tag.find(tag[p], p + 1);
            if (close == std::string_view::npos) close = tag.size();
            values.push_back(tag.substr(p + 1, close - p - 1));
            p = close + 1;
        } else {
            std::size_t start = p;
            while (p < tag.size() && !is_space(tag[p]) && tag[p] != '>')
                ++p;
            values.push_back(tag.substr(start, p - start));
        }
    }
    return values;
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The parser's record of a text node's text runs on over the tokens it ignored inside it (an end
// tag of nothing open, or a DOCTYPE after the document's start, say); their names, attributes
// and identifiers are not the text's, and no reference in them is read. Each ends at the first
// ">" (or at the end of the input).
bool text_holds_reference_beyond_unicode(std::string_view text) {
    std::size_t from = 0;
    for (std::size_t p = 0; p + 1 < text.size(); ++p) {
        if (text[p] != '<') continue;
        std::size_t name = text[p + 1] == '/' ? p + 2 : p + 1;
        const bool doctype = base::starts_with_ascii_ci(text.substr(p), "<!doctype");
        if (!doctype && (name >= text.size() || !is_letter(text[name]))) continue;
        if (holds_reference_beyond_unicode(text.substr(from, p - from))) return true;
        std::size_t close = text.find('>', name);
        if (close == std::string_view::npos) return false;
        from = close + 1;
        p = close;
    }
    return holds_reference_beyond_unicode(text.substr(std::min(from, text.size())));
}

}  // namespace

bool holds_reference_beyond_unicode(std::string_view text) {
    for (std::size_t p = text.find("&#"); p != std::string_view::npos; p = text.find("&#", p + 1)) {
        std::size_t q = p + 2;
        bool hex = q < text.size() && (text[q] == 'x' || text[q] == 'X');
        if (hex) ++q;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (; q < text.size() && is_digit(text[q], hex); ++q, ++digits) {
            char c = text[q];
            unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + d, 0x1000000000ULL);
        }
        if (digits > 0 && value > 0x10FFFF) return true;
    }
    return false;
}

TreeShape parsed_shape(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    TreeShape shape;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
            if (!raw_text_parent(node->parent) &&
                text_holds_reference_beyond_unicode(piece(node->v.text.original_text)))
                ++shape.references_beyond_unicode;
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
        const GumboElement& element = node->v.element;
        shape.depth = std::max(shape.depth, depth);
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML) ++shape.foreign;
        shape.attributes = std::max<std::size_t>(shape.attributes, element.attributes.length);
        for (std::string_view value : attribute_values(piece(element.original_tag))) {
            if (holds_reference_beyond_unicode(value)) ++shape.references_beyond_unicode;
        }
        for (unsigned i = 0; i < element.children.length; ++i)
            stack.push_back({static_cast<const GumboNode*>(element.children.data[i]), depth + 1});
    }
    // The parser's own tear-down recurses; the trees here stay within the bounds, or the run
    // has already failed.
    gumbo_destroy_output(&options, output);
    return shape;
}

}  // namespace wordmere::fuzz
