#pragma once

// The module-host configuration, built once at start-up before anything of the profile opens:
// what this Core offers modules, where installed modules live (the module root, kept apart from
// the profile) and whom the module system trusts. It opens the module manager, which holds
// manager.lock for as long as any holder keeps it, so a second instance stops here.

#include <filesystem>
#include <memory>
#include <string_view>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/shell/trust_root.hpp"

namespace wordmere::shell {

inline constexpr std::string_view kCoreVersion = "0.4.20";

struct ModuleHostConfig {
    contracts::CoreCapabilities core_capabilities;
    std::shared_ptr<modules::ModuleManager> module_manager;
};

// The module root is `app_data`/modules; `profile` is the profile folder in use. Folders are
// compared in their canonical forms (links resolved). Folders created before a failure stay.
model::Result<ModuleHostConfig> module_host_config(const std::filesystem::path& app_data,
                                                   const std::filesystem::path& profile,
                                                   const TrustRootTexts& trust_root);

}  // namespace wordmere::shell
