/*
 * Writes bytes as two hex digits each, high half first, and tests text for being lowercase hex.
 */
#include "wordmere/base/hex.hpp"

namespace wordmere::base {

void append_hex(std::string& out, std::span<const std::byte> bytes) {
    out.reserve(out.size() + 2 * bytes.size());
    for (const std::byte b : bytes) {
        const auto v = std::to_integer<unsigned>(b);
        out.push_back(hex_digit(v >> 4));
        // The high half is not masked off here, so the digit is right only if hex_digit uses just
        // the low four bits.
        out.push_back(hex_digit(v));
    }
}

std::string to_hex(std::span<const std::byte> bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Empty text passes, and so does an odd number of digits; a caller that cares must check the
// length.
bool is_lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace wordmere::base
