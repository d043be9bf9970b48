#pragma once

// What the module host needs of the library service, as one interface: the panel sessions'
// events, leases and selections, the operations the module API forwards, and what a panel's
// export takes of the library. The application
// hands in the real library service through `make_host_library`; the host's tests use a fake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/base/channel.hpp"
#include "wordmere/exporter/installed_export.hpp"
#include "wordmere/library/import_backend.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/records/search.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/storage/catalog.hpp"

namespace wordmere::module_host {

using model::Result;

// The entry count and metadata description of an opened package version.
struct PackageSummary {
    std::optional<std::uint64_t> entries;
    std::optional<std::string> description;
};

class HostLibrary {
  public:
    virtual ~HostLibrary() = default;

    // ---- sessions
    virtual base::Receiver<records::JobSnapshot> subscribe_events() = 0;
    virtual void release_article(std::string lease_id) = 0;
    virtual void discard_source_selection(std::string_view selection_id) = 0;
    virtual std::filesystem::path profile_dir() = 0;

    // ---- articles, links and searches
    virtual Result<records::ArticleView> open_article(records::EntryRef entry) = 0;
    virtual Result<records::LinkResolution> resolve_link(records::EntryRef origin,
                                                         std::string link_id) = 0;
    virtual Result<records::SearchPage> search(records::SearchRequest request,
                                               const model::CancelToken& cancel) = 0;

    // ---- dictionaries and groups
    virtual Result<std::vector<storage::CatalogDictionaryRow>> list_dictionaries_page(
        std::optional<std::string> after, std::uint32_t limit) = 0;
    virtual storage::CatalogSnapshot index_state_snapshot() = 0;
    virtual Result<library::SegmentReadiness> segment_readiness(
        std::string_view dictionary_id, std::string_view dictionary_version) = 0;
    virtual Result<std::optional<library::DictionaryDetailsText>> dictionary_details(
        std::string_view dictionary_id) = 0;
    virtual Result<PackageSummary> package_summary(std::string_view dictionary_id,
                                                   std::string_view dictionary_version) = 0;
    virtual Result<std::set<std::string>> favorite_dictionaries() = 0;
    virtual Result<void> edit_dictionary_details(std::string_view dictionary_id,
                                                 std::string_view title,
                                                 std::string_view description) = 0;
    virtual Result<void> set_favorite_dictionary(std::string_view dictionary_id, bool favorite) = 0;
    virtual Result<void> save_group(std::string_view group_id, std::string_view title,
                                    const std::vector<std::string>& dictionary_ids) = 0;
    virtual Result<void> delete_group(std::string_view group_id) = 0;
    virtual Result<void> remove_dictionary(std::string_view dictionary_id) = 0;
    virtual Result<std::string> start_rebuild_search() = 0;
    virtual Result<records::CleanupReport> cleanup() = 0;

    // ---- jobs
    virtual Result<std::vector<records::JobSnapshot>> list_jobs_page(
        std::optional<std::string> after, std::uint32_t limit) = 0;
    virtual Result<records::JobSnapshot> get_job(std::string_view job_id) = 0;
    virtual Result<records::JobSnapshot> cancel_job(std::string_view job_id) = 0;
    virtual Result<std::string> retry_job(std::string_view job_id) = 0;
    virtual Result<records::JobSnapshot> clear_job_artifacts(std::string_view job_id) = 0;
    virtual Result<records::JobDiagnosticPage> job_diagnostics_page(std::string_view job_id,
                                                                    std::uint64_t offset,
                                                                    std::uint32_t limit) = 0;
    virtual Result<std::optional<records::JobDiagnosticSummary>> dictionary_import_report(
        std::string_view dictionary_id, std::string_view dictionary_version) = 0;

    // ---- imports
    virtual Result<std::string> start_import(const records::ImportRequest& request,
                                             const library::ImportBinding& binding) = 0;
    virtual Result<std::string> register_import_selection(
        library::StoredSource source, std::optional<storage::TempDir> scratch,
        std::vector<library::StoredFingerprint> fingerprints) = 0;
    virtual Result<storage::TempDir> create_source_staging_dir() = 0;
    virtual Result<std::optional<library::ArchiveListing>> call_capability_provider(
        const library::ImportBinding& binding, const library::StoredSource& source,
        const library::ImportOptions& options, const model::CancelToken& cancel) = 0;

    // ---- exports
    // Counts running core work while the guard lives ("core_update_prepared" while a core
    // update waits).
    virtual Result<library::CoreJobGuard> begin_core_job() = 0;
    // Takes a prepared selection out of the library for one importer.
    virtual Result<library::ClaimedSourceSelection> claim_source_selection(
        std::string_view selection_id, library::ImportBinding binding,
        library::ImportOptions options) = 0;
    // The core-job count and the lease an export of an installed version holds.
    virtual Result<exporter::PreparedLibraryExport> prepare_installed_export(
        records::InstalledExport request, std::filesystem::path export_folder,
        std::optional<exporter::ExporterModule> exporter) = 0;
};

// The library service behind the interface; articles are opened with their resource addresses
// on `resource_base` (the article resource server's "http://127.0.0.1:<port>/").
std::shared_ptr<HostLibrary> make_host_library(std::shared_ptr<library::LibraryService> service,
                                               std::string resource_base);

}  // namespace wordmere::module_host
