#pragma once

// A complete copy of a profile beside it, in "<key>.backups/<backup id>/", described by its
// receipt. The copy is built in a ".profile-backup-XXXXXX" work folder, flushed, and renamed to
// the id in one step, so a folder under an id is always complete. The databases are copied
// through SQLite (never as files), the package folders as files.
//
// What is left out: the databases' -wal and -shm files (their committed content is inside the
// copies), host.lock, and in "staging" the import material that may hold decrypted copies of
// password-protected archives: every ".source-" folder and each job folder's "input". A backup
// is kept indefinitely and must not become a clear copy of what the user protected; a restored
// job whose input is gone asks for its sources again when retried.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/profile/file_ops.hpp"
#include "wordmere/profile/records.hpp"

namespace wordmere::profile {

struct ProfileBackup {
    ProfileBackupReceipt receipt;
    std::filesystem::path folder;  // the backup folder
};

// <parent>/<key>.backups
Result<std::filesystem::path> backup_root_for(const std::filesystem::path& profile);

// 16 MiB and the sizes of library.sqlite, its -wal, user.sqlite, its -wal, packages and
// staging; a link among them, or a sum beyond 64 bits, is refused.
Result<std::uint64_t> backup_space_needed(const std::filesystem::path& profile);

// The profile is a resolved path; the caller holds its locks or has stopped every job.
Result<ProfileBackup> create_profile_backup(const std::filesystem::path& profile,
                                            std::string_view core_version,
                                            const FreeSpaceProbe& free_space = volume_free_space);

// Appends a record for every file below `folder`, with paths relative to `root`.
Result<void> list_backup_files(const std::filesystem::path& root,
                               const std::filesystem::path& folder,
                               std::vector<ProfileBackupFile>& out);
// packages/<dictionary id>/<version>: one record per version folder; nothing else may be there.
Result<std::vector<ProfilePackageRef>> list_package_refs(const std::filesystem::path& packages);
// The module builds stored import jobs are bound to, each once, in module order.
Result<std::vector<contracts::ModuleRef>> pinned_module_refs(
    const std::filesystem::path& library_database);

}  // namespace wordmere::profile
