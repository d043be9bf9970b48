/*
 * Runs the exports that module panels start, and turns a panel's request into a prepared export.
 * One job runner serves starts, retries, cancels and the status query. A start lends the runner a
 * host bound to the calling session, which prepares the request through prepare_panel_conversion;
 * a retry uses the shared host, which has no session. Preparation either exports installed
 * material or claims a source selection that the session holds, and the claimed folders and core
 * job travel on inside the result.
 */
#include "wordmere/module_host/panel_exports.hpp"

#include <mutex>
#include <type_traits>
#include <variant>

#include "wordmere/exporter/module_export.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/module_host/panel_imports.hpp"
#include "wordmere/module_host/permissions.hpp"
#include "wordmere/worker/export_check.hpp"
#include "wordmere/worker/installed_modules.hpp"

namespace wordmere::module_host {

namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using exporter::PreparedExport;

// What a retry needs, which no session holds: the exporter again and a core-job count. A start
// always comes with the calling session (`SessionExportHost`), never through this host.
class RetryExportHost final : public exporter::ExportHost {
  public:
    RetryExportHost(std::shared_ptr<modules::ModuleManager> manager,
                    std::shared_ptr<HostLibrary> library)
        : manager_(std::move(manager)), library_(std::move(library)) {}

    Result<PreparedExport> prepare_export_request(const records::ExportRequest&,
                                                  const fs::path&) override {
        return std::unexpected(module_ui_error(code::module_session_closed));
    }
    Result<exporter::ExporterModule> resolve_export_module() override {
        // Resolved on each call and not stored in this host, so a change of the active exporter
        // shows at the next call.
        return resolve_active_exporter(manager_);
    }
    Result<library::CoreJobGuard> begin_core_job() override { return library_->begin_core_job(); }

  private:
    std::shared_ptr<modules::ModuleManager> manager_;
    std::shared_ptr<HostLibrary> library_;
};

// One start of one panel: its request is prepared against its own session.
class SessionExportHost final : public exporter::ExportHost {
  public:
    SessionExportHost(exporter::ExportHost& shared, ModuleService& service, UiSession& session)
        : shared_(shared), service_(service), session_(session) {}

    Result<PreparedExport> prepare_export_request(const records::ExportRequest& request,
                                                  const fs::path& export_folder) override {
        return prepare_panel_conversion(service_, session_, request, export_folder);
    }
    Result<exporter::ExporterModule> resolve_export_module() override {
        return shared_.resolve_export_module();
    }
    Result<library::CoreJobGuard> begin_core_job() override { return shared_.begin_core_job(); }

  private:
    exporter::ExportHost& shared_;
    ModuleService& service_;
    UiSession& session_;
};

class JobsPanelExports final : public PanelExports {
  public:
    JobsPanelExports(std::shared_ptr<modules::ModuleManager> manager,
                     std::shared_ptr<HostLibrary> library, exporter::ModuleExportRun module_run)
        : host_(std::make_shared<RetryExportHost>(std::move(manager), std::move(library))),
          jobs_(host_, std::move(module_run)) {}

    Result<std::optional<records::ExportSnapshot>> get_export_job() override {
        return jobs_.get_export_job();
    }
    Result<records::ExportSnapshot> start_export_job(ModuleService& service, UiSession& session,
                                                     const records::ExportRequest& request,
                                                     const fs::path& folder) override {
        // Lives on this stack for the length of the call and holds bare references to the service
        // and the session, so nothing may keep it once the start has returned.
        SessionExportHost host(*host_, service, session);
        return jobs_.start_export_job(folder, request, host);
    }
    Result<void> cancel_export_job(std::string_view export_id) override {
        return jobs_.cancel_export_job(export_id);
    }
    Result<records::ExportSnapshot> retry_export_job(const std::optional<std::string>& name,
                                                     const fs::path& folder) override {
        return jobs_.retry_export_job(folder, name);
    }
    void close_export_jobs() override { jobs_.close_export_jobs(); }

  private:
    // Declared before jobs_, whose constructor is given host_. Members are initialised in
    // declaration order, so swapping the two would pass on a pointer that is not yet constructed.
    std::shared_ptr<RetryExportHost> host_;
    exporter::ExportJobs jobs_;
};

// Takes DSL and MDX requests; an installed export must be ruled out first, since std::get throws
// on it.
const records::FileExport& file_of(const records::ExportRequest& request) {
    if (const auto* dsl = std::get_if<records::DslExport>(&request)) return dsl->file;
    return std::get<records::MdxExport>(request).file;
}

}  // namespace

std::shared_ptr<PanelExports> make_panel_exports(std::shared_ptr<modules::ModuleManager> manager,
                                                 std::shared_ptr<HostLibrary> library,
                                                 exporter::ModuleExportRun module_run) {
    return std::make_shared<JobsPanelExports>(std::move(manager), std::move(library),
                                              std::move(module_run));
}

// Supplies the run that the longer overload expects: runtime workers whose output goes through the
// worker's export check, with the cancel token passed along so that the check can be stopped too.
std::shared_ptr<PanelExports> make_panel_exports(std::shared_ptr<modules::ModuleManager> manager,
                                                 std::shared_ptr<HostLibrary> library) {
    return make_panel_exports(
        std::move(manager), std::move(library),
        exporter::module_export_run(exporter::runtime_export_workers(
            [](const fs::path& output, const contracts::wire::ExportResultV1& result,
               const model::CancelToken& cancel) {
                return worker::check_export_output(output, result, cancel);
            })));
}

// The nullopt names no particular module and leaves the choice to the resolver. The result is
// pinned before the local view of the manager goes away.
Result<exporter::ExporterModule> resolve_active_exporter(
    std::shared_ptr<modules::ModuleManager> manager) {
    worker::ManagerModules modules(std::move(manager));
    auto resolved = worker::resolve_export_module(modules, std::nullopt);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return exporter::pinned_exporter(*resolved);
}

Result<PreparedExport> prepare_panel_conversion(ModuleService& service, UiSession& session,
                                                const records::ExportRequest& request,
                                                const fs::path& export_folder) {
    HostLibrary& library = service.library();
    // Installed material needs no source selection, so this road takes neither the session's lock
    // nor a claim. An exporter module is resolved for the MDX target alone; for another target
    // `module` stays empty.
    if (const auto* installed = std::get_if<records::InstalledExport>(&request)) {
        std::optional<exporter::ExporterModule> module;
        if (installed->target == records::ExportFormat::mdx) {
            auto resolved = resolve_active_exporter(service.config().manager);
            if (!resolved) return std::unexpected(std::move(resolved.error()));
            module = std::move(*resolved);
        }
        auto prepared =
            library.prepare_installed_export(*installed, export_folder, std::move(module));
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        return PreparedExport(std::move(*prepared));
    }

    // DSL sources become MDX through the exporter module; MDX sources become DSL, which the Core
    // writes itself.
    const bool dsl_source = std::holds_alternative<records::DslExport>(request);
    const records::FileExport& file = file_of(request);
    std::optional<exporter::ExporterModule> module;
    // Done before state_lock is taken, so the lock is not held during the resolving and a failure
    // leaves the selection with the session. A DSL request gets a module here and is checked for
    // "import.dsl" below; an MDX request goes on with an empty `module` and is checked for
    // "import.mdx".
    if (dsl_source) {
        auto resolved = resolve_active_exporter(service.config().manager);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        module = std::move(*resolved);
    }

    // Held to the end, so that a close of the session waits until the claim is done.
    std::lock_guard lock(session.state_lock);
    // Asked under the lock because close_session raises the flag before it takes the same lock.
    // Either the flag is seen here, or the close waits and finds the claimed selection already
    // gone from the map.
    if (session.is_closed()) return std::unexpected(module_ui_error(code::module_session_closed));
    // The lookup goes through this session's own map from selection id to module id, so a
    // selection held by another session is refused as invalid.
    const auto held = session.prepared.find(file.selection_id);
    if (held == session.prepared.end()) {
        return std::unexpected(module_ui_error(code::module_selection_invalid));
    }
    auto binding = check_import_capability(service.manager(), held->second,
                                           dsl_source ? "import.dsl" : "import.mdx");
    if (!binding) return std::unexpected(std::move(binding.error()));
    // Taken before the claim, so that when no core job can be had the selection is still unclaimed
    // and the panel may try again.
    auto core_job = library.begin_core_job();
    if (!core_job) return std::unexpected(std::move(core_job.error()));
    auto claimed = library.claim_source_selection(file.selection_id,
                                                  library::ImportBinding(std::move(*binding)),
                                                  library::ImportOptions{file.encoding});
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    // Erased after the claim has succeeded: an earlier failure keeps the entry, which
    // close_session would then discard, while a claimed selection now belongs to the conversion
    // and must not be discarded by a close.
    session.prepared.erase(held);

    // A registered selection names no scratch folder; the importer's run needs one inside the
    // conversion's own folder, as an import job's lies inside its job folder.
    claimed->source.scratch_dir = claimed->work_dir.path() / "sources";
    // Reads the work folder's path before work_dir is moved into `folders` below; in the other
    // order it would ask a moved-from object.
    library::ConversionState conversion{
        std::move(claimed->binding),        std::move(claimed->source),
        std::move(claimed->options),        claimed->work_dir.path(),
        std::move(claimed->import_backend), std::nullopt};
    // The folder owners go into the prepared export with the state that names their paths, so the
    // folders are not given up when this function returns.
    exporter::ConversionFolders folders{std::move(claimed->scratch), std::move(claimed->work_dir)};
    return PreparedExport(exporter::PreparedConversion{std::move(conversion), export_folder,
                                                       file.name, std::move(*core_job),
                                                       std::move(module), std::move(folders)});
}

}  // namespace wordmere::module_host
