/*
 * Passes what an importer produces to two places: entries, metadata and resources to the package
 * writer, progress, diagnostics and source fingerprints to the job record. Progress passes through
 * a gate that may decline a report, and diagnostics are collected in a buffer to save the record
 * from a write for each one. The owner must call flush_diagnostics after the import, or the last
 * partial batch is lost. An error from the writer or the record goes back to the importer.
 */
#include "job_import_sink.hpp"

#include "job_records.hpp"

namespace wordmere::library::detail {

using records::JobStage;
using records::JobUnit;

Result<void> JobImportSink::report(JobStage stage, std::uint64_t completed,
                                   std::optional<std::uint64_t> total, JobUnit unit) {
    // A declined report leaves the diagnostics buffered too; they wait for an admitted report, a
    // full batch or the final flush.
    if (!gate_.admit(stage, completed, total, unit)) return {};
    if (auto r = flush_diagnostics(); !r) return r;
    auto saved = set_job_progress(state_, job_id_, stage, completed, total, unit);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

Result<void> JobImportSink::entry(model::ImportedEntry entry) {
    if (auto r = writer_.entry(std::move(entry)); !r) return r;
    entries_added_ += 1;
    // Reports at 256, 512 and so on. Once the importer gives real totals these counts stop, so the
    // progress does not switch between two measures.
    if (entries_added_ % kEntryReport == 0 && !totals_reported_) {
        return report(JobStage::building_package, entries_added_, std::nullopt, JobUnit::entries);
    }
    return {};
}

Result<void> JobImportSink::byte_progress(std::uint64_t completed, std::uint64_t total) {
    // A zero total is ignored and does not set the flag, so the entry counts go on.
    if (total == 0) return {};
    totals_reported_ = true;
    return report(JobStage::building_package, completed, total, JobUnit::bytes);
}

Result<void> JobImportSink::entry_progress(std::uint64_t completed, std::uint64_t total) {
    if (total == 0) return {};
    totals_reported_ = true;
    return report(JobStage::building_package, completed, total, JobUnit::entries);
}

Result<void> JobImportSink::metadata(model::DictionaryMetadata metadata) {
    if (auto r = writer_.metadata(std::move(metadata)); !r) return r;
    // Metadata saves the building stage at zero without asking the gate, so the stage change is
    // recorded even before the first entries.
    gate_.saved(JobStage::building_package, std::nullopt, JobUnit::entries);
    auto saved = set_job_progress(state_, job_id_, JobStage::building_package, 0, std::nullopt,
                                  JobUnit::entries);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

Result<void> JobImportSink::resource(std::string key, std::filesystem::path file) {
    return writer_.resource(std::move(key), std::move(file));
}

Result<void> JobImportSink::resource_fd(std::string key, int fd) {
    return writer_.resource_fd(std::move(key), fd);
}

Result<void> JobImportSink::diagnostic(model::ImportDiagnostic diagnostic) {
    // Hidden codes are dropped before buffering, so they do not add to the job's diagnostic count
    // either.
    if (is_hidden_diagnostic(diagnostic.code)) return {};
    pending_diagnostics_.push_back(std::move(diagnostic));
    if (pending_diagnostics_.size() >= kDiagnosticBatch) return flush_diagnostics();
    return {};
}

Result<void> JobImportSink::prepared_sources(std::vector<model::PreparedSource> sources) {
    std::vector<StoredFingerprint> fingerprints;
    fingerprints.reserve(sources.size());
    for (auto& s : sources)
        fingerprints.push_back({std::move(s.path), std::move(s.sha256), s.bytes});
    auto saved = record_prepared_sources(state_, job_id_, std::move(fingerprints));
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

Result<void> JobImportSink::source_progress(std::uint64_t completed, std::uint64_t total) {
    // Preparing sources leaves totals_reported_ alone: byte totals of this stage say nothing about
    // the building stage, where entry counts may still be needed.
    if (!gate_.admit(JobStage::preparing, completed, total, JobUnit::bytes)) return {};
    auto saved =
        set_job_progress(state_, job_id_, JobStage::preparing, completed, total, JobUnit::bytes);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

Result<void> JobImportSink::flush_diagnostics() {
    if (pending_diagnostics_.empty()) return {};
    auto saved = append_job_diagnostics(state_, job_id_, pending_diagnostics_);
    if (!saved) return std::unexpected(std::move(saved.error()));
    pending_diagnostics_.clear();
    return {};
}

}  // namespace wordmere::library::detail
