/*
 * Brings the stored records back in line with the packages and the index found on disk when a
 * library opens. Packages come first: a damaged active version gives way to its previous one, or
 * the dictionary is marked unavailable. Then the snapshot is read again, and the stored jobs are
 * settled against it as ready, queued again, failed, cancelled or interrupted. Job decisions
 * depend on what the package phase found, so the two cannot change places. The ids of jobs to run
 * again are answered to the caller, which does the queueing.
 */
#include "recovery.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "job_records.hpp"
#include "runner.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/database.hpp"
#include "wordmere/storage/package_verify.hpp"

namespace wordmere::library::detail {

namespace code = model::code;
using records::is_final_stage;
using records::JobKind;
using records::JobStage;

namespace {

using VersionKey = std::pair<std::string, std::string>;

// What a version's check found: usable (with a manifest to record when it had none), damaged,
// or not looked at for a passing reason.
struct VersionCheck {
    enum class Outcome { usable, damaged, unknown };
    Outcome outcome = Outcome::usable;
    std::optional<model::PackageManifest> record;
};

// Sorts a failure by its code: checksum_mismatch means damaged, while a code outside the list in
// is_package_finding means unknown, so a passing read error does not cost a dictionary its active
// version.
VersionCheck judged(const AppError& failure) {
    return {is_package_finding(failure.code) ? VersionCheck::Outcome::damaged
                                             : VersionCheck::Outcome::unknown,
            std::nullopt};
}

// The quick check (file sizes and digests against the recorded manifest) or, with `full` or
// without a recorded manifest, the whole verification. The catalog's own failures are answered
// and end the recovery; the package's only decide about the version.
Result<VersionCheck> verify_dictionary_version(LibraryState& state, std::string_view dictionary_id,
                                               std::string_view version, bool full) {
    auto reader = open_version_package(state, dictionary_id, version);
    if (!reader) return judged(reader.error());
    auto recorded = state.catalog->verified_manifest(dictionary_id, version);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    // With nothing recorded to compare against, the whole verification runs even when full is
    // false. The manifest goes back in record for the caller to store, which lets the next start
    // take the quick check.
    if (!*recorded) {
        if (auto r = storage::verify_package(*reader); !r) return judged(r.error());
        return VersionCheck{VersionCheck::Outcome::usable, reader->manifest()};
    }
    // Compared as JSON values: a manifest laid out anew reads the same.
    if (reader->manifest().to_json_value() != **recorded) {
        return judged(
            AppError::make(code::checksum_mismatch, "Манифест пакета изменился после проверки"));
    }
    auto r = full ? storage::verify_package(*reader) : storage::verify_package_checksum(*reader);
    if (!r) return judged(r.error());
    return VersionCheck{};
}

// The message depends on whether the dictionary went back to an earlier version, so restored must
// be complete before the first call.
Result<StoredJob> fail_job_package_unavailable(LibraryState& state, std::string_view job_id,
                                               const std::set<std::string>& restored) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = JobStage::failed;
        job.snapshot.error =
            restored.contains(job.snapshot.dictionary_id)
                ? AppError::make(code::package_unavailable,
                                 "Новый пакет недоступен; восстановлена проверенная предыдущая "
                                 "версия")
                : AppError::make(code::package_unavailable,
                                 "Пакет недоступен; словарь исключён из поиска до повторного "
                                 "импорта");
        return {};
    });
}

// Whether the package was usable is kept in package_verified along with the interrupted stage.
Result<StoredJob> mark_job_interrupted(LibraryState& state, std::string_view job_id,
                                       bool package_usable) {
    return update_job_record(state, job_id, [&](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = JobStage::interrupted;
        job.snapshot.error = AppError::make(
            code::interrupted,
            "Импорт прерван; действующая версия сохранена. Доступны повтор или очистка");
        job.package_verified = package_usable;
        return {};
    });
}

// A rebuild made redundant by another one queued at the same start: one rebuild rebuilds all.
Result<StoredJob> cancel_duplicate_rebuild(LibraryState& state, std::string_view job_id) {
    return update_job_record(state, job_id, [](StoredJob& job, RecordSave&) -> Result<void> {
        job.snapshot.stage = JobStage::cancelled;
        job.snapshot.error = CancelToken::cancelled_error();
        return {};
    });
}

// Phase 1: the active package of every ready dictionary. Answers the damaged versions and the
// dictionaries that went back to their previous version.
Result<void> recover_packages(LibraryState& state, std::set<VersionKey>& affected,
                              std::set<std::string>& restored) {
    auto snapshot = state.catalog->snapshot();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // Walks a snapshot taken beforehand, so versions restored inside the loop do not alter what is
    // being walked.
    for (const auto& d : snapshot->dictionaries) {
        auto active =
            verify_dictionary_version(state, d.dictionary_id, d.dictionary_version, false);
        if (!active) return std::unexpected(std::move(active.error()));
        // Not readable just now: out of search for this session, looked at again next start.
        if (active->outcome == VersionCheck::Outcome::unknown) {
            state.unreadable_versions.insert({d.dictionary_id, d.dictionary_version});
            continue;
        }
        if (active->outcome == VersionCheck::Outcome::usable) {
            if (active->record) {
                if (auto r = state.catalog->set_verified_manifest(*active->record); !r) return r;
            }
            continue;
        }
        // Suppose version 2 is active and damaged, and version 1 came before it. If 1 passes, it
        // becomes active again; if 1 is damaged too, or there is none, the dictionary is marked
        // unavailable; if 1 cannot be read just now, the catalog is left alone.
        auto previous = state.catalog->previous_version(d.dictionary_id);
        if (!previous) return std::unexpected(std::move(previous.error()));
        std::optional<VersionCheck> earlier;
        if (*previous) {
            // The full check is asked for here, even with a recorded manifest, because this
            // version is about to take over as the active one.
            auto checked = verify_dictionary_version(state, d.dictionary_id, **previous, true);
            if (!checked) return std::unexpected(std::move(checked.error()));
            earlier = std::move(*checked);
        }
        // The previous version could not be looked at just now: nothing is decided this time,
        // but the damaged active version is not searched either.
        if (earlier && earlier->outcome == VersionCheck::Outcome::unknown) {
            state.unreadable_versions.insert({d.dictionary_id, d.dictionary_version});
            continue;
        }
        // Added only once the undecided case is behind us, because the job phase fails every job
        // whose version is in this set.
        affected.insert({d.dictionary_id, d.dictionary_version});
        if (earlier && earlier->outcome == VersionCheck::Outcome::usable) {
            if (earlier->record) {
                // Recorded before the switch, so a stop between the two steps does not leave an
                // active version without its manifest.
                if (auto r = state.catalog->set_verified_manifest(*earlier->record); !r) return r;
            }
            if (auto r = state.catalog->restore_active_version(d.dictionary_id, **previous); !r) {
                return r;
            }
            restored.insert(d.dictionary_id);
        } else if (auto r = state.catalog->mark_dictionary_unavailable(d.dictionary_id); !r) {
            return r;
        }
    }
    return {};
}

}  // namespace

// These codes say something about the package itself. A code for a passing condition must not be
// added: one failed read would then be enough to switch versions or mark a dictionary unavailable.
bool is_package_finding(std::string_view failure) {
    return failure == code::checksum_mismatch || failure == code::invalid_package ||
           failure == code::dictionary_mismatch || failure == code::file_not_found ||
           failure == code::unsafe_resource_path || failure == code::unsupported_package_version ||
           failure == code::invalid_data || failure == code::invalid_identifier ||
           failure == code::incomplete_package;
}

// True as soon as one dictionary has no segment in the active generation or only half of one, such
// as headwords ready but full text not. With no dictionaries the answer is false.
Result<bool> search_index_incomplete(LibraryState& state) {
    auto generation = state.search_index->active_generation();
    if (!generation) return std::unexpected(std::move(generation.error()));
    auto snapshot = session_snapshot(state);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    for (const auto& d : snapshot->dictionaries) {
        auto status =
            state.search_index->segment_status(*generation, d.dictionary_id, d.dictionary_version);
        if (!status) return std::unexpected(std::move(status.error()));
        if (!*status || !(*status)->headwords_ready || !(*status)->fts_ready) return true;
    }
    return false;
}

Result<std::vector<std::string>> recover_library(LibraryState& state) {
    std::set<VersionKey> affected;
    std::set<std::string> restored;
    if (auto r = recover_packages(state, affected, restored); !r) {
        return std::unexpected(std::move(r.error()));
    }
    // Read again because the package phase may have changed active versions or taken dictionaries
    // out.
    auto snapshot = state.catalog->snapshot();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    {
        std::unique_lock lock(state.catalog_snapshot_lock);
        state.catalog_snapshot = *snapshot;
        // Only the shared copy loses the unreadable versions. The local snapshot keeps them, so a
        // job of a version that is merely unreadable today still counts below as belonging to an
        // active version.
        hold_out_unreadable(state, state.catalog_snapshot);
    }
    auto generation = state.search_index->active_generation();
    if (!generation) return std::unexpected(std::move(generation.error()));

    auto rows = state.catalog->load_all_jobs();
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> requeue;
    bool rebuild_requeued = false;
    for (const auto& row : *rows) {
        // A row that cannot be read as a job ends the recovery with an error, and
        // LibraryService::open fails with it.
        if (!row.is_object()) return std::unexpected(AppError::invalid_data());
        auto job = StoredJob::from_json_value(row);
        if (!job) return std::unexpected(AppError::invalid_data());
        const std::string& id = job->snapshot.job_id;
        if (auto r = storage::validate_identifier(id); !r) return std::unexpected(r.error());
        const JobStage stage = job->snapshot.stage;
        if (job->snapshot.kind == JobKind::rebuild_search) {
            if (is_final_stage(stage)) continue;
            bool complete = false;
            // Equal generations mean the job stopped after its activation, so what remains to be
            // asked is whether every segment is there. With any other generation its work never
            // became active and it has to run again.
            if (job->generation == *generation) {
                auto incomplete = search_index_incomplete(state);
                if (!incomplete) return std::unexpected(std::move(incomplete.error()));
                complete = !*incomplete;
            }
            if (complete) {
                auto r = set_job_progress(state, id, JobStage::ready, job->snapshot.completed,
                                          job->snapshot.total, records::JobUnit::entries);
                if (!r) return std::unexpected(std::move(r.error()));
            } else if (rebuild_requeued) {
                if (auto r = cancel_duplicate_rebuild(state, id); !r) {
                    return std::unexpected(std::move(r.error()));
                }
            } else {
                // Progress goes back to zero with no total, because the new run begins another
                // generation and counts its entries afresh.
                auto r = set_job_progress(state, id, JobStage::queued, 0, std::nullopt,
                                          records::JobUnit::entries);
                if (!r) return std::unexpected(std::move(r.error()));
                requeue.push_back(id);
                rebuild_requeued = true;
            }
            continue;
        }
        const VersionKey key{job->snapshot.dictionary_id, job->snapshot.dictionary_version};
        // Tested before the final-stage check below, so a job that had already finished is also
        // turned to failed when its version proves damaged.
        if (affected.contains(key)) {
            if (auto r = fail_job_package_unavailable(state, id, restored); !r) {
                return std::unexpected(std::move(r.error()));
            }
            continue;
        }
        if (is_final_stage(stage)) continue;
        // The import got as far as making its version active, so at most the index is lacking: the
        // job is ready if both segment parts are, and otherwise is queued again to finish them.
        if (job_version_is_active(snapshot->dictionaries, *job)) {
            auto status = state.search_index->segment_status(*generation, key.first, key.second);
            if (!status) return std::unexpected(std::move(status.error()));
            if (*status && (*status)->headwords_ready && (*status)->fts_ready) {
                auto r = set_job_progress(state, id, JobStage::ready, job->snapshot.completed,
                                          job->snapshot.total, records::JobUnit::entries);
                if (!r) return std::unexpected(std::move(r.error()));
            } else {
                // The count restarts at zero while the known total is kept.
                auto r = set_job_progress(state, id, JobStage::active_fts_pending, 0,
                                          job->snapshot.total, records::JobUnit::entries);
                if (!r) return std::unexpected(std::move(r.error()));
                requeue.push_back(id);
            }
            continue;
        }
        // The job's version is not the active one, so the job is marked interrupted and not queued
        // by itself. A failed look at its package counts as not usable and does not end the
        // recovery.
        auto usable = job_package_state(state, *job);
        if (auto r = mark_job_interrupted(state, id, usable && *usable); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    return requeue;
}

}  // namespace wordmere::library::detail
