/*
 * Assembles integers from bytes one at a time, so neither the byte order of the host nor the
 * alignment of the pointer matters.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace wordmere::mdx::detail {

// No bounds are checked: four bytes must be readable at p. The bytes 00 00 01 02 give 258 here and
// 0x02010000 in load_le32.
inline std::uint32_t load_be32(const std::byte* p) {
    return (std::to_integer<std::uint32_t>(p[0]) << 24) |
           (std::to_integer<std::uint32_t>(p[1]) << 16) |
           (std::to_integer<std::uint32_t>(p[2]) << 8) | std::to_integer<std::uint32_t>(p[3]);
}

inline std::uint32_t load_le32(const std::byte* p) {
    return std::to_integer<std::uint32_t>(p[0]) | (std::to_integer<std::uint32_t>(p[1]) << 8) |
           (std::to_integer<std::uint32_t>(p[2]) << 16) |
           (std::to_integer<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t load_be64(const std::byte* p) {
    return (static_cast<std::uint64_t>(load_be32(p)) << 32) | load_be32(p + 4);
}

inline std::uint16_t load_be16(const std::byte* p) {
    return static_cast<std::uint16_t>((std::to_integer<unsigned>(p[0]) << 8) |
                                      std::to_integer<unsigned>(p[1]));
}

}  // namespace wordmere::mdx::detail
