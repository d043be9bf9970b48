#pragma once

// Opening the profile before anything else touches the library: an interrupted restore is
// settled, the folder is made sure to be a real folder and not a link elsewhere, both locks are
// taken, and the catalog's schema must be one this core reads. A catalog of the previous schema
// (1) is backed up first and then migrated, so an upgrade never happens without a way back.

#include <filesystem>
#include <optional>
#include <string_view>

#include "wordmere/library/opened_profile.hpp"
#include "wordmere/profile/backup.hpp"
#include "wordmere/profile/lock.hpp"

namespace wordmere::profile {

// Held for as long as the profile is in use; dropping it releases both locks.
struct OpenedProfile {
    std::filesystem::path profile;        // as resolved
    std::optional<ProfileBackup> backup;  // the backup made by this opening
    ProfileLock lock;

    // The folder and both locks, handed to the library service.
    library::OpenedProfile into_library() &&;
};

// The core version goes into a backup's receipt. On failure every lock taken is released;
// what was done stays (a settled restore, a created folder, a finished backup).
Result<OpenedProfile> open_and_upgrade_profile(
    const std::filesystem::path& profile, std::string_view core_version,
    const FreeSpaceProbe& free_space = volume_free_space);

}  // namespace wordmere::profile
