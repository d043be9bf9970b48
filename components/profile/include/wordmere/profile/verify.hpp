#pragma once

// A backup is trusted only after every file its receipt names has been checked: the path stays
// inside the backup and inside the four entries a backup may hold, and size and digest match.
// The restore checks the backup and again its own copy; nothing here writes.

#include <filesystem>

#include "wordmere/profile/file_ops.hpp"
#include "wordmere/profile/records.hpp"

namespace wordmere::profile {

// The receipt of <folder>/backup.json, only once the folder has passed verify_backup_contents.
Result<ProfileBackupReceipt> read_backup_receipt(const std::filesystem::path& folder);

// `folder` need not be the one the receipt came from. Files not listed are ignored.
Result<void> verify_backup_contents(const std::filesystem::path& folder,
                                    const ProfileBackupReceipt& receipt);

// A listed path as a relative path of normal names under one of the four allowed first names.
Result<std::filesystem::path> checked_relative_path(const NativePathV1& native);

}  // namespace wordmere::profile
