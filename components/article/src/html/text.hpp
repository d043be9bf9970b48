#pragma once

// Byte and Unicode helpers shared by the article units.

#include <cstddef>
#include <string>
#include <string_view>

#include "wordmere/base/utf8.hpp"
#include "wordmere/base/white_space.hpp"

namespace wordmere::article::detail {

using base::append_utf8;
using base::is_valid_utf8;
using base::is_white_space;
using base::next_code_point;
using base::to_lossy_utf8;
using base::trim_white_space;

inline bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// NFD, then every code point replaced by its full lower-case mapping, then NFD again.
std::string decomposed_lower(std::string_view text);

}  // namespace wordmere::article::detail
