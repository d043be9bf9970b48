#pragma once

// Dependency resolution: a request to install, update or roll back one module becomes an update
// plan, the complete next active set with what must be downloaded and what is stored already.
// One release is chosen for every active module, the requested one and everything the chosen
// releases need, so that every requirement holds, the Core accepts every manifest and nothing
// depends on itself through others. The requested module prefers its newest release; every
// other module its active release, then a stored one, then the newest. Pure computations over
// values read beforehand: no lock, no I/O, and the search is bounded (4,096 releases, 128 modules
// in one set, 4,096 trials).

#include <cstddef>
#include <optional>
#include <string>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/catalog.hpp"
#include "wordmere/modules/registry_operations.hpp"

namespace wordmere::modules {

inline constexpr std::size_t kMaxResolverReleases = 4096;
inline constexpr std::size_t kMaxResolverModules = 128;
inline constexpr std::size_t kMaxResolverTrials = 4096;

struct UpdateRequest {
    std::string module_id;
    // The exact version wanted (every part), or none to let the resolver choose.
    std::optional<contracts::Version> version;
    bool allow_prerelease = false;
};

Result<contracts::UpdatePlan> resolve_update_plan(const UpdateRequest& request,
                                                  const ActiveSetSnapshot& snapshot,
                                                  const contracts::ModuleCatalogSnapshot& catalog,
                                                  const contracts::CoreCapabilities& capabilities);

// Back to a stored version only (no catalog, catalog revision 0); the version must be named.
Result<contracts::UpdatePlan> resolve_rollback_plan(
    const UpdateRequest& request, const ActiveSetSnapshot& snapshot,
    const contracts::CoreCapabilities& capabilities);

// "module_plan_stale" unless the snapshot still has the plan's base revision and previous set.
Result<void> check_plan_base(const contracts::UpdatePlan& plan, const ActiveSetSnapshot& snapshot);

}  // namespace wordmere::modules
