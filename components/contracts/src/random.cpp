/*
 * Fills buffers with random bytes from the operating system, with OpenSSL as the fallback, and
 * makes version 4 UUIDs from them. is_uuid_v4_text accepts the lowercase, hyphenated form that
 * new_uuid_v4 writes.
 */
#include "wordmere/contracts/random.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace wordmere::contracts {

model::Result<void> random_bytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked for, so done counts what has arrived and
        // the next call asks for the rest.
        const auto n = getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // An interrupting signal is no failure. Other errors leave the loop with done intact, so
        // OpenSSL fills just the remaining bytes.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (done == out.size()) return {};
    // No getrandom (old kernel, seccomp filter): OpenSSL seeds itself from other sources.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done),
                   static_cast<int>(out.size() - done)) == 1) {
        return {};
    }
    return model::fail("internal_error", "Фоновая операция завершилась с ошибкой");
}

model::Result<std::string> new_uuid_v4() {
    std::byte raw[16];
    if (auto ok = random_bytes(raw); !ok) return std::unexpected(ok.error());
    // The top four bits of byte 6 carry the version and the top two of byte 8 the variant: 0xE7
    // becomes 0x47 and 0xFF becomes 0xBF.
    raw[6] = (raw[6] & std::byte{0x0F}) | std::byte{0x40};
    raw[8] = (raw[8] & std::byte{0x3F}) | std::byte{0x80};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        const auto b = std::to_integer<unsigned>(raw[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool is_uuid_v4_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 is the first digit of byte 6 and index 19 that of byte 8, whose leading bits 10
    // allow 8, 9, a or b.
    return text[14] == '4' &&
           (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace wordmere::contracts
