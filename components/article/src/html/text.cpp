/*
 * Folds text to one lower-case, canonically decomposed spelling, so that names differing in case
 * or in how accents are encoded compare equal. ASCII text goes straight to lowering; other text is
 * decomposed, lowered one code point at a time and decomposed again.
 */
#include "html/text.hpp"

#include <cstring>
#include <mutex>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>

#include "wordmere/base/stream_safe.hpp"

namespace wordmere::article::detail {

namespace {

bool is_ascii(std::string_view text) {
    // Read as unsigned, since a plain char may be signed and would then never reach 0x80.
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
    return *instance;
}

// The text made stream-safe first, so that the work is bounded per character.
std::string normalize(const icu::Normalizer2& form, std::string_view text) {
    std::string safe(text);
    base::make_stream_safe(safe);
    text = safe;
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    form.normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                       nullptr, status);
    // The output may be incomplete after a failure, so the stream-safe input is returned in its
    // place.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

// One code point at a time, so that no context rule (final sigma) applies.
std::string lower_each(std::string_view text) {
    static UCaseMap* root = [] {
        UErrorCode status = U_ZERO_ERROR;
        return ucasemap_open("", 0, &status);
    }();
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        if (cp < 0x80) {
            out.push_back(ascii_lower(static_cast<char>(cp)));
            continue;
        }
        char buffer[32];
        UErrorCode status = U_ZERO_ERROR;
        // Passes the bytes of a single code point, so the last letter of `ΟΣ` becomes `σ` and not
        // `ς`. On failure the original bytes are kept.
        int32_t n = ucasemap_utf8ToLower(root, buffer, sizeof buffer, text.data() + start,
                                         static_cast<int32_t>(pos - start), &status);
        if (U_FAILURE(status) || n < 0 || n > static_cast<int32_t>(sizeof buffer)) {
            out.append(text.substr(start, pos - start));
        } else {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return out;
}

}  // namespace

std::string decomposed_lower(std::string_view text) {
    if (is_ascii(text)) return lower_each(text);
    // The second pass makes sure the result is decomposed whatever the lowering produced.
    return normalize(nfd(), lower_each(normalize(nfd(), text)));
}

}  // namespace wordmere::article::detail
