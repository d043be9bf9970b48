/*
 * Makes version 4 UUIDs from kernel random bytes, either directly as text or as number pairs cut
 * from a refilled buffer and formatted later; both paths share the bit marking and the hex layout.
 */
#include "random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace wordmere::storage::detail {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than asked, so each pass requests only the rest.
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no random source at all: nothing safe is left to do
        }
        done += static_cast<std::size_t>(n);
    }
}

namespace {

// Sets the version (4) and variant (RFC 4122) bits of 16 random bytes.
void mark_version_4(std::uint8_t* b) {
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

void format_bytes(const std::uint8_t* b, char* out) {
    static constexpr char hex[] = "0123456789abcdef";
    int o = 0;
    for (int i = 0; i < 16; ++i) {
        // Gives groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens fill 36 characters, with no
        // terminating null written.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = hex[b[i] >> 4];
        out[o++] = hex[b[i] & 0x0F];
    }
}

}  // namespace

void format_uuid(const UuidValue& id, char* out) {
    std::uint8_t b[16];
    for (int i = 0; i < 8; ++i) {
        // Highest byte first, undoing the packing in next_value: i = 0 shifts by 56, i = 7 by 0.
        b[i] = static_cast<std::uint8_t>(id.high >> (56 - 8 * i));
        b[8 + i] = static_cast<std::uint8_t>(id.low >> (56 - 8 * i));
    }
    format_bytes(b, out);
}

UuidValue UuidGenerator::next_value() {
    // True on the first call too, as used_ starts at the buffer's size; one fill serves 4096 / 16
    // = 256 ids.
    if (used_ + 16 > buffer_.size()) {
        random_bytes(buffer_);
        used_ = 0;
    }
    std::uint8_t* b = buffer_.data() + used_;
    used_ += 16;
    mark_version_4(b);
    UuidValue id;
    for (int i = 0; i < 8; ++i) {
        id.high = (id.high << 8) | b[i];
        id.low = (id.low << 8) | b[8 + i];
    }
    return id;
}

std::string random_uuid() {
    std::uint8_t b[16];
    random_bytes(b);
    mark_version_4(b);
    std::string s(36, '\0');
    format_bytes(b, s.data());
    return s;
}

}  // namespace wordmere::storage::detail
