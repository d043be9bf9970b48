// The start-up thread: every service in its order, the shared states, then the window.
#include "wordmere/library/resource_service.hpp"
#include "wordmere/profile/open.hpp"
#include "wordmere/profile/working_folder.hpp"
#include "wordmere/shell/startup.hpp"

namespace wordmere::shell {

namespace {

namespace fs = std::filesystem;

// What the steps leave for the forwarding; nullopt when the application is ending anyway.
using Started = std::optional<base::Receiver<records::JobSnapshot>>;

model::Result<Started> run_steps(StartupContext& context) {
    ShellHost& app = *context.app;
    auto& states = app.states();
    StartupServices& services = context.services;

    // 1-2: the working folder, from the location record beside the default profile folder.
    auto app_data = app.app_data_dir();
    if (!app_data) return std::unexpected(std::move(app_data.error()));
    auto location = profile::read_working_folder_location(context.profile_folder, *app_data);
    if (!location) return std::unexpected(std::move(location.error()));

    // 3: the module host; its root is checked against the profile folder actually in use.
    auto config = module_host_config(*app_data, location->profile_dir, context.trust_root);
    if (!config) return std::unexpected(std::move(config.error()));
    const auto manager = config->module_manager;

    // 4-5: a prepared core update waiting for this boot.
    const fs::path recovery_folder = *app_data / "core-recovery";
    if (services.check_core_boot) {
        if (auto checked = services.check_core_boot(recovery_folder, *config); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }

    // 6: the import back-end.
    std::shared_ptr<library::ImportBackend> backend;
    if (services.import_backend) backend = services.import_backend(manager);
    if (!backend) backend = std::make_shared<library::UnavailableImportBackend>();

    // 7-9: the profile, its lock held from here on, and the library file of a moved profile.
    auto opened = profile::open_and_upgrade_profile(location->profile_dir, kCoreVersion);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (auto present = profile::check_working_folder_library(*location); !present) {
        return std::unexpected(std::move(present.error()));
    }
    auto working_folder = std::make_shared<WorkingFolderLocation>(WorkingFolderLocation{
        .location_file = location->location_file,
        .library_folder = location->profile_dir,
        .app_data_folder = location->app_data_dir,
        .external = location->relocated,
    });
    states.manage(working_folder);

    // 10-13: the library service, its leftovers, the module pins of its jobs, its events.
    auto opened_library = library::LibraryService::open(std::move(*opened).into_library(), true,
                                                        backend, services.library_options);
    if (!opened_library) return std::unexpected(std::move(opened_library.error()));
    auto library = std::make_shared<library::LibraryService>(std::move(*opened_library));
    if (services.sweep_export_leftovers) {
        services.sweep_export_leftovers(library->export_journal_dir());
    }
    auto pins = library->job_pinned_modules();
    if (!pins) return std::unexpected(std::move(pins.error()));
    manager->set_job_pinned_modules(modules::ModuleRefSet(pins->begin(), pins->end()));
    auto events = library->subscribe_events();

    // 14-15: the resource server and the commands' handle on the library.
    auto resources = library::start_resource_server(*library);
    if (!resources) return std::unexpected(std::move(resources.error()));
    std::shared_ptr<DesktopService> desktop;
    if (services.desktop_service) desktop = services.desktop_service(library, *resources);
    if (!desktop) desktop = std::make_shared<BasicDesktop>(library, resources->access);
    auto resource_server = std::make_shared<LibraryResourceServerState>(std::move(*resources));
    library.reset();  // the desktop service holds it from here on

    // 16-19: the module panel service, with the two paths it keeps. The remembered export
    // folder lies in the core-recovery folder, beside the module root, where the module host
    // looks for it.
    auto resource_dir = app.resource_dir();
    if (!resource_dir) return std::unexpected(std::move(resource_dir.error()));
    std::shared_ptr<ModuleUiService> module_ui;
    if (services.module_ui) {
        auto built = services.module_ui(ModuleUiInputs{
            .module_manager = manager,
            .desktop = desktop,
            .resource_base = resource_server->base_url(),
            .starter_folder = *resource_dir / "starter",
            .export_folder_file = recovery_folder / "export-folder.json",
        });
        if (!built) return std::unexpected(std::move(built.error()));
        module_ui = std::move(*built);
    }

    // 20-22: the configuration, the module operations, the module panels.
    const auto capabilities = config->core_capabilities;
    states.manage(std::make_shared<ModuleHostConfig>(std::move(*config)));
    std::shared_ptr<ModuleOperationController> controller;
    if (services.operation_controller && module_ui) {
        controller = services.operation_controller(module_ui);
    }
    auto control_state = std::make_shared<ModuleControlState>();
    control_state->controller.set(controller);
    states.manage(control_state);
    auto ui_state = std::make_shared<ModuleUiState>();
    ui_state->service.set(module_ui);
    states.manage(ui_state);

    // 23: the core update runtime.
    auto update_state = std::make_shared<CoreUpdateState>();
    if (services.core_update) {
        auto runtime = services.core_update(CoreUpdateInputs{
            .module_manager = manager,
            .desktop = desktop,
            .controller = controller,
            .capabilities = capabilities,
            // The profile folder itself: the install reopens it to prove its lock is free.
            .working_folder = location->profile_dir,
            .recovery_folder = recovery_folder,
        });
        if (!runtime) return std::unexpected(std::move(runtime.error()));
        update_state->runtime.set(std::move(*runtime));
    }
    states.manage(update_state);

    // 24-25: the two service slots.
    states.manage(std::make_shared<ResourceSlot>(std::move(resource_server)));
    states.manage(std::make_shared<DesktopSlot>(std::move(desktop)));

    // 26: the window, last, unless the application is already ending.
    if (context.shutdown_flag->load()) return Started{};
    const auto& windows = app.config().windows;
    if (windows.empty()) {
        return model::fail(model::code::window_failed, "Нет окна в конфигурации");
    }
    if (auto window = app.create_window(windows.front()); !window) {
        return std::unexpected(std::move(window.error()));
    }
    return Started{std::move(events)};
}

}  // namespace

void startup_worker(StartupContext context) {
    auto started = run_steps(context);
    if (!started) {
        // Everything the steps opened is closed by now; the states registered stay.
        report_startup_failure(*context.app, started.error(), context.err);
        return;
    }
    if (*started) forward_job_events(*context.app, **started, *context.shutdown_flag);
}

}  // namespace wordmere::shell
