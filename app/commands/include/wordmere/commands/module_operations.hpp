#pragma once

// The module operation commands as the page's module manager calls them: the list, the catalog
// refresh, plans, starting, following, cancelling and rolling back operations, and removal. Their
// state is the shell's `ModuleControlState`, whose slot holds an `OperationController`; while it
// is empty they answer "module_runtime_unconfigured". `list_modules` first has the starter
// modules installed.

#include <memory>

#include "wordmere/commands/starter.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/module_host/module_operations.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/modules/prober.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/startup_services.hpp"
#include "wordmere/shell/states.hpp"

namespace wordmere::commands {

// The module operation service as the shell's slot holds it, with the starter installer the
// panel service shares (none: nothing to install).
class OperationController final : public shell::ModuleOperationController {
  public:
    explicit OperationController(std::shared_ptr<module_host::ModuleOperationService> service,
                                 std::shared_ptr<StarterInstaller> starter = nullptr)
        : service_(std::move(service)), starter_(std::move(starter)) {}
    const std::shared_ptr<module_host::ModuleOperationService>& service() const { return service_; }
    const std::shared_ptr<StarterInstaller>& starter() const { return starter_; }

  private:
    std::shared_ptr<module_host::ModuleOperationService> service_;
    std::shared_ptr<StarterInstaller> starter_;
};

// How installations download and probe; the defaults are the production ones.
struct ModuleOperationOptions {
    modules::InstallOptions install;
    modules::CatalogFetchOptions catalog_fetch;
};

// The probe of a newly installed version by its kind: a worker runs its canary, a panel is
// mounted hidden in the page through the panel service.
std::shared_ptr<modules::ModuleProber> make_module_prober(
    std::weak_ptr<module_host::ModuleService> panels);

// The controller over the panel service's module manager and the library, sharing `starter`.
std::shared_ptr<OperationController> make_operation_controller(
    const std::shared_ptr<module_host::ModuleService>& panels,
    std::shared_ptr<library::LibraryService> library, ModuleOperationOptions options = {},
    std::shared_ptr<StarterInstaller> starter = nullptr);

// Start-up's hook for the module operations, sharing the panel service's starter installer. It
// keeps (weakly) the library that start-up hands to `services.desktop_service`, so call it after
// that hook is set.
void add_module_operation_services(shell::StartupServices& services,
                                   ModuleOperationOptions options = {});

// Installs the bodies of `list_modules`, `check_module_updates`, `plan_module_update`,
// `start_module_operation`, `disable_module`, `rollback_modules`, `get_module_operation`,
// `cancel_module_operation`, `rollback_module_activation` and `remove_module`.
void install_module_operation_bodies(shell::Dispatcher& dispatcher);

}  // namespace wordmere::commands
