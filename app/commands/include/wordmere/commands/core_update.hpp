#pragma once

// The core update commands as the page calls them: the wrappers over the update component's
// bodies, and the runtime handle the shell's `CoreUpdateState` holds.

#include <filesystem>
#include <memory>
#include <string>

#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/startup_services.hpp"
#include "wordmere/shell/states.hpp"
#include "wordmere/update/runtime.hpp"

namespace wordmere::commands {

// The core update runtime as the shell's state holds it.
class CoreUpdateHandle final : public shell::CoreUpdateRuntime {
  public:
    explicit CoreUpdateHandle(std::shared_ptr<update::CoreUpdateRuntime> runtime)
        : runtime_(std::move(runtime)) {}
    const std::shared_ptr<update::CoreUpdateRuntime>& runtime() const { return runtime_; }

  private:
    std::shared_ptr<update::CoreUpdateRuntime> runtime_;
};

// The library link of a runtime over the desktop service the `DesktopSlot` holds: it resolves
// while that service lives and keeps nothing alive.
update::LibraryLink desktop_library_link(std::weak_ptr<shell::DesktopService> desktop);

// The module-operation link of a runtime over the controller the `ModuleControlState` holds: an
// operation runs while one of its service's tracked operations is not done. It resolves while
// that controller lives and keeps nothing alive.
update::ModuleOperationLink module_operation_link(
    std::weak_ptr<shell::ModuleOperationController> controller);

// Start-up's boot check: a recorded update that does not fit this build is closed and its reason
// written to standard error, and start-up goes on; only a failed health check of the new build
// stops it.
model::Result<void> check_core_boot_at_startup(const std::filesystem::path& recovery_folder,
                                               const shell::ModuleHostConfig& config);

// The runtime start-up registers, with this build's feed, layout and executable and the
// updater's public key (the base64 of its minisign key file).
model::Result<std::shared_ptr<shell::CoreUpdateRuntime>> create_core_update_handle(
    shell::CoreUpdateInputs inputs, std::string updater_public_key);

// Fills start-up's two core update hooks.
void add_core_update_services(shell::StartupServices& services, std::string updater_public_key);

// Installs the bodies of `core_update_status`, `check_core_update`, `plan_core_update`,
// `prepare_core_update`, `install_core_update`, `install_online_core_update`,
// `cancel_core_update` and `confirm_core_health`.
void install_core_update_bodies(shell::Dispatcher& dispatcher);

}  // namespace wordmere::commands
