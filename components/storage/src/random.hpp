#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace wordmere::storage::detail {

// Fills the span from the kernel's random source; aborts only if the kernel refuses outright,
// which a supported Linux never does.
void random_bytes(std::span<std::uint8_t> out);

// A UUID's 16 bytes as two numbers, the first eight bytes (big-endian) in `high`: their order is
// the order of the UUIDs' texts, so ids can be sorted before they are formatted.
struct UuidValue {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    auto operator<=>(const UuidValue&) const = default;
};

// Lowercase and hyphenated, 36 characters.
void format_uuid(const UuidValue& id, char* out36);

// Random version 4 UUIDs. Buffers the random source so that a writer making a million ids does
// not make a million system calls.
class UuidGenerator {
  public:
    UuidValue next_value();

  private:
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t used_ = buffer_.size();
};

std::string random_uuid();

}  // namespace wordmere::storage::detail
