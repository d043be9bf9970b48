#pragma once

// What the application hands its start-up: the services built above the shell (the command
// layer's desktop, the module panel service, the worker runtime's import back-end, the export
// sweep, the core update). The window executable and the end-to-end host start through the same
// call, so both run the same services.

#include <memory>
#include <string>

#include "wordmere/commands/module_operations.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/shell/drag_drop.hpp"
#include "wordmere/shell/shell_host.hpp"
#include "wordmere/shell/startup_services.hpp"
#include "wordmere/sources/clipboard.hpp"

namespace wordmere::app {

struct AppServiceInputs {
    // Opens panels' links in the user's browser; it outlives the start-up's services.
    shell::ShellHost* host = nullptr;
    // The base64 of the updater's minisign public key file.
    std::string updater_public_key;
    // The window's record of its last native drop; none: no file counts as dropped.
    std::shared_ptr<shell::LastDrop> drops;
    // The desktop's clipboard; none reads as an empty one.
    std::shared_ptr<sources::ClipboardReader> clipboard;
};

// The module panel service over the opened library and module manager, as the shell's
// `ModuleUiState` holds it: "module_asset_server_failed" when the asset server cannot start,
// "internal_error" when the desktop service is not the command layer's.
model::Result<std::shared_ptr<shell::ModuleUiService>> make_module_panel_service(
    const shell::ModuleUiInputs& inputs, const AppServiceInputs& app);

// `operations` shapes module downloads; the window executable keeps the defaults (the system's
// certificates alone), a test host may trust its own servers' authority besides.
shell::StartupServices app_startup_services(AppServiceInputs inputs,
                                            commands::ModuleOperationOptions operations = {});

}  // namespace wordmere::app
