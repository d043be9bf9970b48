#pragma once

// The one way the library reaches importers: a shared object, callable from several threads at
// once, chosen at start-up. The module runtime provides the real one; `UnavailableImportBackend`
// stands in when no module host is configured and answers every call without side effects.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/model/import_sink.hpp"
#include "wordmere/records/stored_job.hpp"

namespace wordmere::library {

using contracts::SourceFilter;
using contracts::wire::ImportOptions;
using contracts::wire::ImportSummary;
using model::AppError;
using model::CancelToken;
using model::Result;
using records::ImportBinding;
using records::LegacyBuiltinBinding;
using records::ModuleBinding;
using records::StoredFingerprint;
using records::StoredSource;

// What an importer's archive inspection answers; passed through untouched.
using ArchiveListing = nlohmann::json;

// The capability the library asks for when it imports a dictionary source.
inline constexpr std::string_view kDslImportCapability = "import.dsl";
// The MDX importer may run while DSL import is switched off, and its prepared file sets are held
// to the fingerprints a job recorded first.
inline constexpr std::string_view kMdxImporterId = "xq.fenowl.import.mdx";

// "builtin.import.dsl" "0.1.0" contract 1: what a stored import job without a binding stands for.
ImportBinding legacy_builtin_binding();
// True for a module binding of the MDX importer.
bool is_mdx_binding(const ImportBinding& binding);

class ImportBackend {
  public:
    virtual ~ImportBackend() = default;

    virtual Result<std::vector<SourceFilter>> source_filters(std::string_view capability_id) = 0;
    virtual Result<ImportBinding> resolve_importer(std::string_view capability_id) = 0;
    virtual Result<void> check_binding(const ImportBinding& binding) = 0;
    // No listing (nullopt) is a success.
    virtual Result<std::optional<ArchiveListing>> inspect_archive(const ImportBinding& binding,
                                                                  const StoredSource& source,
                                                                  const ImportOptions& options,
                                                                  const CancelToken& cancel) = 0;
    // Passes every record of the import to `sink` during the call, in the importer's order, and
    // answers the importer's summary.
    virtual Result<ImportSummary> run_import(const ImportBinding& binding,
                                             const StoredSource& source,
                                             const ImportOptions& options, model::ImportSink& sink,
                                             const CancelToken& cancel) = 0;
};

class UnavailableImportBackend final : public ImportBackend {
  public:
    Result<std::vector<SourceFilter>> source_filters(std::string_view capability_id) override;
    Result<ImportBinding> resolve_importer(std::string_view capability_id) override;
    Result<void> check_binding(const ImportBinding& binding) override;
    Result<std::optional<ArchiveListing>> inspect_archive(const ImportBinding& binding,
                                                          const StoredSource& source,
                                                          const ImportOptions& options,
                                                          const CancelToken& cancel) override;
    Result<ImportSummary> run_import(const ImportBinding& binding, const StoredSource& source,
                                     const ImportOptions& options, model::ImportSink& sink,
                                     const CancelToken& cancel) override;
};

}  // namespace wordmere::library
