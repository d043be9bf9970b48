#pragma once

// What the library takes over from an opened profile: its folder and the two lock descriptors
// that keep every other process out of it. The library holds both open exactly as long as its
// shared state lives, so the profile is free again once the last holder of that state is gone.

#include <filesystem>

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::library {

struct OpenedProfile {
    std::filesystem::path folder;  // the profile folder: holds library.sqlite
    base::UniqueFd profile_lock;   // the lock file beside the profile folder (flock held)
    base::UniqueFd host_lock;      // host.lock inside the profile folder (flock held)
};

}  // namespace wordmere::library
