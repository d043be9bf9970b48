#pragma once

// Every change of a stored job goes through one read-modify-write under `job_record_lock`: load
// the record, change it, raise `sequence`, stamp the error with the job's id, save it whole, and
// only then publish its snapshot. A failed save publishes nothing and leaves the row as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "state.hpp"
#include "wordmere/model/entry.hpp"

namespace wordmere::library::detail {

using records::JobStage;
using records::JobUnit;

// The internal failure of a job, as stored: the jobs thread goes on.
AppError job_defect_error();

// The stored job under `job_id`: "invalid_identifier", "job_not_found", "invalid_data".
Result<StoredJob> load_job_record(LibraryState& state, std::string_view job_id);

// How a change is saved: the row alone, the row with a batch of diagnostic rows appended, or the
// row with every diagnostic row of the job deleted.
struct RecordSave {
    enum class Kind { job, append_diagnostics, clear_diagnostics };
    Kind kind = Kind::job;
    storage::DiagnosticBatch batch;
};

using JobChange = std::function<Result<void>(StoredJob& job, RecordSave& save)>;

// The pattern itself; answers the record as saved.
Result<StoredJob> update_job_record(LibraryState& state, std::string_view job_id,
                                    const JobChange& change);

// Offers the job's snapshot to every subscriber without blocking; forgets those that are gone.
void publish_job_snapshot(LibraryState& state, const StoredJob& job);

// ---- the mutators

Result<StoredJob> set_job_progress(LibraryState& state, std::string_view job_id, JobStage stage,
                                   std::uint64_t completed, std::optional<std::uint64_t> total,
                                   JobUnit unit);
Result<StoredJob> set_job_error(LibraryState& state, std::string_view job_id, AppError error);
Result<StoredJob> set_job_generation(LibraryState& state, std::string_view job_id,
                                     std::string generation);
Result<StoredJob> reset_job_for_retry(LibraryState& state, std::string_view job_id);
Result<StoredJob> mark_job_artifacts_cleared(LibraryState& state, std::string_view job_id,
                                             bool keep_package);
// Stage "cancelled" for the code "cancelled", else "failed", with the error.
Result<StoredJob> finish_job_with_error(LibraryState& state, std::string_view job_id,
                                        AppError error);
Result<StoredJob> mark_package_verified(LibraryState& state, std::string_view job_id,
                                        std::uint64_t entries);
Result<StoredJob> mark_package_published(LibraryState& state, std::string_view job_id);
Result<StoredJob> mark_headwords_verified(LibraryState& state, std::string_view job_id);
Result<StoredJob> record_prepared_sources(LibraryState& state, std::string_view job_id,
                                          std::vector<StoredFingerprint> fingerprints);
Result<StoredJob> append_job_diagnostics(LibraryState& state, std::string_view job_id,
                                         const std::vector<model::ImportDiagnostic>& diagnostics);
Result<StoredJob> begin_import_attempt(LibraryState& state, std::string_view job_id,
                                       std::optional<std::string> base_version);

// The diagnostic lists of a record keep at most this many.
inline constexpr std::size_t kRecordDiagnostics = 200;
// Dropped on arrival and hidden from pages built from a record's own list.
bool is_hidden_diagnostic(std::string_view code);

// Same length, and at each position the same byte count, the same path (component by component,
// "." components ignored) and the same digest text.
bool fingerprints_equal(const std::vector<StoredFingerprint>& a,
                        const std::vector<StoredFingerprint>& b);

}  // namespace wordmere::library::detail
