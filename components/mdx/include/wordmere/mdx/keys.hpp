#pragma once

// Key normalisation, the key and record block loaders with their one-slot caches, and finding the
// block of a key ordinal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/mdx/file.hpp"

namespace wordmere::mdx {

struct KeyNormalization {
    MdictKind kind = MdictKind::Mdx;
    bool key_case_sensitive = false;
    bool strip_key = false;

    static KeyNormalization of(const MdictFile& file) {
        return {file.kind, file.key_case_sensitive, file.strip_key};
    }
};

MdictResult<std::uint64_t> normalized_key_length(const KeyNormalization& flags,
                                                 std::string_view key);
MdictResult<std::string> normalize_key(const KeyNormalization& flags, std::string_view key);
// Appends the normalised form of `key` to `out`.
MdictStatus append_normalized_key(const KeyNormalization& flags, std::string_view key,
                                  std::string& out);

using KeyBlockRef = std::shared_ptr<const KeyBlock>;
using RecordBlockRef = std::shared_ptr<const RecordBlock>;

MdictResult<KeyBlockRef> load_key_block(MdictFile& file, std::uint64_t index);
// Decodes a key block without touching the cache.
MdictResult<KeyBlockRef> decode_key_block(MdictFile& file, std::uint64_t index);
MdictResult<bool> normalized_keys_equal(MdictFile& file, std::string_view a, std::string_view b);

struct KeyEntryLocation {
    KeyBlockRef block;
    std::uint64_t block_index = 0;
    std::uint64_t entry_index = 0;
};

// Nothing when `ordinal` is at or beyond the file's entry count.
MdictResult<std::optional<KeyEntryLocation>> find_key_entry(MdictFile& file, std::uint64_t ordinal);

MdictResult<RecordBlockRef> load_record_block(MdictFile& file, std::uint64_t index);

}  // namespace wordmere::mdx
