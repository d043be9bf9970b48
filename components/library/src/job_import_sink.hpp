#pragma once

// The receiver of one build's records: entries, metadata and resources go into the job's
// package writer; progress, diagnostics and prepared files become changes of the job's record.
// Lives for one call of ImportBackend::run_import, on the thread that makes it.

#include <cstdint>
#include <string>
#include <vector>

#include "progress_gate.hpp"
#include "state.hpp"
#include "wordmere/model/import_sink.hpp"
#include "wordmere/storage/package_writer.hpp"

namespace wordmere::library::detail {

class JobImportSink final : public model::ImportSink {
  public:
    // The sink reports entries added once per this many, until the importer reports totals.
    static constexpr std::uint64_t kEntryReport = 256;
    // Buffered diagnostics are saved once this many wait.
    static constexpr std::size_t kDiagnosticBatch = 256;

    JobImportSink(LibraryState& state, std::string_view job_id, storage::PackageWriter& writer,
                  ProgressGate& gate)
        : state_(state), job_id_(job_id), writer_(writer), gate_(gate) {}

    Result<void> entry(model::ImportedEntry entry) override;
    Result<void> byte_progress(std::uint64_t completed, std::uint64_t total) override;
    Result<void> entry_progress(std::uint64_t completed, std::uint64_t total) override;
    Result<void> metadata(model::DictionaryMetadata metadata) override;
    Result<void> resource(std::string key, std::filesystem::path file) override;
    Result<void> resource_fd(std::string key, int fd) override;
    Result<void> diagnostic(model::ImportDiagnostic diagnostic) override;
    Result<void> prepared_sources(std::vector<model::PreparedSource> sources) override;
    Result<void> source_progress(std::uint64_t completed, std::uint64_t total) override;

    // Saves what is buffered; the buffer stays as it was when the save fails.
    Result<void> flush_diagnostics();

    std::uint64_t entries_added() const { return entries_added_; }
    bool totals_reported() const { return totals_reported_; }

  private:
    // A worker or entry-count report: through the gate, with the buffer flushed first.
    Result<void> report(records::JobStage stage, std::uint64_t completed,
                        std::optional<std::uint64_t> total, records::JobUnit unit);

    LibraryState& state_;
    std::string_view job_id_;
    storage::PackageWriter& writer_;
    ProgressGate& gate_;
    std::vector<model::ImportDiagnostic> pending_diagnostics_;
    std::uint64_t entries_added_ = 0;
    bool totals_reported_ = false;
};

}  // namespace wordmere::library::detail
