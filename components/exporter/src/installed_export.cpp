/*
 * Collects what an export of an installed dictionary needs, stopping at the first step that fails,
 * so that the export itself can run later from one object.
 */
#include "wordmere/exporter/installed_export.hpp"

namespace wordmere::exporter {

model::Result<PreparedLibraryExport> prepare_installed_export(
    library::LibraryService& library, records::InstalledExport request,
    std::filesystem::path export_folder, std::optional<ExporterModule> exporter) {
    auto core_job = library.begin_core_job();
    if (!core_job) return std::unexpected(std::move(core_job.error()));
    auto lease = library.resource_access().check_dictionary_version(request.dictionary_id,
                                                                    request.dictionary_version);
    // The guard goes with the failure, taking the count back down.
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto details = library.dictionary_details(request.dictionary_id);
    if (!details) return std::unexpected(std::move(details.error()));
    // A missing or empty library title falls back to the one in the package manifest. This must be
    // read before the lease is moved away below.
    std::string title = *details && !(*details)->title.empty()
                            ? std::move((*details)->title)
                            : lease->reader.manifest().package.metadata.title;
    // The lease and the core job move into the result, so both are held as long as the prepared
    // export lives.
    return PreparedLibraryExport{std::move(*lease),        std::move(title),
                                 std::move(export_folder), std::move(request.name),
                                 std::move(*core_job),     std::move(exporter)};
}

}  // namespace wordmere::exporter
