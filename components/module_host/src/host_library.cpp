// The library service behind the module host's interface: each call forwards unchanged.

#include "wordmere/module_host/host_library.hpp"

#include "wordmere/library/resource_access.hpp"

namespace wordmere::module_host {

namespace {

class ServiceLibrary final : public HostLibrary {
  public:
    ServiceLibrary(std::shared_ptr<library::LibraryService> service, std::string resource_base)
        : s_(std::move(service)), resource_base_(std::move(resource_base)) {}

    base::Receiver<records::JobSnapshot> subscribe_events() override {
        return s_->subscribe_events();
    }
    void release_article(std::string lease_id) override {
        s_->resource_access().release_article(std::move(lease_id));
    }
    void discard_source_selection(std::string_view id) override {
        s_->discard_source_selection(id);
    }
    std::filesystem::path profile_dir() override { return s_->profile_dir(); }

    Result<records::ArticleView> open_article(records::EntryRef entry) override {
        auto access = library::check_resource_origin(s_->resource_access(), resource_base_);
        if (!access) return std::unexpected(std::move(access.error()));
        return access->open_article(std::move(entry));
    }
    Result<records::LinkResolution> resolve_link(records::EntryRef origin,
                                                 std::string link_id) override {
        auto access = library::check_resource_origin(s_->resource_access(), resource_base_);
        if (!access) return std::unexpected(std::move(access.error()));
        return access->resolve_link(std::move(origin), std::move(link_id));
    }
    Result<records::SearchPage> search(records::SearchRequest request,
                                       const model::CancelToken& cancel) override {
        return s_->search(std::move(request), cancel);
    }

    Result<std::vector<storage::CatalogDictionaryRow>> list_dictionaries_page(
        std::optional<std::string> after, std::uint32_t limit) override {
        return s_->list_dictionaries_page(std::move(after), limit);
    }
    storage::CatalogSnapshot index_state_snapshot() override { return s_->index_state_snapshot(); }
    Result<library::SegmentReadiness> segment_readiness(std::string_view id,
                                                        std::string_view version) override {
        return s_->segment_readiness(id, version);
    }
    Result<std::optional<library::DictionaryDetailsText>> dictionary_details(
        std::string_view id) override {
        return s_->dictionary_details(id);
    }
    Result<PackageSummary> package_summary(std::string_view id, std::string_view version) override {
        auto reader = s_->open_package_reader(id, version);
        if (!reader) return std::unexpected(std::move(reader.error()));
        return PackageSummary{reader->manifest().entries,
                              reader->manifest().package.metadata.description};
    }
    Result<std::set<std::string>> favorite_dictionaries() override {
        return s_->favorite_dictionaries();
    }
    Result<void> edit_dictionary_details(std::string_view id, std::string_view title,
                                         std::string_view description) override {
        return s_->edit_dictionary_details(id, title, description);
    }
    Result<void> set_favorite_dictionary(std::string_view id, bool favorite) override {
        return s_->set_favorite_dictionary(id, favorite);
    }
    Result<void> save_group(std::string_view id, std::string_view title,
                            const std::vector<std::string>& ids) override {
        return s_->save_group(id, title, ids);
    }
    Result<void> delete_group(std::string_view id) override { return s_->delete_group(id); }
    Result<void> remove_dictionary(std::string_view id) override {
        return s_->remove_dictionary(id);
    }
    Result<std::string> start_rebuild_search() override { return s_->start_rebuild_search(); }
    Result<records::CleanupReport> cleanup() override { return s_->cleanup(); }

    Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string> after,
                                                             std::uint32_t limit) override {
        return s_->list_jobs_page(std::move(after), limit);
    }
    Result<records::JobSnapshot> get_job(std::string_view id) override { return s_->get_job(id); }
    Result<records::JobSnapshot> cancel_job(std::string_view id) override {
        return s_->cancel_job(id);
    }
    Result<std::string> retry_job(std::string_view id) override { return s_->retry_job(id); }
    Result<records::JobSnapshot> clear_job_artifacts(std::string_view id) override {
        return s_->clear_job_artifacts(id);
    }
    Result<records::JobDiagnosticPage> job_diagnostics_page(std::string_view id,
                                                            std::uint64_t offset,
                                                            std::uint32_t limit) override {
        return s_->job_diagnostics_page(id, offset, limit);
    }
    Result<std::optional<records::JobDiagnosticSummary>> dictionary_import_report(
        std::string_view id, std::string_view version) override {
        return s_->dictionary_import_report(id, version);
    }

    Result<std::string> start_import(const records::ImportRequest& request,
                                     const library::ImportBinding& binding) override {
        return s_->start_import(request, binding);
    }
    Result<std::string> register_import_selection(
        library::StoredSource source, std::optional<storage::TempDir> scratch,
        std::vector<library::StoredFingerprint> fingerprints) override {
        return s_->register_import_selection(std::move(source), std::move(scratch),
                                             std::move(fingerprints));
    }
    Result<storage::TempDir> create_source_staging_dir() override {
        return s_->create_source_staging_dir();
    }
    Result<std::optional<library::ArchiveListing>> call_capability_provider(
        const library::ImportBinding& binding, const library::StoredSource& source,
        const library::ImportOptions& options, const model::CancelToken& cancel) override {
        return s_->call_capability_provider(binding, source, options, cancel);
    }

    Result<library::CoreJobGuard> begin_core_job() override { return s_->begin_core_job(); }
    Result<library::ClaimedSourceSelection> claim_source_selection(
        std::string_view selection_id, library::ImportBinding binding,
        library::ImportOptions options) override {
        return s_->claim_source_selection(selection_id, std::move(binding), std::move(options));
    }
    Result<exporter::PreparedLibraryExport> prepare_installed_export(
        records::InstalledExport request, std::filesystem::path export_folder,
        std::optional<exporter::ExporterModule> exporter) override {
        return exporter::prepare_installed_export(*s_, std::move(request), std::move(export_folder),
                                                  std::move(exporter));
    }

  private:
    std::shared_ptr<library::LibraryService> s_;
    std::string resource_base_;
};

}  // namespace

std::shared_ptr<HostLibrary> make_host_library(std::shared_ptr<library::LibraryService> service,
                                               std::string resource_base) {
    return std::make_shared<ServiceLibrary>(std::move(service), std::move(resource_base));
}

}  // namespace wordmere::module_host
