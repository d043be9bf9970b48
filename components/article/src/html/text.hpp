#pragma once

// Byte and Unicode helpers shared by the article units.

#include <cstddef>
#include <string>
#include <string_view>

#include "wordmere/base/ascii.hpp"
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
using base::ascii_lower;
using base::equals_ascii_ci;
using base::starts_with_ascii_ci;

// NFD, then every code point replaced by its full lower-case mapping, then NFD again.
std::string decomposed_lower(std::string_view text);

}  // namespace wordmere::article::detail
