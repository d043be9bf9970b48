#pragma once

// Small pieces under the profile's file operations: failures as values, examining an entry
// without following links, and listing a folder's names.

#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/file_ops.hpp"

namespace wordmere::profile::detail {

namespace fs = std::filesystem;

inline std::unexpected<AppError> invalid() {
    return std::unexpected(invalid_backup_error());
}
inline std::unexpected<AppError> io(std::error_code ec) {
    return std::unexpected(AppError::from_io_error(ec));
}
inline std::unexpected<AppError> io_errno(int error_number) {
    return std::unexpected(AppError::from_errno(error_number));
}

// lstat: the entry itself; errno on failure.
inline std::expected<struct stat, int> lstat_entry(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return st;
}
// stat: links followed; errno on failure.
inline std::expected<struct stat, int> stat_entry(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return st;
}

// The names in a folder in the order the system lists them, "." and ".." left out.
Result<std::vector<std::string>> list_names(const fs::path& folder);

// The parent of a profile path, none for a root or an empty path.
std::optional<fs::path> parent_of(const fs::path& path);
// The final name, none when the path ends in a root, ".", ".." or nothing.
std::optional<fs::path> final_name_of(const fs::path& path);

// fsync of a folder (its entries survive a power loss).
Result<void> sync_folder(const fs::path& folder);

}  // namespace wordmere::profile::detail
