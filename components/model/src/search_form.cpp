/*
 * Produces the comparison form of a text and removes converter credit lines from descriptions. For
 * the search form, split_and_join first settles the white space and replaces ill-formed bytes, and
 * an all-ASCII result then needs only letter lowering. Other text goes through NFC, lowercasing
 * and NFC again, in that order. Credit removal scans the lines once to find a match and builds a
 * new text only if there is one.
 */
#include "wordmere/model/search_form.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

#include "wordmere/base/stream_safe.hpp"
#include "wordmere/base/white_space.hpp"

namespace wordmere::model {

namespace {

// ICU owns the instance, so callers must not delete it. It is fetched once; if that fails the
// pointer stays null and to_nfc leaves its text unchanged.
const icu::Normalizer2* nfc() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

void append_utf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);  // c is a valid code point: buf always has room
    out.append(buf, static_cast<std::size_t>(n));
}

// Steps 1 and 2: words split at White_Space, joined by one space. Returns whether the text is
// all ASCII, so the caller may skip the Unicode steps.
bool split_and_join(std::string_view text, std::string& out) {
    bool ascii = true;
    // A space is only noted here and written before the next word, so leading and trailing runs
    // vanish: "  a \t b " gives "a b".
    bool pending_space = false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            if (is_ascii_space(b)) {
                pending_space = !out.empty();
                continue;
            }
            if (pending_space) out.push_back(' ');
            pending_space = false;
            out.push_back(static_cast<char>(b));
            continue;
        }
        ascii = false;
        const std::int64_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the character, or past the ill-formed bytes with c negative, so the
        // loop advances on bad input too. Non-ASCII spaces such as U+00A0 are found here, and they
        // still make the result false.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && base::is_white_space(static_cast<char32_t>(c))) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        if (c < 0) {
            append_utf8(out, 0xFFFD);
        } else {
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return ascii;
}

// NFC of a text made stream-safe first, so that its work is bounded per character however the
// text's combining marks are ordered.
void to_nfc(std::string& text) {
    const auto* n = nfc();
    if (n == nullptr) return;
    base::make_stream_safe(text);
    UErrorCode status = U_ZERO_ERROR;
    // Text that is already NFC skips the second buffer. On an ICU error the text stays as it is,
    // since the swap below happens only on success.
    if (n->isNormalizedUTF8(text, status) || U_FAILURE(status)) return;
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    status = U_ZERO_ERROR;
    n->normalizeUTF8(0, text, sink, nullptr, status);
    if (U_SUCCESS(status)) text.swap(out);
}

// The full lowercase mapping of one code point with no context: the simple mapping, except
// where the unconditional special casing gives more than one code point.
void append_lower(std::string& out, UChar32 c) {
    if (c == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE: i + COMBINING DOT ABOVE
        out.append("i\xCC\x87");
        return;
    }
    // u_tolower maps one code point to one code point, which is why U+0130 has to be handled
    // above.
    append_utf8(out, u_tolower(c));
}

}  // namespace

std::string normalize_search_form(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    if (split_and_join(text, joined)) {
        // NFC never changes ASCII, so lowering A to Z completes the form: "Cat Food" becomes "cat
        // food".
        for (auto& ch : joined) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return joined;
    }
    to_nfc(joined);
    std::string lower;
    lower.reserve(joined.size() + 8);
    const auto* s = reinterpret_cast<const std::uint8_t*>(joined.data());
    const auto length = static_cast<std::int64_t>(joined.size());
    for (std::int64_t i = 0; i < length;) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            lower.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a')
                                                 : static_cast<char>(b));
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        append_lower(lower, c < 0 ? 0xFFFD : c);
    }
    // Lowercasing can undo NFC: J followed by U+030C has no composed capital, but its lowercase
    // pair composes to U+01F0.
    to_nfc(lower);
    return lower;
}

const ConverterCredit& default_converter_credit() {
    // The views point at string literals, so they stay valid for the whole run. The last literal
    // holds a single backslash before the colon.
    static const ConverterCredit credit{
        "Converted with LexiForge",
        "Конвертировано с помощью LexiForge",
        "https://lexiforge.example.org/converter",
        "https\\://lexiforge.example.org/converter",
    };
    return credit;
}

namespace {

bool is_credit_line(std::string_view line, const ConverterCredit& credit) {
    static constexpr std::string_view separator = " \xE2\x80\x94 ";  // space, EM DASH, space
    // White space around the line is ignored, but the phrase and the address must match exactly,
    // so a line with more text after the address is kept. Either phrase may go with either form of
    // the address.
    const auto trimmed = base::trim_white_space(line);
    const auto at = trimmed.find(separator);
    if (at == std::string_view::npos) return false;
    const auto phrase = trimmed.substr(0, at);
    const auto address = trimmed.substr(at + separator.size());
    return (phrase == credit.english_phrase || phrase == credit.russian_phrase) &&
           (address == credit.address || address == credit.escaped_address);
}

}  // namespace

std::string strip_converter_credit(std::string_view description, const ConverterCredit& credit) {
    // Both views point into description: content is what gets compared, with_end is what gets
    // copied. For "A\r\nB" the first line has content "A" and with_end "A\r\n", and the next
    // starts at position 3.
    struct Line {
        std::string_view content;
        std::string_view with_end;
    };
    std::vector<Line> lines;
    bool any = false;
    for (std::size_t pos = 0; pos < description.size();) {
        const auto lf = description.find('\n', pos);
        const auto stop = lf == std::string_view::npos ? description.size() : lf + 1;
        auto content = description.substr(pos, (lf == std::string_view::npos ? stop : lf) - pos);
        if (lf != std::string_view::npos && content.ends_with('\r')) content.remove_suffix(1);
        lines.push_back({content, description.substr(pos, stop - pos)});
        any = any || is_credit_line(content, credit);
        pos = stop;
    }
    // Without a match, even trailing line ends are kept.
    if (!any) return std::string(description);
    std::string out;
    out.reserve(description.size());
    for (const auto& line : lines) {
        if (!is_credit_line(line.content, credit)) out.append(line.with_end);
    }
    // Removing a last credit line exposes the blank lines before it: "Text\n\n" is cut to "Text".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace wordmere::model
