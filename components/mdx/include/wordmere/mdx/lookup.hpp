#pragma once

// The key locator (every key's normalised form, sorted) and lookups by key.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/mdx/records.hpp"

namespace wordmere::mdx {

struct KeyLocator {
    std::string text;                        // normalised forms in ordinal order
    std::vector<std::uint32_t> bounds;       // entry_count + 1 offsets into `text`
    std::vector<std::uint32_t> order;        // ordinals sorted by (normalised form, ordinal)
    std::vector<std::uint32_t> raw_digests;  // FNV-1a of each key as decoded
    // Bit n: key n is its own normalised form, so an exact match needs no key block.
    std::vector<std::uint64_t> normal_rows;
    MemoryReservation reservation;

    // The normalised form of row n; the empty text for a row that does not make sense.
    std::string_view row(std::uint64_t n) const;
    bool is_normal_row(std::uint64_t n) const {
        return n / 64 < normal_rows.size() && ((normal_rows[n / 64] >> (n % 64)) & 1) != 0;
    }
};

using KeyLocatorRef = std::shared_ptr<const KeyLocator>;

std::uint32_t fnv1a32(std::string_view bytes);

MdictResult<KeyLocatorRef> ensure_key_locator(MdictFile& file);

// Raw-exact ordinals (ascending), or a range of `order` positions of normalised matches.
struct KeyMatches {
    std::vector<std::uint32_t> raw_exact;
    KeyLocatorRef locator;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    bool is_raw_exact() const { return !raw_exact.empty(); }
    // Every matching ordinal, lowest first.
    std::vector<std::uint64_t> ordinals() const;
    std::uint64_t first_ordinal() const;
};

MdictResult<std::optional<KeyMatches>> lookup_key_matches(MdictFile& file, std::string_view query);
MdictResult<std::optional<MdxRecord>> lookup_first_record(MdictFile& file, std::string_view query);

}  // namespace wordmere::mdx
