/*
 * Inserts a joiner into UTF-8 text wherever more than 30 non-starters, characters with a nonzero
 * combining class, would stand in a row once decomposed by NFKD. One pass carries the length of
 * the current run from character to character. The text is rebuilt only if a joiner is needed;
 * otherwise it stays as it was and the result is false, as it is when ICU gives no normalizer.
 */
#include "wordmere/base/stream_safe.hpp"

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace wordmere::base {

namespace {

constexpr std::size_t kMaxNonStarters = 30;
constexpr std::string_view kJoiner = "\xCD\x8F";  // U+034F COMBINING GRAPHEME JOINER

const icu::Normalizer2* nfkd() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

// The non-starters at the start and at the end of a character's compatibility decomposition,
// and whether it is made of nothing else.
struct NonStarters {
    std::size_t leading = 0;
    std::size_t trailing = 0;
    bool only = false;
};

NonStarters non_starters(const icu::Normalizer2& n, UChar32 c) {
    // An inert character has class 0 and no decomposition, so it counts nothing and ends a run.
    if (n.isInert(c)) return {};
    icu::UnicodeString decomposition;
    // Without a decomposition the character stands for itself and is either one non-starter or
    // none.
    if (!n.getDecomposition(c, decomposition)) {
        const bool non_starter = n.getCombiningClass(c) != 0;
        return {non_starter, non_starter, non_starter};
    }
    NonStarters out;
    bool starter_seen = false;
    for (std::int32_t i = 0; i < decomposition.length();) {
        const UChar32 d = decomposition.char32At(i);
        i += U16_LENGTH(d);
        if (n.getCombiningClass(d) == 0) {
            starter_seen = true;
            // Only what follows the last starter can run on into the next character: U+00E9
            // becomes "e" and U+0301, so leading is 0 and trailing 1.
            out.trailing = 0;
            continue;
        }
        if (!starter_seen) ++out.leading;
        ++out.trailing;
    }
    out.only = !starter_seen;
    return out;
}

}  // namespace

bool make_stream_safe(std::string& text) {
    const icu::Normalizer2* n = nfkd();
    if (n == nullptr) return false;
    std::string out;
    std::size_t copied = 0;  // the text before this is in `out`, once a joiner went in
    std::size_t run = 0;     // non-starters in a row before the current character
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            ++i;
            run = 0;
            continue;
        }
        const std::int64_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // An ill-formed byte ends the run and stays in the text.
        if (c < 0) {
            run = 0;
            continue;
        }
        const NonStarters counts = non_starters(*n, c);
        // With 31 marks after a letter, run is 30 at the last one, 30 + 1 exceeds the limit, and
        // the joiner goes in before it.
        if (run + counts.leading > kMaxNonStarters) {
            const auto at = static_cast<std::size_t>(start);
            if (out.empty()) out.reserve(text.size() + text.size() / 16 + kJoiner.size());
            out.append(text, copied, at - copied);
            out.append(kJoiner);
            copied = at;
            // The joiner has class 0, so counting starts again with this character.
            run = 0;
        }
        // A character made only of non-starters lengthens the run; one with a starter replaces it
        // by its own tail.
        run = counts.only ? run + counts.leading : counts.trailing;
    }
    if (out.empty()) return false;
    out.append(text, copied, std::string::npos);
    text.swap(out);
    return true;
}

}  // namespace wordmere::base
