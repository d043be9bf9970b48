#pragma once

// Exports as the module API starts them: at most one at a time, on a thread "wordmere-export",
// with only the latest export's state kept in memory (no stored job). A failed or cancelled
// conversion keeps its temporary package so that a retry exports again without re-importing.
// Closing (at exit) cancels the running export and waits for its thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "wordmere/exporter/export_run.hpp"
#include "wordmere/exporter/installed_export.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/library/staged_package.hpp"
#include "wordmere/records/export.hpp"

namespace wordmere::exporter {

// The folders a claimed source selection brought (its extracted sources, the staging folder the
// temporary package is built in), kept while the conversion may still run or be retried.
struct ConversionFolders {
    std::optional<storage::TempDir> scratch;
    std::optional<storage::TempDir> staging;
};

// A conversion of sources a panel selected: the temporary package is built (or re-checked) on
// the export thread.
struct PreparedConversion {
    library::ConversionState conversion;
    std::filesystem::path export_folder;
    std::optional<std::string> name;
    library::CoreJobGuard core_job;
    std::optional<ExporterModule> exporter;  // present for MDX output
    ConversionFolders folders;
};

using PreparedExport = std::variant<PreparedLibraryExport, PreparedConversion>;

// What the module host service does for exports: it reads the panel's request against its
// session and the library, and knows the active exporter module.
class ExportHost {
  public:
    virtual ~ExportHost() = default;
    // An installed version through `prepare_installed_export`, or the panel's prepared selection;
    // the exporter module resolved for MDX output.
    virtual Result<PreparedExport> prepare_export_request(
        const records::ExportRequest& request, const std::filesystem::path& export_folder) = 0;
    // "capability_unavailable" when no compatible exporter module is active.
    virtual Result<ExporterModule> resolve_export_module() = 0;
    virtual Result<library::CoreJobGuard> begin_core_job() = 0;
};

class ExportJobs {
  public:
    ExportJobs(std::shared_ptr<ExportHost> host, ModuleExportRun module_run);
    ExportJobs(const ExportJobs&) = delete;
    ExportJobs& operator=(const ExportJobs&) = delete;
    // Closes.
    ~ExportJobs();

    // "export_closed" after closing, "export_busy" while an export runs; the host's preparation
    // failure otherwise. A failed start leaves the latest export's record as it was.
    Result<records::ExportSnapshot> start_export_job(const std::filesystem::path& export_folder,
                                                     const records::ExportRequest& request);
    // The same with the preparation of one caller: a panel's request is read against the
    // panel's own session, which only the caller knows.
    Result<records::ExportSnapshot> start_export_job(const std::filesystem::path& export_folder,
                                                     const records::ExportRequest& request,
                                                     ExportHost& host);
    // Exports the failed conversion's temporary package again ("export_retry_unavailable" when
    // the latest export kept none).
    Result<records::ExportSnapshot> retry_export_job(const std::filesystem::path& export_folder,
                                                     std::optional<std::string> name);
    // Cancels the latest export while it runs; "export_not_found" for any other id.
    Result<void> cancel_export_job(std::string_view id);
    std::optional<records::ExportSnapshot> get_export_job();
    // Refuses every later start, cancels the running export and joins its thread.
    void close_export_jobs();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace wordmere::exporter
