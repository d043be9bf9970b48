#pragma once

// Trimming of header values: Unicode White_Space where the text is well-formed UTF-8, ASCII white
// space only where it is not (such a value is refused later, with its own message).

#include <cstddef>
#include <string_view>

#include <unicode/uchar.h>

#include "wordmere/base/utf8.hpp"

namespace wordmere::mdx::detail {

inline std::string_view trim_white_space(std::string_view s) {
    const bool valid = base::is_valid_utf8(s);
    const auto white = [&](char32_t cp) {
        return valid ? u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0
                     : cp == ' ' || (cp >= 9 && cp <= 13);
    };
    const auto next = [&](std::size_t& i) -> char32_t {
        return valid ? base::next_code_point(s, i) : static_cast<unsigned char>(s[i++]);
    };
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t i = b;
        if (!white(next(i))) break;
        b = i;
    }
    // The end is just after the last character that is not white space.
    std::size_t e = b;
    for (std::size_t i = b; i < s.size();) {
        if (!white(next(i))) e = i;
    }
    return s.substr(b, e - b);
}

}  // namespace wordmere::mdx::detail
