#pragma once

// Text rules the commands share: file names from titles, cutting at characters, and texts that
// become paths.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/model/error.hpp"

namespace wordmere::records {

// Every character below U+0020, U+007F to U+009F, and " * / : < > ? \ | becomes "_"; nothing is
// trimmed or cut, so the result has as many characters as the text. Bytes that are not valid
// UTF-8 count as one character each and become U+FFFD, so the result is always valid UTF-8.
std::string sanitize_file_name(std::string_view text);

// The first `limit` characters (Unicode scalar values) of `text`, never splitting one.
std::string truncate_to_chars(std::string_view text, std::size_t limit);

// A text that becomes a file-system path: refused when it holds a NUL, which the system calls
// would silently cut at.
bool text_can_be_path(std::string_view text);

// The texts the page or a panel sent as paths, in order. A text holding NUL fails the whole list
// with "invalid_source".
model::Result<std::vector<std::filesystem::path>> strings_into_paths(
    std::vector<std::string> texts);

// The texts equal, byte for byte, to one of `allowed`, in their order, duplicates kept.
std::vector<std::string> known_strings_retain(std::vector<std::string> texts,
                                              const std::vector<std::string>& allowed);

// Drops the sort keys of a list already sorted by them.
template <typename Key, typename Item>
std::vector<Item> mdx_staged_files_collect(std::vector<std::pair<Key, Item>> keyed) {
    std::vector<Item> out;
    out.reserve(keyed.size());
    for (auto& [key, item] : keyed)
        out.push_back(std::move(item));
    return out;
}

// The records whose `module_id` equals `module_id` byte for byte.
template <typename Record>
std::vector<Record> module_entries_collect(std::vector<Record> records,
                                           std::string_view module_id) {
    std::vector<Record> out;
    for (auto& r : records) {
        if (r.module_id == module_id) out.push_back(std::move(r));
    }
    return out;
}

// Whether `path` lies inside `root` (or is `root`), compared by whole components after lexical
// normalisation, so that ".../staging2/x" is not inside ".../staging". Both must be absolute.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// `path` moved from under `old_root` to the same place under `new_root`, or nothing when it does
// not lie inside `old_root` (by whole components, as `path_is_within`).
std::optional<std::filesystem::path> rebase_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& old_root,
                                                 const std::filesystem::path& new_root);

}  // namespace wordmere::records
