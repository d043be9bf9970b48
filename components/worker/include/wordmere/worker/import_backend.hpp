#pragma once

// The library's import back-end served by importer modules: which active worker module provides
// an import capability (the smallest module id wins), its file-dialog filters, pinning a job to
// that exact version and checking the pin later, asking the module to list an archive's
// dictionaries, and running the import itself through the worker runtime. Stateless between
// calls: every call reads the registry afresh; any number of calls may run at once.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "wordmere/library/import_backend.hpp"
#include "wordmere/worker/installed_modules.hpp"

namespace wordmere::worker {

// The capability a module must provide to choose one dictionary inside an archive.
inline constexpr std::string_view kArchiveInspectCapability = "inspect.dsl.archive";

class ModuleImportBackend final : public library::ImportBackend {
  public:
    explicit ModuleImportBackend(std::shared_ptr<InstalledModules> modules)
        : modules_(std::move(modules)) {}

    Result<std::vector<contracts::SourceFilter>> source_filters(
        std::string_view capability_id) override;
    Result<library::ImportBinding> resolve_importer(std::string_view capability_id) override;
    Result<void> check_binding(const library::ImportBinding& binding) override;
    Result<std::optional<library::ArchiveListing>> inspect_archive(
        const library::ImportBinding& binding, const StoredSource& source,
        const ImportOptions& options, const CancelToken& cancel) override;
    Result<ImportSummary> run_import(const library::ImportBinding& binding,
                                     const StoredSource& source, const ImportOptions& options,
                                     model::ImportSink& sink, const CancelToken& cancel) override;

  private:
    std::shared_ptr<InstalledModules> modules_;
};

}  // namespace wordmere::worker
