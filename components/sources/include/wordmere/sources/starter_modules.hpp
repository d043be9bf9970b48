#pragma once

// The starter modules shipped with the application: while the module registry has no active set,
// the packages of the starter folder are registered in the module cache, each checked to be the
// module its row names, and a plan that activates them is answered. Packages installed before a
// failure stay cached; nothing is activated. Blocking: run on the blocking pool.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/modules/manager.hpp"

namespace wordmere::sources {

struct StarterModule {
    std::string_view package_file;
    std::string_view module_id;
    std::string_view provides;  // the entry its manifest must list
    bool required;
};

// In the order the packages are handled.
std::span<const StarterModule> starter_table();

// Nothing when the registry already has an active set (revision other than 0, or any module);
// otherwise the plan {base and catalog revision 0, previous: the empty set, next: the starters by
// module id, reused: the same refs in ascending module id, no downloads}. A missing optional
// package is passed over; a missing required one fails with the installer's failure; a package
// of another module or without its entry fails with "starter_module_mismatch".
model::Result<std::optional<contracts::UpdatePlan>> plan_starter_modules(
    const std::filesystem::path& starter_folder, modules::ModuleManager& manager);

}  // namespace wordmere::sources
