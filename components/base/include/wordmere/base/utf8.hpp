#pragma once

// UTF-8 as every record, path and page text of the system reads it: well-formed means no
// overlong forms, no surrogates and nothing above U+10FFFF. Where text is shown though it is not
// well-formed, each byte that starts no well-formed sequence becomes U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wordmere::base {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at `pos` (1 to 4), or 0 where none does; the
// code point goes to `*code_point` when given. `pos` must be inside `text`.
inline std::size_t utf8_sequence_at(std::string_view text, std::size_t pos,
                                    char32_t* code_point = nullptr) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        if (code_point) *code_point = lead;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - pos < len) return 0;
    if (byte(1) < lo || byte(1) > hi) return 0;
    cp = (cp << 6) | (byte(1) & 0x3F);
    for (std::size_t k = 2; k < len; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    if (code_point) *code_point = cp;
    return len;
}

// Past the ASCII at `pos`, eight bytes at a time (most dictionary text is mostly ASCII markup);
// it may stop up to seven bytes short of the run's end.
inline std::size_t skip_ascii_words(std::string_view text, std::size_t pos) {
    while (text.size() - pos >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, text.data() + pos, 8);
        if (chunk & 0x8080808080808080ull) break;
        pos += 8;
    }
    return pos;
}

inline bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        i = skip_ascii_words(text, i);
        if (i >= n) break;
        const auto len = utf8_sequence_at(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The code point at `pos`, moving `pos` past it; a byte that starts no well-formed sequence
// reads as U+FFFD and moves one byte.
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
    char32_t cp = 0;
    const auto len = utf8_sequence_at(text, pos, &cp);
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// Unicode scalar values in a text, counted as `next_code_point` reads them: a byte that starts
// no well-formed sequence counts as one, the U+FFFD it is shown as. Stray continuation bytes
// therefore count too, so no ill-formed text slips under a length limit.
inline std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const std::size_t ascii_end = skip_ascii_words(text, i);
        count += ascii_end - i;
        i = ascii_end;
        if (i >= n) break;
        const auto len = utf8_sequence_at(text, i);
        i += len == 0 ? 1 : len;
        ++count;
    }
    return count;
}

// Writes the UTF-8 form of a scalar value to `out` (room for 4 bytes) and returns its length.
inline std::size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

inline void append_utf8(std::string& out, char32_t cp) {
    char buffer[4];
    out.append(buffer, encode_utf8(cp, buffer));
}

// Every byte that starts no well-formed sequence becomes U+FFFD.
inline std::string to_lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto len = utf8_sequence_at(bytes, i);
        if (len == 0) {
            out.append(kReplacementCharacter);
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace wordmere::base
