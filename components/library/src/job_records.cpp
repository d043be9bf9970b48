/*
 * Loads and changes the stored job records. Every change goes through update_job_record, which
 * loads the record under a lock, applies a small change function, raises the sequence number,
 * saves to the catalog and then sends the new snapshot to the subscribers. The functions built on
 * it differ only in which fields they set and in how diagnostics are saved with the record. The
 * rest compares source fingerprints and names the diagnostics that are not shown.
 */
#include "job_records.hpp"

#include <algorithm>

#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::library::detail {

namespace code = model::code;

AppError job_defect_error() {
    return AppError::make(code::internal_error,
                          "Внутренняя ошибка фоновой задачи; перезапустите приложение");
}

// The id is validated before it reaches the catalog. A missing record and an unreadable one give
// different errors: job_not_found and invalid data.
Result<StoredJob> load_job_record(LibraryState& state, std::string_view job_id) {
    if (auto r = storage::validate_identifier(job_id); !r) return std::unexpected(r.error());
    auto value = state.catalog->load_job(job_id);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return model::fail(code::job_not_found, "Задача не найдена");
    auto job = StoredJob::from_json_value(**value);
    if (!job) return std::unexpected(AppError::invalid_data());
    return std::move(*job);
}

void publish_job_snapshot(LibraryState& state, const StoredJob& job) {
    std::lock_guard lock(state.event_subscribers_lock);
    auto& subscribers = state.event_subscribers;
    // The predicate does the sending: erase_if calls it once for each subscriber, and its result
    // decides who is removed. try_send does not wait, so a slow subscriber cannot hold up a job
    // update.
    std::erase_if(subscribers, [&](base::Sender<JobSnapshot>& subscriber) {
        auto sent = subscriber.try_send(job.snapshot);
        // A full channel keeps its place and misses this one; a dropped receiver goes.
        return !sent && sent.error() == base::SendError::closed;
    });
}

// The lock covers load, change, save and publish, so concurrent updates do not overwrite each
// other and snapshots go out in sequence order. The change function runs under that lock and must
// not update the same job itself: at best the outer save would overwrite its work.
Result<StoredJob> update_job_record(LibraryState& state, std::string_view job_id,
                                    const JobChange& change) {
    std::lock_guard lock(state.job_record_lock);
    auto job = load_job_record(state, job_id);
    if (!job) return job;
    RecordSave save;
    // An error from the change function leaves the stored record as it was, and nothing is sent.
    if (auto r = change(*job, save); !r) return std::unexpected(std::move(r.error()));
    // Goes up by one with each save, so a subscriber that missed a snapshot sees a gap, such as 7
    // followed by 9.
    job->snapshot.sequence += 1;
    // Errors are often made where the job is unknown, so the id is filled in here for all of them.
    if (job->snapshot.error) job->snapshot.error->job_id = job->snapshot.job_id;
    const auto value = job->to_json_value();
    Result<void> saved;
    // Diagnostics are saved in the same catalog call as the record that counts them. The nullopt
    // batch is the request to clear.
    switch (save.kind) {
        case RecordSave::Kind::job:
            saved = state.catalog->save_job(job_id, value);
            break;
        case RecordSave::Kind::append_diagnostics:
            saved = state.catalog->save_job_with_diagnostics(job_id, value, save.batch);
            break;
        case RecordSave::Kind::clear_diagnostics:
            saved = state.catalog->save_job_with_diagnostics(job_id, value, std::nullopt);
            break;
    }
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Sent only after a successful save, so subscribers do not see a state that was not stored.
    publish_job_snapshot(state, *job);
    return job;
}

// Replaces the four progress fields together, since completed and total mean nothing without their
// unit. An error already in the record stays.
Result<StoredJob> set_job_progress(LibraryState& state, std::string_view job_id, JobStage stage,
                                   std::uint64_t completed, std::optional<std::uint64_t> total,
                                   JobUnit unit) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = stage;
        job.snapshot.completed = completed;
        job.snapshot.total = total;
        job.snapshot.unit = unit;
        return {};
    });
}

// Records the error but leaves the stage as it is; finish_job_with_error is the one that also ends
// the job.
Result<StoredJob> set_job_error(LibraryState& state, std::string_view job_id, AppError error) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.error = std::move(error);
        return {};
    });
}

Result<StoredJob> set_job_generation(LibraryState& state, std::string_view job_id,
                                     std::string generation) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        job.generation = std::move(generation);
        return {};
    });
}

// Clears the cancel request along with the error. The package flags, sources and diagnostics stay;
// the diagnostics go when a new build attempt begins.
Result<StoredJob> reset_job_for_retry(LibraryState& state, std::string_view job_id) {
    return update_job_record(state, job_id, [](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = JobStage::queued;
        job.snapshot.cancel_requested = false;
        job.snapshot.error.reset();
        return {};
    });
}

Result<StoredJob> mark_job_artifacts_cleared(LibraryState& state, std::string_view job_id,
                                             bool keep_package) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        // An interrupted job whose files are gone is no longer shown as interrupted, so it becomes
        // cancelled. Other stages are kept.
        if (job.snapshot.stage == JobStage::interrupted) job.snapshot.stage = JobStage::cancelled;
        // The three flags describe a package, so they are reset together when it is not kept.
        if (!keep_package) {
            job.package_verified = false;
            job.published = false;
            job.headwords_verified = false;
        }
        return {};
    });
}

Result<StoredJob> finish_job_with_error(LibraryState& state, std::string_view job_id,
                                        AppError error) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        // The code must be read before the error is moved on the next line. A cancel is stored as
        // its own stage, not as a failure.
        job.snapshot.stage = error.code == code::cancelled ? JobStage::cancelled : JobStage::failed;
        job.snapshot.error = std::move(error);
        return {};
    });
}

Result<StoredJob> mark_package_verified(LibraryState& state, std::string_view job_id,
                                        std::uint64_t entries) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = JobStage::package_verified;
        job.package_verified = true;
        // Completed equals total, so the stage shows as full: 500 entries give 500 of 500.
        job.snapshot.completed = entries;
        job.snapshot.total = entries;
        job.snapshot.unit = JobUnit::entries;
        return {};
    });
}

Result<StoredJob> mark_package_published(LibraryState& state, std::string_view job_id) {
    return update_job_record(state, job_id, [](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = JobStage::package_published;
        job.published = true;
        return {};
    });
}

Result<StoredJob> mark_headwords_verified(LibraryState& state, std::string_view job_id) {
    return update_job_record(state, job_id, [](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = JobStage::headwords_verified;
        job.headwords_verified = true;
        return {};
    });
}

namespace {

// A path's components without "." (and the empty one a trailing separator leaves).
std::vector<std::filesystem::path> plain_components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path) {
        // "a/./b/" and "a/b" both give a, b. A ".." is kept, because dropping it could change
        // which file is meant.
        if (part.empty() || part == ".") continue;
        out.push_back(part);
    }
    return out;
}

}  // namespace

// Compares position by position, so the same files in another order are not equal. Size and hash
// are compared before the paths are split.
bool fingerprints_equal(const std::vector<StoredFingerprint>& a,
                        const std::vector<StoredFingerprint>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].bytes != b[i].bytes || a[i].sha256 != b[i].sha256) return false;
        if (plain_components(a[i].path) != plain_components(b[i].path)) return false;
    }
    return true;
}

Result<StoredJob> record_prepared_sources(LibraryState& state, std::string_view job_id,
                                          std::vector<StoredFingerprint> fingerprints) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        // The MDX importer's prepared set must be the one the job was started with: a set
        // changed between the import's attempts would mix two dictionaries.
        const bool held = job.import_binding && is_mdx_binding(*job.import_binding);
        // The first attempt has no stored sources and accepts any set. Importers other than MDX
        // may replace the set each time.
        if (held && !job.sources.empty() && !fingerprints_equal(job.sources, fingerprints)) {
            return model::fail(code::source_changed,
                               "Подготовленные файлы MDX/MDD изменились перед чтением");
        }
        job.sources = std::move(fingerprints);
        return {};
    });
}

Result<StoredJob> append_job_diagnostics(LibraryState& state, std::string_view job_id,
                                         const std::vector<model::ImportDiagnostic>& diagnostics) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave& save) -> Result<void> {
        save.kind = RecordSave::Kind::append_diagnostics;
        // Numbering continues from the count before this batch: with 300 already stored, a batch
        // of 256 starts at ordinal 300 and the count becomes 556.
        save.batch.first_ordinal = job.snapshot.diagnostic_count;
        save.batch.items = diagnostics;
        job.snapshot.diagnostic_count += diagnostics.size();
        auto& kept = job.snapshot.diagnostics;
        for (const auto& d : diagnostics) {
            // The record itself keeps only the first kRecordDiagnostics items, while the whole
            // batch goes to the catalog and the count includes them all.
            if (kept.size() >= kRecordDiagnostics) break;
            kept.push_back(d);
        }
        return {};
    });
}

Result<StoredJob> begin_import_attempt(LibraryState& state, std::string_view job_id,
                                       std::optional<std::string> base_version) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave& save) -> Result<void> {
        // The stored diagnostics are cleared in the same save that resets the count, so the new
        // attempt numbers its diagnostics from 0 without meeting old ones.
        save.kind = RecordSave::Kind::clear_diagnostics;
        job.base_version = std::move(base_version);
        job.snapshot.diagnostics.clear();
        job.snapshot.diagnostic_count = 0;
        return {};
    });
}

// Matches the exact code strings; any other code is kept and shown.
bool is_hidden_diagnostic(std::string_view code) {
    return code == "missing_abbreviations_file" || code == "repaired_markup";
}

}  // namespace wordmere::library::detail
