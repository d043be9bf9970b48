#pragma once

// Storage's file reading and writing on descriptors: a regular file opened without a race between
// check and open, folder syncs, and reads and writes that repeat interrupted and short calls.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::storage::detail {

struct OpenedFile {
    base::UniqueFd fd;
    struct stat st {};
};

// An errno, or kNotRegular when the opened object is not a regular file.
inline constexpr int kNotRegular = -1;

// Opens for reading and requires a regular file on the descriptor itself, so that nothing can be
// swapped in between a check and the open. Opened non-blocking so that a FIFO cannot hang the
// open; the flag is cleared again once the file is known to be regular. With `no_follow` a
// symbolic link in the last component is refused (ELOOP).
std::expected<OpenedFile, int> open_regular_file(const std::filesystem::path& path, bool no_follow);

// fsync of a folder, so that names created or renamed in it survive a power loss; 0 or errno.
int sync_folder(const std::filesystem::path& folder);

// One read of up to `size` bytes, repeated only when interrupted; -1 with errno on failure.
long read_some(int fd, void* buffer, std::size_t size);
// One positioned read of up to `size` bytes at `offset`, repeated only when interrupted; -1 with
// errno on failure. The descriptor's own position does not move.
long read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Exactly `size` bytes at `offset`, repeating interrupted and short reads; 0, EIO at the end of
// the file, or an errno.
int read_exact_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Writes everything, repeating interrupted and short writes; 0 or an errno.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace wordmere::storage::detail
