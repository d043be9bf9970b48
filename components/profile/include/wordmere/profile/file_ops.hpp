#pragma once

// The file operations every profile task shares: resolving a profile path, measuring, copying,
// hashing and flushing folders of databases and packages. None follows a symbolic link: a link
// met anywhere is refused with "profile_backup_invalid". All are blocking, keep no state and
// report every failure as an AppError.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"

namespace wordmere::profile {

using model::AppError;
using model::Result;

// The message of "profile_backup_invalid".
inline constexpr std::string_view kInvalidBackupMessage = "Некорректный backup или путь профиля";
AppError invalid_backup_error();

// An absolute path (a relative one is taken from the current folder) whose parent exists (it is
// created when missing) and is canonical; the final name is kept as given, so a link there is the
// caller's to examine. An empty path, or one without parent or final name, is refused.
Result<std::filesystem::path> resolve_profile_path(const std::filesystem::path& path);

// The bytes under a path: 0 when it cannot be looked at, a file's length, a folder's total.
Result<std::uint64_t> measure_path_size(const std::filesystem::path& path);

// A consistent copy through SQLite's online backup (committed content still in the write-ahead
// log included), in steps with a short pause between them so that other connections keep
// working. The copy is left in rollback-journal mode, one self-contained file. A missing source
// copies nothing.
Result<void> copy_sqlite_database(const std::filesystem::path& source,
                                  const std::filesystem::path& destination);
// Pages per backup step for a page size: 128, more for small pages, so that the pauses of a
// 1 GiB copy stay near ten seconds whatever the page size.
int backup_pages_per_step(int page_size);

// A file or a whole folder, each file written new (never over an existing one), with its
// permission bits, and flushed to the disk.
Result<void> copy_tree(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

// fsync of one file.
Result<void> flush_file(const std::filesystem::path& path);
// fsync of every file below the folder and of every folder, the folder itself included.
Result<void> flush_tree(const std::filesystem::path& folder);

struct FileHash {
    std::string sha256;  // 64 lowercase hexadecimal digits
    std::uint64_t bytes = 0;
};
// Read in 65,536-byte chunks; a link or anything but a regular file is refused.
Result<FileHash> hash_file(const std::filesystem::path& path);

// Creates the file (it must not exist), writes the bytes, flushes the file and its folder.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// "PRAGMA user_version" of a database file opened read-only; 0 when the file cannot be looked at.
Result<std::uint32_t> read_schema_version(const std::filesystem::path& database);

// The free bytes of the volume holding the folder, as an unprivileged process may use them.
Result<std::uint64_t> volume_free_space(const std::filesystem::path& folder);
using FreeSpaceProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// Component-wise: `inner` is `outer` or lies below it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace wordmere::profile
