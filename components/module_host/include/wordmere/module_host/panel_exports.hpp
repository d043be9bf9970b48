#pragma once

// The exports module panels start: the application's export jobs (one at a time, on their own
// thread) as the module API reaches them, and the preparation of a panel's request against the
// calling session (a prepared selection is the session's own) and the active module set (the
// exporter module of an MDX output, the importer of a conversion's sources).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/exporter/export_jobs.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/module_host/host_library.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/records/export.hpp"

namespace wordmere::module_host {

class ModuleService;
struct UiSession;

class PanelExports {
  public:
    virtual ~PanelExports() = default;
    virtual model::Result<std::optional<records::ExportSnapshot>> get_export_job() = 0;
    // The request is prepared against `session` of `service`, the result written into `folder`.
    virtual model::Result<records::ExportSnapshot> start_export_job(
        ModuleService& service, UiSession& session, const records::ExportRequest& request,
        const std::filesystem::path& folder) = 0;
    virtual model::Result<void> cancel_export_job(std::string_view export_id) = 0;
    // Exports the latest failed conversion again, into `folder`, under `name` when given.
    virtual model::Result<records::ExportSnapshot> retry_export_job(
        const std::optional<std::string>& name, const std::filesystem::path& folder) = 0;
    // At exit: refuses later exports, cancels a running one and waits for its thread.
    virtual void close_export_jobs() = 0;
};

// The export jobs behind the panels: a retry resolves the exporter module again through
// `manager` and counts core work in `library`; `module_run` runs exporter modules (the worker
// runtime's, with its output check, unless a test hands in its own).
std::shared_ptr<PanelExports> make_panel_exports(std::shared_ptr<modules::ModuleManager> manager,
                                                 std::shared_ptr<HostLibrary> library,
                                                 exporter::ModuleExportRun module_run);
std::shared_ptr<PanelExports> make_panel_exports(std::shared_ptr<modules::ModuleManager> manager,
                                                 std::shared_ptr<HostLibrary> library);

// The active exporter module of MDX/MDD output with the lease that pins it, or
// "capability_unavailable".
model::Result<exporter::ExporterModule> resolve_active_exporter(
    std::shared_ptr<modules::ModuleManager> manager);

// A panel's export request made ready to run. An installed version: the exporter for an MDX
// target, then the core-job count and the version's lease. A conversion of the panel's prepared
// selection (DSL sources give MDX, MDX sources DSL): the exporter for MDX output, then, under the
// session's state lock so that a close waits, the selection must be the session's
// ("module_session_closed", "module_selection_invalid"), its importer still active with the
// source's capability, a core job counted and the selection claimed from the library; only then
// does the session let go of the selection. Whatever fails releases what was taken.
model::Result<exporter::PreparedExport> prepare_panel_conversion(
    ModuleService& service, UiSession& session, const records::ExportRequest& request,
    const std::filesystem::path& export_folder);

}  // namespace wordmere::module_host
