/*
 * Gates words for typo matching and gives two ways to compare them. Words one edit apart
 * (insertion, deletion, substitution or neighbour swap) share at least one deletion signature. The
 * reverse fails, as abc and bcd share bc, so osa_distance counts the real edits.
 */
#include <algorithm>
#include <vector>

#include "common/text.hpp"
#include "wordmere/search/typo.hpp"

namespace wordmere::search {

bool follows_letter_rule(std::string_view text) {
    // Bytes of multi-byte characters fail here and go on to the decoding loop, which refuses Latin
    // letters, so mixed scripts are refused. Empty text passes.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return true;
    }
    for (const char32_t cp : detail::decode_utf8(text)) {
        if (!((cp >= 0x0430 && cp <= 0x044F) || cp == 0x0451)) return false;
    }
    return true;
}

// One character wider than the query bounds at each end, so a form one letter shorter or longer
// than an eligible query still qualifies.
bool typo_form_eligible(std::string_view form) {
    const auto n = detail::scalar_count(form);
    return n >= 3 && n <= 33 && follows_letter_rule(form);
}

bool typo_query_eligible(std::string_view query) {
    const auto n = detail::scalar_count(query);
    return n >= 4 && n <= 32 && follows_letter_rule(query);
}

std::vector<std::string> typo_signatures(std::string_view word) {
    std::vector<std::string> out;
    out.emplace_back(word);
    std::string_view previous;
    std::size_t i = 0;
    while (i < word.size()) {
        std::size_t len = 1;
        while (i + len < word.size() && detail::is_continuation(word[i + len]))
            ++len;
        const std::string_view current = word.substr(i, len);
        // Dropping either letter of a double gives the same string, so a run yields one signature:
        // hello gives hello, ello, hllo, helo, hell.
        if (current != previous) {
            std::string s;
            s.reserve(word.size() - len);
            s.append(word.substr(0, i));
            s.append(word.substr(i + len));
            out.push_back(std::move(s));
        }
        previous = current;
        i += len;
    }
    return out;
}

std::size_t osa_distance(std::string_view a_text, std::string_view b_text) {
    const auto a = detail::decode_utf8(a_text);
    const auto b = detail::decode_utf8(b_text);
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // Three rows of the table: two back for transpositions, one back, and the current one.
    std::vector<std::size_t> two(m + 1), one(m + 1), cur(m + 1);
    for (std::size_t j = 0; j <= m; ++j)
        one[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t best = std::min({one[j] + 1, cur[j - 1] + 1, one[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                best = std::min(best, two[j - 2] + 1);
            }
            cur[j] = best;
        }
        // The finished row must end up in `one`, which is also what the return reads; the oldest
        // row becomes the next scratch row.
        std::swap(two, one);
        std::swap(one, cur);
    }
    return one[m];
}

std::size_t common_prefix_length(std::string_view a_text, std::string_view b_text) {
    const auto a = detail::decode_utf8(a_text);
    const auto b = detail::decode_utf8(b_text);
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

}  // namespace wordmere::search
