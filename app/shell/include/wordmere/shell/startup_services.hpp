#pragma once

// What the start-up asks of the services that are built above the shell (the command layer, the
// module host, the core update, the worker runtime, the export journal), each behind one call so
// that the application wires the real ones and the tests their fakes. A call left empty leaves
// its service out: its state is registered with an empty slot, and the commands that need it
// answer that the service is not configured.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/library/import_backend.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/library/resource_service.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/shell/module_host_config.hpp"
#include "wordmere/shell/states.hpp"

namespace wordmere::shell {

// The library service with the resource addresses of the running resource server: the desktop
// service when the command layer hands in none of its own.
class BasicDesktop : public DesktopService {
  public:
    BasicDesktop(std::shared_ptr<library::LibraryService> library,
                 library::ResourceAccess resources)
        : library_(std::move(library)), resources_(std::move(resources)) {}

    const std::shared_ptr<library::LibraryService>& library() const { return library_; }
    const library::ResourceAccess& resources() const { return resources_; }

  private:
    std::shared_ptr<library::LibraryService> library_;
    library::ResourceAccess resources_;
};

// The running resource server as its slot holds it; dropping it stops the server.
class LibraryResourceServerState : public ResourceServer {
  public:
    explicit LibraryResourceServerState(library::LibraryResourceServer server)
        : server_(std::move(server)) {}
    const std::string& base_url() const { return server_.server->base_url(); }

  private:
    library::LibraryResourceServer server_;
};

// What the module panel service is built from.
struct ModuleUiInputs {
    std::shared_ptr<modules::ModuleManager> module_manager;
    std::shared_ptr<DesktopService> desktop;
    std::string resource_base;                 // the resource server's base address
    std::filesystem::path starter_folder;      // <resource folder>/starter, not read here
    std::filesystem::path export_folder_file;  // <app data>/core-recovery/export-folder.json
};

// What the core update runtime is built from. The links to the two services are weak, so the
// runtime keeps neither alive.
struct CoreUpdateInputs {
    std::shared_ptr<modules::ModuleManager> module_manager;
    std::weak_ptr<DesktopService> desktop;
    std::weak_ptr<ModuleOperationController> controller;
    contracts::CoreCapabilities capabilities;
    std::filesystem::path working_folder;
    std::filesystem::path recovery_folder;  // <app data>/core-recovery, not created here
};

struct StartupServices {
    // Checks a prepared core update against this build; none: nothing to check.
    std::function<model::Result<void>(const std::filesystem::path& recovery_folder,
                                      const ModuleHostConfig& config)>
        check_core_boot;
    // The import back-end bound to the module manager; none: the unavailable one.
    std::function<std::shared_ptr<library::ImportBackend>(
        const std::shared_ptr<modules::ModuleManager>& manager)>
        import_backend;
    // Removes leftover export output recorded in the export journal; cannot fail.
    std::function<void(const std::filesystem::path& export_journal)> sweep_export_leftovers;
    // The commands' handle on the library and the running resource server; none: a BasicDesktop.
    std::function<std::shared_ptr<DesktopService>(std::shared_ptr<library::LibraryService> library,
                                                  const library::LibraryResourceServer& resources)>
        desktop_service;
    // The module panel service with its asset server.
    std::function<model::Result<std::shared_ptr<ModuleUiService>>(ModuleUiInputs inputs)> module_ui;
    // The module operation controller over the module panel service.
    std::function<std::shared_ptr<ModuleOperationController>(
        const std::shared_ptr<ModuleUiService>& ui)>
        operation_controller;
    // The core update runtime.
    std::function<model::Result<std::shared_ptr<CoreUpdateRuntime>>(CoreUpdateInputs inputs)>
        core_update;

    library::LibraryOptions library_options;
};

}  // namespace wordmere::shell
