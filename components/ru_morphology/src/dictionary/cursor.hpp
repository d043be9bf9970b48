/*
 * Walks a section front to back, with the bounds check kept apart from the reads so that one check
 * can cover several of them.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>

#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology::detail {

// Reads little-endian numbers from a section, failing with `truncated` at the position where the
// bytes run out.
class ByteCursor {
  public:
    explicit ByteCursor(Bytes data) : data_(data) {}

    std::size_t position() const { return pos_; }
    // Can't wrap around as long as reads stay within what `need` confirmed, since pos_ then never
    // passes the end.
    std::size_t left() const { return data_.size() - pos_; }

    std::expected<void, DataError> need(std::size_t bytes) const {
        if (left() < bytes) return std::unexpected(data_error::Truncated{pos_, bytes, left()});
        return {};
    }
    // Callers check `need` first.
    std::uint16_t u16() {
        const auto* p = data_.data() + pos_;
        pos_ += 2;
        return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                          (std::to_integer<unsigned>(p[1]) << 8));
    }
    std::uint32_t u32() {
        const auto* p = data_.data() + pos_;
        pos_ += 4;
        // The bytes are widened to 32 unsigned bits before shifting, so a top byte of 0x80 doesn't
        // land in a sign bit. Bytes 1, 2, 0, 0 give 513.
        return std::to_integer<std::uint32_t>(p[0]) | (std::to_integer<std::uint32_t>(p[1]) << 8) |
               (std::to_integer<std::uint32_t>(p[2]) << 16) |
               (std::to_integer<std::uint32_t>(p[3]) << 24);
    }
    // The result is a view into the section's memory, not a copy.
    Bytes take(std::size_t bytes) {
        const auto out = data_.subspan(pos_, bytes);
        pos_ += bytes;
        return out;
    }

  private:
    Bytes data_;
    std::size_t pos_ = 0;
};

}  // namespace wordmere::ru_morphology::detail
