#pragma once

// What the benchmarks of hostile DSL cards build their cards with: the size factor every shape
// is scaled by (WORDMERE_BENCH_SCALE, 1 unless set) and a piece of text repeated.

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

}  // namespace wordmere::bench
