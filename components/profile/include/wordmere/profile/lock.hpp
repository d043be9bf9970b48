#pragma once

// The two locks that keep a profile folder to one user at a time: the operation lock file beside
// the profile (taken first, by every opening, restore and relocation) and host.lock inside it.
// Both are flock locks on close-on-exec descriptors, so they hold across processes and within
// one, never pass to an executed program, and go when the descriptors close or the process ends.
// The profile key names the companion files a profile keeps in its parent folder.

#include <filesystem>
#include <string>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::profile {

using model::Result;

// Both locks held; dropping it releases both.
struct ProfileLock {
    base::UniqueFd operation;  // <parent>/<key>.lock
    base::UniqueFd host;       // <profile>/host.lock
};

// ".wordmere-profile-" and the SHA-256 (hex) of the compact NativePathV1 of the final name.
Result<std::string> profile_key(const std::filesystem::path& profile);

// The operation lock, taken without waiting: "profile_in_use" while another descriptor holds it.
Result<base::UniqueFd> lock_profile_operation(const std::filesystem::path& profile);

// Takes host.lock inside the existing profile folder beside the operation lock passed in; on
// failure ("io_error" when held elsewhere) the operation lock is released too.
Result<ProfileLock> open_host_lock(const std::filesystem::path& profile, base::UniqueFd operation);

}  // namespace wordmere::profile
