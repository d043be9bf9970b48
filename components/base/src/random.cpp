/*
 * Fills buffers with random bytes and builds version 4 UUIDs from them. The kernel is asked first,
 * and OpenSSL supplies whatever part is still missing. A UUID takes sixteen random bytes, has its
 * version and variant bits set over them, and is then written as lowercase text.
 */
#include "wordmere/base/random.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "wordmere/base/error.hpp"
#include "wordmere/base/hex.hpp"

namespace wordmere::base {

std::expected<void, std::error_code> random_bytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            // getrandom may give fewer bytes than asked for, so the next call continues behind
            // them.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // No getrandom (old kernel, seccomp filter): the crypto library seeds itself from other
    // sources.
    while (done < out.size()) {
        // RAND_bytes takes its count as an int, so a larger request goes in parts.
        const std::size_t part = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done),
                       static_cast<int>(part)) != 1) {
            // The buffer may be partly filled by now; its content is not to be used after an
            // error.
            return std::unexpected(make_error_code(Errc::random_unavailable));
        }
        done += part;
    }
    return {};
}

void mark_uuid_v4(std::span<std::byte, 16> bytes) {
    // Six bits are overwritten and 122 stay random: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte
    // 8 becomes 0xBF.
    bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
    bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
}

// Writes exactly 36 characters and no terminating zero, so `out` must have room for 36.
void write_uuid_text(std::span<const std::byte, 16> bytes, char* out) {
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        const auto b = std::to_integer<unsigned>(bytes[i]);
        *out++ = hex_digit(b >> 4);
        *out++ = hex_digit(b);
    }
}

std::expected<std::string, std::error_code> new_uuid_v4() {
    std::array<std::byte, 16> raw;
    if (auto ok = random_bytes(raw); !ok) return std::unexpected(ok.error());
    mark_uuid_v4(raw);
    std::string out(36, '\0');
    write_uuid_text(raw, out.data());
    return out;
}

bool is_uuid_v4_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!is_lower_hex(std::string_view(&c, 1))) {
            return false;
        }
    }
    // Index 14 is the first digit of byte 6 (12 digits and 2 dashes before it) and index 19 that
    // of byte 8, where the variant bits 10 leave only 8, 9, a or b.
    return text[14] == '4' &&
           (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace wordmere::base
