#pragma once

// What the benchmarks of hostile DSL cards build their cards with: the size factor every shape
// is scaled by (WORDMERE_BENCH_SCALE, 1 unless set), a piece of text repeated, and runs of
// combining marks out of canonical order beside the same bytes in that order.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace wordmere::bench {

inline std::size_t shape_scale() {
    if (const char* v = std::getenv("WORDMERE_BENCH_SCALE")) return std::stoul(v);
    return 1;
}

inline std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out.append(piece);
    return out;
}

// "a" and `pairs` times U+0301 (combining class 230) U+0316 (220): every pair out of canonical
// order, so that a normaliser reorders the whole run.
inline std::string marks_out_of_order(std::size_t pairs) {
    return "a" + repeat("\xCC\x81\xCC\x96", pairs);
}

// The same bytes in canonical order: every U+0316, then every U+0301.
inline std::string marks_in_order(std::size_t pairs) {
    return "a" + repeat("\xCC\x96", pairs) + repeat("\xCC\x81", pairs);
}

}  // namespace wordmere::bench
