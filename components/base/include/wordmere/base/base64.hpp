#pragma once

// Base64 as every key, signature, native path and dictionary payload of the system carries it:
// RFC 4648 section 4, the standard alphabet with "=" padding, read in its canonical form only so
// that every byte string has exactly one accepted text.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wordmere::base {

// 4 * ceil(n / 3) characters.
std::string base64_encode(std::span<const std::byte> bytes);
std::string base64_encode(std::string_view bytes);

// Decodes canonical padded standard base64 only: a length that is a multiple of four, nothing
// but the 64 alphabet characters, exactly the padding the length needs and only at the end, and
// zero bits left over in the last data character. Anything else (white space, URL-safe
// characters, missing or extra padding, stray bits) gives nothing. "" decodes to no bytes.
std::optional<std::vector<std::byte>> base64_decode(std::string_view text);
// The same, into a byte string.
std::optional<std::string> base64_decode_to_string(std::string_view text);
// The same without allocating: writes the first out.size() decoded bytes to `out` and returns
// the whole decoded length, which may be larger than out.size().
std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<std::byte> out);

}  // namespace wordmere::base
