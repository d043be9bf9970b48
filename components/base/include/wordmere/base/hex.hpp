#pragma once

// Hexadecimal digits as the system writes digests, ids and escapes (lowercase, two digits a
// byte) and as it reads them in escapes (either case).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace wordmere::base {

// The lowercase digit of a value 0 to 15.
inline char hex_digit(unsigned value) {
    return "0123456789abcdef"[value & 0xF];
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lowercase digits a byte, high digit first.
void append_hex(std::string& out, std::span<const std::byte> bytes);
std::string to_hex(std::span<const std::byte> bytes);
std::string to_hex(std::string_view bytes);

// Whether the text is made of lowercase hexadecimal digits only (true for "").
bool is_lower_hex(std::string_view text);

}  // namespace wordmere::base
