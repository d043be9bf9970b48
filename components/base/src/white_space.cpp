#include "wordmere/base/white_space.hpp"

#include <unicode/uchar.h>

#include <cstddef>

#include "wordmere/base/utf8.hpp"

namespace wordmere::base {

namespace {

// Most of what is trimmed is ASCII: its bytes are told apart without decoding.
bool is_ascii_space(unsigned char byte) {
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

unsigned char byte_at(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]);
}

// The length of the White_Space character that starts at `pos`, or 0 where none does.
std::size_t space_at(std::string_view text, std::size_t pos) {
    const unsigned char lead = byte_at(text, pos);
    if (lead < 0x80) return is_ascii_space(lead) ? 1 : 0;
    char32_t cp = 0;
    const std::size_t length = utf8_sequence_at(text, pos, &cp);
    return length != 0 && is_white_space(cp) ? length : 0;
}

// The length of the White_Space character that ends at `end` (> begin), or 0 where none does.
// Its lead byte is the last byte before `end` that is no continuation byte: no well-formed
// sequence holds a lead byte after its first, so a reading from the front meets it there too.
std::size_t space_before(std::string_view text, std::size_t begin, std::size_t end) {
    const unsigned char last = byte_at(text, end - 1);
    if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (byte_at(text, start) & 0xC0) == 0x80)
        --start;
    const std::size_t length = space_at(text, start);
    return start + length == end ? length : 0;
}

}  // namespace

bool is_white_space(char32_t code_point) {
    if (code_point < 0x80) return is_ascii_space(static_cast<unsigned char>(code_point));
    return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = space_at(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = space_before(text, begin, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const std::size_t length = space_at(text, pos); length != 0) {
            pending_space = !out.empty();
            pos += length;
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        // A run of ASCII that is no space goes over in one piece; anything else one character
        // (or one ill-formed byte) at a time.
        const std::size_t start = pos;
        while (pos < text.size() && byte_at(text, pos) < 0x80 &&
               !is_ascii_space(byte_at(text, pos)))
            ++pos;
        if (pos == start) {
            const std::size_t length = utf8_sequence_at(text, pos);
            pos += length == 0 ? 1 : length;
        }
        out.append(text, start, pos - start);
    }
    return out;
}

}  // namespace wordmere::base
