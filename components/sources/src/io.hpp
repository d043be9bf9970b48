#pragma once

// The descriptor-level steps every staging copy shares: exclusive creation, reads and writes
// that retry an interrupted call, and the flush to stable storage.

#include <cstddef>
#include <filesystem>
#include <span>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::sources::detail {

// A new file for writing, failing if any entry (a link included) has the name.
model::Result<base::UniqueFd> create_new_file(const std::filesystem::path& path);
// Opens a file of the user's for reading, without following a final link, and checks after the
// open that it is a regular file (a folder gives EISDIR's failure, anything else
// "invalid_source").
model::Result<base::UniqueFd> open_regular_file(const std::filesystem::path& path);
model::Result<std::size_t> read_some(int fd, std::span<std::byte> buffer);
model::Result<void> write_all(int fd, std::span<const std::byte> bytes);
model::Result<void> flush_file(int fd);

}  // namespace wordmere::sources::detail
