#pragma once

// How this build replaces itself with a verified installer, by the layout chosen at build time:
//   single_file  the installer is the new executable; it is written beside the running one and
//                renamed over it, the old one kept as "<name>.previous";
//   folder       the installer is a ZIP of the whole install folder; it is unpacked beside the
//                folder, swapped with it in one exchange, the old folder kept as
//                "<folder>.previous";
//   none         nothing is installed.
// The preflight looks for every cause of failure it can before the profile is closed: the
// layout, write access to where the new build goes, and room on that volume.

#include <cstdint>
#include <filesystem>
#include <span>

#include "wordmere/model/error.hpp"
#include "wordmere/update/build_info.hpp"
#include "wordmere/update/runtime.hpp"

namespace wordmere::update {

inline constexpr std::uint64_t kMaxFolderEntries = 100000;
// The unpacked folder may be this many times the ZIP (and at most 8 GiB).
inline constexpr std::uint64_t kMaxUnpackRatio = 16;
inline constexpr std::uint64_t kMaxUnpackedBytes = 8589934592ULL;

struct InstallTarget {
    InstallLayout layout = InstallLayout::none;
    // The executable that runs now; under `folder` its folder is the install folder, and the new
    // build's executable has the same name inside it.
    std::filesystem::path executable;
};

// The running executable's own path (every link resolved), as start-up records it.
Result<std::filesystem::path> running_executable();

// "core_updater_unconfigured" for the layout none; a target that is not of its layout's kind, a
// folder where nothing can be written, or less than twice the artifact's size free on the
// install volume fail with "core_install_failed" or "core_space_insufficient".
Result<void> preflight_install(const InstallTarget& target, std::uint64_t artifact_bytes,
                               const VolumeSpace& free_space);

// Installs the verified installer; on failure the old build is left in place.
Result<void> install_build(const InstallTarget& target, std::span<const std::byte> installer);

}  // namespace wordmere::update
