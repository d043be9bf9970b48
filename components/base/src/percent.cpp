/*
 * Decodes percent escapes in a single pass, in two ways that differ only where "%" is not followed
 * by two hex digits: one keeps the "%", the other refuses the whole text. Decoded bytes are not
 * looked at again, so "%2541" becomes "%41", and the result need not be valid UTF-8.
 */
#include "wordmere/base/percent.hpp"

#include "wordmere/base/hex.hpp"

namespace wordmere::base {

namespace {

// The byte of the escape at `i` (text[i] == '%'), or -1 when two digits do not follow.
int escape_at(std::string_view text, std::size_t i) {
    // In "%4" the second digit would be at index 2, which equals the size, so the escape is
    // incomplete.
    if (i + 2 >= text.size()) return -1;
    const int hi = hex_digit_value(text[i + 1]);
    const int lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return -1;
    return hi * 16 + lo;
}

}  // namespace

std::string percent_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int byte = text[i] == '%' ? escape_at(text, i) : -1;
        if (byte < 0) {
            // Only this one character is copied and the next is read afresh, so "%%41" gives "%A".
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const int byte = escape_at(text, i);
        if (byte < 0) return std::nullopt;
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

}  // namespace wordmere::base
