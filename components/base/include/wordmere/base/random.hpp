#pragma once

// Random bytes and random (version 4) UUIDs. When no random source gives bytes the caller gets
// base::Errc::random_unavailable and chooses its own code: nothing here aborts.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace wordmere::base {

// Fills `out` from the kernel's random source (getrandom), falling back to the crypto library's
// generator for what the kernel did not give.
std::expected<void, std::error_code> random_bytes(std::span<std::byte> out);

// Sets the version (4) and variant (RFC 4122) bits of a UUID's 16 random bytes.
void mark_uuid_v4(std::span<std::byte, 16> bytes);
// A UUID's 16 bytes in lowercase hyphenated form, 36 characters (8-4-4-4-12), written to `out`.
void write_uuid_text(std::span<const std::byte, 16> bytes, char* out36);

// A fresh random version 4 UUID as text.
std::expected<std::string, std::error_code> new_uuid_v4();

// Lowercase hyphenated text with the version 4 and RFC 4122 variant digits.
bool is_uuid_v4_text(std::string_view text);

}  // namespace wordmere::base
