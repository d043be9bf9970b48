// RIPEMD-128 (Dobbertin, Bosselaers, Preneel). OpenSSL 3 does not offer it; the scrambled key
// index of version 2 files needs it.

#include <cstring>

#include "wordmere/mdx/format.hpp"

namespace wordmere::mdx {

namespace {

// Computes a 16-byte digest by padding the input to whole 64-byte blocks and folding them, in
// order, into four 32-bit state words. Each block runs through two parallel lines of 64 steps,
// which are combined with the old state at the end. These tables give the message word and the
// rotation for each step, with the p suffix marking the second line.
constexpr std::uint8_t kR[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                                 7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                                 3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                                 1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr std::uint8_t kRp[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                  6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                  15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                  8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
// The values in both rotation tables lie between 5 and 15, which keeps them inside the range rol
// accepts.
constexpr std::uint8_t kS[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                 7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                 11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                 11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t kSp[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                  9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};

// n must be from 1 to 31. With 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline std::uint32_t rol(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t f(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (round) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        default:
            return (x & z) | (y & ~z);
    }
}

constexpr std::uint32_t kK[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::uint32_t kKp[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

void compress(std::uint32_t h[4], const unsigned char* block) {
    std::uint32_t x[16];
    // Words are assembled with the lowest byte first on any host, so bytes 01 02 03 04 give
    // 0x04030201. The top byte is cast because shifting it as a signed int could reach the sign
    // bit.
    for (int i = 0; i < 16; ++i)
        x[i] = block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) |
               (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    std::uint32_t ap = h[0], bp = h[1], cp = h[2], dp = h[3];
    for (int j = 0; j < 64; ++j) {
        int round = j / 16;
        std::uint32_t t = rol(a + f(round, b, c, d) + x[kR[j]] + kK[round], kS[j]);
        a = d;
        d = c;
        c = b;
        b = t;
        // The second line goes through the round functions in reverse order, while its constants
        // are still indexed by round.
        t = rol(ap + f(3 - round, bp, cp, dp) + x[kRp[j]] + kKp[round], kSp[j]);
        ap = dp;
        dp = cp;
        cp = bp;
        bp = t;
    }
    // Each new word mixes an old state word with one word from each line. t holds the new h[0]
    // back because the old one is still needed for h[3].
    std::uint32_t t = h[1] + c + dp;
    h[1] = h[2] + d + ap;
    h[2] = h[3] + a + bp;
    h[3] = h[0] + b + cp;
    h[0] = t;
}

}  // namespace

std::array<std::uint8_t, 16> ripemd128(std::span<const std::byte> bytes) {
    std::uint32_t h[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t full = n / 64;
    for (std::size_t i = 0; i < full; ++i)
        compress(h, p + 64 * i);
    unsigned char tail[128] = {};
    std::size_t rest = n - full * 64;
    // The copy is skipped for a zero rest, since an empty span may have a null pointer.
    if (rest > 0) std::memcpy(tail, p + full * 64, rest);
    tail[rest] = 0x80;
    // Padding needs one marker byte and eight length bytes. A rest of 55 fills 64 exactly, while
    // 56 needs a second block.
    std::size_t tail_len = rest < 56 ? 64 : 128;
    std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
    // The length in bits is stored lowest byte first in the last eight bytes; the zeroed buffer
    // supplies the padding before it.
    for (int i = 0; i < 8; ++i)
        tail[tail_len - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(h, tail);
    if (tail_len == 128) compress(h, tail + 64);
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<std::uint8_t>(h[i] >> (8 * k));
    return out;
}

}  // namespace wordmere::mdx
