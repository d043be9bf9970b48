#include "app_services.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/commands/core_update.hpp"
#include "wordmere/commands/desktop.hpp"
#include "wordmere/commands/module_operations.hpp"
#include "wordmere/commands/module_panels.hpp"
#include "wordmere/commands/starter.hpp"
#include "wordmere/exporter/export_run.hpp"
#include "wordmere/module_host/asset_server.hpp"
#include "wordmere/module_host/host_library.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/module_host/panel_exports.hpp"
#include "wordmere/worker/import_backend.hpp"

namespace wordmere::app {

model::Result<std::shared_ptr<shell::ModuleUiService>> make_module_panel_service(
    const shell::ModuleUiInputs& inputs, const AppServiceInputs& app) {
    auto desktop = std::dynamic_pointer_cast<commands::LibraryDesktop>(inputs.desktop);
    if (!desktop) return std::unexpected(model::AppError::internal_error());
    auto assets = module_host::ModuleAssetServer::start();
    if (!assets) return std::unexpected(std::move(assets.error()));

    module_host::ModuleServiceConfig config;
    config.manager = inputs.module_manager;
    auto library = module_host::make_host_library(desktop->shared_library(), inputs.resource_base);
    config.library = library;
    config.assets = std::move(*assets);
    config.resource_base = inputs.resource_base;
    config.export_folder_file = inputs.export_folder_file;
    if (auto drops = app.drops) {
        config.take_dropped_paths = [drops](const std::vector<std::filesystem::path>& paths) {
            std::vector<std::string> texts;
            texts.reserve(paths.size());
            for (const auto& path : paths)
                texts.push_back(path.string());
            return drops->take(texts);
        };
    }
    config.clipboard = app.clipboard;
    if (auto* host = app.host) {
        config.open_external = [host](const std::string& uri) { return host->open_uri(uri); };
    }
    // One table of searches in flight for the page and its panels.
    config.searches = commands::panel_search_admissions(desktop);
    // Panels' exports: exporter modules run on the worker runtime, one export at a time.
    config.exports = module_host::make_panel_exports(inputs.module_manager, std::move(library));
    auto host = std::make_shared<module_host::ModuleService>(std::move(config));
    // The starter packages the build ships beside the executable, installed once per profile by
    // the first module list or reader lookup; new panels are probed through this service.
    std::optional<std::filesystem::path> starter_folder;
    if (!inputs.starter_folder.empty()) starter_folder = inputs.starter_folder;
    auto starter = commands::make_starter_installer(
        std::move(starter_folder), inputs.module_manager, commands::make_module_prober(host));
    return std::make_shared<commands::PanelService>(std::move(host), std::move(starter));
}

shell::StartupServices app_startup_services(AppServiceInputs inputs,
                                            commands::ModuleOperationOptions operations) {
    shell::StartupServices services;
    // The boot check (a record that does not fit this build is closed and reported on standard
    // error; the start goes on) and the core update runtime.
    commands::add_core_update_services(services, inputs.updater_public_key);
    services.import_backend = [](const std::shared_ptr<modules::ModuleManager>& manager)
        -> std::shared_ptr<library::ImportBackend> {
        return std::make_shared<worker::ModuleImportBackend>(
            std::make_shared<worker::ManagerModules>(manager));
    };
    services.sweep_export_leftovers = exporter::sweep_export_leftovers;
    services.desktop_service = commands::make_library_desktop;
    services.module_ui = [app = std::move(inputs)](shell::ModuleUiInputs ui) {
        return make_module_panel_service(ui, app);
    };
    // The module operations over the panel service; it keeps a weak link to the library the
    // desktop hook opens, so it comes after that hook.
    commands::add_module_operation_services(services, std::move(operations));
    return services;
}

}  // namespace wordmere::app
