#pragma once

// The one route by which the core is updated: the feed is checked again, the version found must
// still be the one asked for, the installer is fetched through the updater and checked by size,
// SHA-256 and minisign signature, the checks are repeated under the module-operation permit, the
// library's writes stop, the profile's services close with `host.lock` proven free, and the
// updater installs the new build. Everything that can fail on this machine (the layout, write
// access, room on the install volume) is looked at before anything is closed.

#include <optional>
#include <variant>

#include "wordmere/contracts/semver.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/update/profile_close.hpp"
#include "wordmere/update/runtime.hpp"

namespace wordmere::update {

// The command's two successes: an answer (nothing newer, or the version the feed now offers
// instead), or a build installed, after which the caller restarts the application into it
// (`restart_executable` names it) and never answers.
struct InstallAnswer {
    std::optional<contracts::Version> offered;
};
struct Installed {};
using InstallOutcome = std::variant<InstallAnswer, Installed>;

struct InstallContext {
    ProfileHolders holders;
    CloseTiming close_timing;
};

Result<InstallOutcome> install_online_core_update(const CoreUpdateRuntime& runtime,
                                                  const contracts::Version& requested,
                                                  const InstallContext& context);

}  // namespace wordmere::update
