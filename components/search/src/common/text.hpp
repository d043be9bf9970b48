#pragma once

// Small UTF-8 steps over texts the search keeps; every text here is valid UTF-8 already (the
// storage layer checks what it reads, and the normaliser writes nothing else).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/base/utf8.hpp"

namespace wordmere::search::detail {

inline bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// On valid text it agrees with the character steps below, which count lead bytes.
using base::scalar_count;

// The byte length of the longest prefix of at most `max_bytes` bytes that ends at a character
// boundary.
inline std::size_t boundary_at_most(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(text[end]))
        --end;
    return end;
}

// The byte length of the first `chars` characters (all of the text when it is shorter).
inline std::size_t prefix_of_chars(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    std::size_t seen = 0;
    for (; i < text.size(); ++i) {
        if (!is_continuation(text[i])) {
            if (seen == chars) return i;
            ++seen;
        }
    }
    return text.size();
}

// Decodes a text into code points; an ill-formed sequence reads as U+FFFD.
inline std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        out.push_back(base::next_code_point(text, i));
    return out;
}

using base::append_utf8;

}  // namespace wordmere::search::detail
