#pragma once

// What the HTML parser makes of a text, measured as the bounds promise it: how deep its elements
// nest, how many attributes one element keeps, whether any svg or math element is left, and
// whether a numeric character reference beyond Unicode reached a place where the parser decodes
// references (in text, outside raw text elements, and in attribute values).

#include <cstddef>
#include <string_view>

namespace wordmere::fuzz {

struct TreeShape {
    std::size_t depth = 0;  // the top-level elements of the fragment are at depth 1
    std::size_t attributes = 0;
    std::size_t foreign = 0;
    std::size_t references_beyond_unicode = 0;
};

// `html` is parsed as the content of a div, as the core parses an article.
TreeShape parsed_shape(std::string_view html);

// Whether `text` holds a numeric character reference whose value is beyond U+10FFFF.
bool holds_reference_beyond_unicode(std::string_view text);

}  // namespace wordmere::fuzz
