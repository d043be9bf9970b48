/*
 * Walks a byte span front to back with bounds checks: number goes through take, which alone moves
 * the position, and then loads the field as big-endian.
 */
#pragma once

#include <span>
#include <string_view>

#include "endian.hpp"
#include "wordmere/mdx/error.hpp"

namespace wordmere::mdx::detail {

// Reads fields one after another; a missing field is Truncated on its own label.
class Cursor {
  public:
    explicit Cursor(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::uint64_t position() const { return pos_; }
    std::uint64_t left() const { return bytes_.size() - pos_; }

    // A failed take leaves the position where it was, so pos_ stays at or below the size and
    // left() cannot wrap. With 10 bytes and pos_ at 8, taking 4 gives Truncated with 4 needed and
    // 2 available.
    MdictResult<std::span<const std::byte>> take(std::uint64_t n, std::string_view label) {
        std::uint64_t end = 0;
        if (__builtin_add_overflow(pos_, n, &end))
            return fail(MdictError::invalid("cursor offset overflow"));
        if (end > bytes_.size()) return fail(MdictError::truncated(label, n, left()));
        auto out = bytes_.subspan(pos_, n);
        pos_ = end;
        return out;
    }

    // The width must be 1, 2, 4 or 8, because the default branch loads eight bytes.
    MdictResult<std::uint64_t> number(int width, std::string_view label) {
        auto field = take(width, label);
        if (!field) return fail(field.error());
        const std::byte* p = field->data();
        switch (width) {
            case 1:
                return std::to_integer<std::uint64_t>(p[0]);
            case 2:
                return load_be16(p);
            case 4:
                return load_be32(p);
            default:
                return load_be64(p);
        }
    }

  private:
    std::span<const std::byte> bytes_;
    std::uint64_t pos_ = 0;
};

}  // namespace wordmere::mdx::detail
