#pragma once

// UTF-8 helpers shared inside the reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unicode/uchar.h>

namespace wordmere::mdx::detail {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool utf8_valid(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            __builtin_memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 2 >= n) return false;
            unsigned char c1 = p[i + 1];
            if ((c1 & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
            if (c == 0xE0 && c1 < 0xA0) return false;
            if (c == 0xED && c1 > 0x9F) return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 3 >= n) return false;
            unsigned char c1 = p[i + 1];
            if ((c1 & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80)
                return false;
            if (c == 0xF0 && c1 < 0x90) return false;
            if (c == 0xF4 && c1 > 0x8F) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Writes one scalar value; returns the bytes written (1 to 4).
inline std::size_t utf8_encode(std::uint32_t cp, char* out) {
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

// Decodes the character at `i` of valid UTF-8 text and advances `i`.
inline std::uint32_t utf8_next(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::uint32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < len && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// The character ending just before `end` of valid UTF-8 text, and where it starts.
inline std::uint32_t utf8_prev(std::string_view s, std::size_t end, std::size_t& start) {
    start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    std::size_t i = start;
    return utf8_next(s, i);
}

// Removes Unicode White_Space at both ends of valid UTF-8 text. Invalid text is trimmed of ASCII
// white space only.
inline std::string_view trim_white_space(std::string_view s) {
    bool valid = utf8_valid(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t i = b;
        std::uint32_t cp = valid ? utf8_next(s, i) : static_cast<unsigned char>(s[i++]);
        if (!(valid ? u_isUWhiteSpace(cp) : (cp == ' ' || (cp >= 9 && cp <= 13)))) break;
        b = i;
    }
    std::size_t e = s.size();
    while (e > b) {
        std::size_t start = e - 1;
        std::uint32_t cp = valid ? utf8_prev(s, e, start) : static_cast<unsigned char>(s[start]);
        if (!(valid ? u_isUWhiteSpace(cp) : (cp == ' ' || (cp >= 9 && cp <= 13)))) break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace wordmere::mdx::detail
