#pragma once

// Whether the ZIP library lists the directory our own reading found. Our reader runs the checks
// (local headers, overlap, sizes, names); the library then expands the entries. Both must speak
// of the same entries, or the checks hold for one directory and the expansion reads another: so
// each entry's stored name, sizes, CRC-32, method and encryption, as the library lists them,
// must be ours, in the same order and number. The library does not give an entry's offset; the
// end record both take is held to be the only one by `check_single_end`.

#include <zip.h>

#include <cstdint>
#include <vector>

#include "wordmere/modules/zip_directory.hpp"

namespace wordmere::modules {

// The library's entry `index` is `entry`.
bool library_lists_entry(zip_t* zip, std::uint64_t index, const ZipDirectoryEntry& entry);

// The library lists exactly `entries` (of `ZipDirectoryEntry` or a type derived from it).
template <typename Entry>
bool library_lists_directory(zip_t* zip, const std::vector<Entry>& entries) {
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != entries.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!library_lists_entry(zip, i, entries[i])) return false;
    }
    return true;
}

}  // namespace wordmere::modules
