#include "fresh_ids.hpp"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wordmere/base/random.hpp"

namespace wordmere::storage::detail {

namespace {

// A UUID's 16 bytes as two numbers, the first eight bytes (big-endian) in `high`: their order is
// the order of the UUIDs' texts, and they sort faster than the texts or the bytes would.
struct UuidValue {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    auto operator<=>(const UuidValue&) const = default;
};

// `count` random version 4 UUIDs. The random source is read 4,096 bytes at a time, so that a
// million ids do not take a million system calls.
Result<std::vector<UuidValue>> random_uuids(std::size_t count) {
    std::vector<UuidValue> out(count);
    std::array<std::byte, 4096> buffer;
    std::size_t used = buffer.size();
    for (auto& id : out) {
        if (used == buffer.size()) {
            if (auto r = base::random_bytes(buffer); !r) {
                return std::unexpected(AppError::from_io_error(r.error()));
            }
            used = 0;
        }
        const std::span<std::byte, 16> b(buffer.data() + used, 16);
        used += 16;
        base::mark_uuid_v4(b);
        for (int i = 0; i < 8; ++i) {
            id.high = (id.high << 8) | std::to_integer<std::uint64_t>(b[i]);
            id.low = (id.low << 8) | std::to_integer<std::uint64_t>(b[8 + i]);
        }
    }
    return out;
}

void write_uuid(const UuidValue& id, char* out36) {
    std::array<std::byte, 16> b;
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<std::byte>(id.high >> (56 - 8 * i));
        b[8 + i] = static_cast<std::byte>(id.low >> (56 - 8 * i));
    }
    base::write_uuid_text(b, out36);
}

}  // namespace

Result<void> assign_fresh_ids(std::vector<std::array<char, 36>>& ids,
                              const std::vector<bool>& kept) {
    std::size_t fresh_count = 0;
    for (const bool k : kept)
        fresh_count += k ? 0 : 1;
    auto fresh = random_uuids(fresh_count);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    std::sort(fresh->begin(), fresh->end());
    std::size_t next = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!kept[i]) write_uuid((*fresh)[next++], ids[i].data());
    }
    return {};
}

}  // namespace wordmere::storage::detail
