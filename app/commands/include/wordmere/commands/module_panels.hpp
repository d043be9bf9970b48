#pragma once

// The module panel commands: the page's side of a panel's session (open, payload, ready, view
// state, events, release, cancel, close, probe requests, the reader and converter lookups) and
// `module_call`, through which every call of a panel reaches the host. Their state is the shell's
// `ModuleUiState`, whose slot holds a `PanelService`; while it is empty they answer
// "module_runtime_unconfigured", except the probe requests (an empty list) and the two module
// lookups (null). `module_reader` first has the starter modules installed.

#include <memory>
#include <string>

#include "wordmere/commands/desktop.hpp"
#include "wordmere/commands/starter.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/states.hpp"
#include "wordmere/sources/dialogs.hpp"

namespace wordmere::commands {

// The module host service as the shell's slot holds it, with the process's starter installer
// (none: nothing to install).
class PanelService final : public shell::ModuleUiService {
  public:
    explicit PanelService(std::shared_ptr<module_host::ModuleService> host,
                          std::shared_ptr<StarterInstaller> starter = nullptr)
        : host_(std::move(host)), starter_(std::move(starter)) {}
    const std::shared_ptr<module_host::ModuleService>& host() const { return host_; }
    const std::shared_ptr<StarterInstaller>& starter() const { return starter_; }
    void close_export_jobs() override {
        if (const auto& exports = host_->config().exports) exports->close_export_jobs();
    }
    void page_closed() override {
        if (starter_) starter_->close();
        host_->end_ui_probes();
    }

  private:
    std::shared_ptr<module_host::ModuleService> host_;
    std::shared_ptr<StarterInstaller> starter_;
};

// The page's table of searches in flight as the module host admits its panels' searches into
// it, so that one limit holds for both; panels' ids are the host's own UUIDs, under one caller.
std::shared_ptr<module_host::SearchAdmissions> panel_search_admissions(
    std::shared_ptr<LibraryDesktop> desktop);

// Installs the bodies of the panel commands; `dialogs` shows the dialogs of `module_call`.
// Without one, a panel's call that shows a dialog fails with "internal_error"; its other calls
// run.
void install_module_panel_bodies(shell::Dispatcher& dispatcher,
                                 std::shared_ptr<sources::DialogHost> dialogs);

}  // namespace wordmere::commands
