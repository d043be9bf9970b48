/*
 * Serves the calls on stored jobs: reading and paging them, cancelling, retrying, clearing their
 * files, reporting their diagnostics and collecting the importer modules they still need. Records
 * are read through load_job or from catalog rows, and changed through the mutators of job_records.
 * A cancel reaches the running job through the token map, while a retry resets the record and
 * queues the same id again. Clearing holds the job run lock; the diagnostic readers hold the
 * record lock, so that the record and its stored rows agree.
 */
#include <algorithm>
#include <variant>

#include "job_records.hpp"
#include "runner.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/package_format.hpp"
#include "wordmere/storage/package_publish.hpp"

namespace wordmere::library {

namespace fs = std::filesystem;
namespace code = model::code;
using records::is_final_stage;
using records::JobKind;
using records::JobStage;

namespace {

// Removes a folder with everything in it when it exists; links are removed, never followed.
Result<void> remove_folder(const fs::path& folder) {
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    // A folder that is not there counts as removed, so clearing the same job twice succeeds.
    if (ec || !fs::exists(status)) return {};
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return {};
}

// Filters the record's own list at each read, so hidden codes that were saved in it still stay out
// of the answer.
std::vector<model::ImportDiagnostic> shown_diagnostics(const StoredJob& job) {
    std::vector<model::ImportDiagnostic> out;
    for (const auto& d : job.snapshot.diagnostics) {
        if (!detail::is_hidden_diagnostic(d.code)) out.push_back(d);
    }
    return out;
}

}  // namespace

// A strict order over all four fields, so a ModuleRefSet merges two refs only when id, version,
// target and digest all agree. The version's text is compared as well, because two versions may
// rank as equal and still be written differently.
bool ModuleRefLess::operator()(const contracts::ModuleRef& a, const contracts::ModuleRef& b) const {
    if (a.id != b.id) return a.id < b.id;
    if (const auto c = a.version <=> b.version; c != 0) return c < 0;
    if (const auto va = a.version.to_string(), vb = b.version.to_string(); va != vb) return va < vb;
    if (a.target != b.target) return a.target < b.target;
    return a.archive_sha256 < b.archive_sha256;
}

Result<StoredJob> LibraryService::load_job(std::string_view job_id) {
    return detail::load_job_record(*state_, job_id);
}

Result<JobSnapshot> LibraryService::get_job(std::string_view job_id) {
    auto job = load_job(job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    return std::move(job->snapshot);
}

Result<std::vector<JobSnapshot>> LibraryService::list_jobs_page(std::optional<std::string> after,
                                                                std::uint32_t limit) {
    auto rows = state_->catalog->jobs_page(std::move(after), limit);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<JobSnapshot> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto job = StoredJob::from_json_value(row);
        // One row that does not parse fails the whole page; it is not left out silently.
        if (!job) return std::unexpected(AppError::invalid_data());
        out.push_back(std::move(job->snapshot));
    }
    return out;
}

// Asks a job to stop and answers its record with the request noted. A job in a final stage is
// answered as it stands, with nothing written. Without a token in the map, the flag on the record
// is the only effect.
Result<JobSnapshot> LibraryService::cancel_job(std::string_view job_id) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto job = load_job(job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    if (is_final_stage(job->snapshot.stage)) return std::move(job->snapshot);
    std::optional<CancelToken> token;
    {
        std::lock_guard lock(state_->job_tokens_lock);
        if (auto it = state_->job_tokens.find(job_id); it != state_->job_tokens.end()) {
            token = it->second;
        }
    }
    // Fired outside the map's lock: its listeners stop a running import or rebuild.
    if (token) token->cancel();
    // Only the flag changes here. The stage is set by finish_job_with_error once the stopped run
    // has returned its failure to the worker.
    auto updated = detail::update_job_record(
        *state_, job_id, [](StoredJob& record, detail::RecordSave&) -> Result<void> {
            record.snapshot.cancel_requested = true;
            return {};
        });
    if (!updated) return std::unexpected(std::move(updated.error()));
    return std::move(updated->snapshot);
}

// Puts an ended job back on the queue under its own id. A search rebuild needs no further checks.
// An import must still fit the dictionary's present state, and then needs either a prepared
// package or its importer with unchanged sources. The record is not touched until these checks
// pass, except to store the "source changed" error.
Result<std::string> LibraryService::retry_job(std::string_view job_id) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto job = load_job(job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    const JobStage stage = job->snapshot.stage;
    if (!is_final_stage(stage)) return model::fail(code::job_running, "Задача ещё выполняется");
    if (stage == JobStage::ready)
        return model::fail(code::job_not_retryable, "Задача уже завершена");
    if (job->snapshot.kind == JobKind::rebuild_search) {
        if (auto r = detail::reset_job_for_retry(*state_, job_id); !r) {
            return std::unexpected(std::move(r.error()));
        }
        if (auto r = enqueue_job(job_id); !r) return std::unexpected(std::move(r.error()));
        return std::string(job_id);
    }
    const auto& dictionary_id = job->snapshot.dictionary_id;
    const auto& version = job->snapshot.dictionary_version;
    auto active = state_->catalog->active_version(dictionary_id);
    if (!active) return std::unexpected(std::move(active.error()));
    auto registered = state_->catalog->version_exists(dictionary_id, version);
    if (!registered) return std::unexpected(std::move(registered.error()));
    // A registered version may be retried only while it is the active one. An empty `active` never
    // equals `version`, so a registered version of a dictionary with no active version is refused
    // too.
    if (*registered && *active != version) {
        return model::fail(code::version_superseded,
                           "Словарь уже обновлён другой задачей; повтор старой версии не "
                           "выполняется");
    }
    // A base version means the job was to update an existing dictionary. With no active version
    // left there is nothing to update, whereas a first import, which has no base, passes.
    if (!*registered && !*active && job->base_version) {
        return model::fail(code::dictionary_not_found, "Словарь для обновления удалён");
    }
    auto prepared = detail::job_package_state(*state_, *job);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (*prepared) {
        // The prepared package fits if the active version is its own or the one it was built on,
        // or if there was no dictionary then and there is none now. With base 1.0 and package 1.1,
        // an active 1.0 or 1.1 passes and an active 1.2 is a conflict.
        const bool in_place = (*active && (**active == version || *active == job->base_version)) ||
                              (!*active && !job->base_version);
        if (!in_place) {
            return model::fail(code::version_conflict,
                               "После подготовки пакета словарь изменился; выполните новый импорт");
        }
    } else {
        // Without a prepared package the import has to run again, so its importer must be accepted
        // first. A record with no binding is treated as bound to the built-in importer.
        const ImportBinding binding = job->import_binding.value_or(legacy_builtin_binding());
        if (auto r = state_->import_backend->check_binding(binding); !r) {
            return std::unexpected(std::move(r.error()));
        }
        bool unchanged = true;
        for (const auto& source : job->sources) {
            auto digest = storage::file_sha256_hex(source.path);
            // A source that cannot be read counts as changed, just like one with another digest;
            // the first mismatch ends the hashing.
            if (!digest || *digest != source.sha256) {
                unchanged = false;
                break;
            }
        }
        // A source kept without a digest (a DSL's staged copy) must at least still be there: a
        // clean-up takes the copies of jobs that ended.
        std::error_code ec;
        // The path's own status is checked without following links, so a symbolic link in the
        // file's place counts as changed, as does a failed status call.
        if (unchanged && job->source &&
            !fs::is_regular_file(fs::symlink_status(job->source->main, ec))) {
            unchanged = false;
        }
        if (!unchanged) {
            const AppError changed = AppError::make(
                code::source_changed, "Исходные файлы изменились; выберите их повторно");
            // The error is stored on the record as well as returned, so later reads of the job
            // show why it cannot be repeated. If storing fails, that failure is returned instead.
            if (auto r = detail::set_job_error(*state_, job_id, changed); !r) {
                return std::unexpected(std::move(r.error()));
            }
            return std::unexpected(changed);
        }
    }
    // Reset comes before queueing: the worker may take the id at once, and it loads the record to
    // decide what to run.
    if (auto r = detail::reset_job_for_retry(*state_, job_id); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = enqueue_job(job_id); !r) return std::unexpected(std::move(r.error()));
    return std::string(job_id);
}

// Deletes an ended job's staging folder and, if its version was never registered, the package
// folder too. The record is marked last, so a failed removal leaves it unmarked and the call can
// be repeated.
Result<JobSnapshot> LibraryService::clear_job_artifacts(std::string_view job_id) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    // Taken before the record is loaded, so the worker cannot start this job between the stage
    // check and the removal.
    std::lock_guard run(state_->job_run_lock);
    auto job = load_job(job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    if (!is_final_stage(job->snapshot.stage)) {
        return model::fail(code::job_running, "Сначала остановите задачу");
    }
    auto staging = detail::job_staging_dir(*state_, job_id);
    if (!staging) return std::unexpected(std::move(staging.error()));
    if (auto r = remove_folder(*staging); !r) return std::unexpected(std::move(r.error()));
    // A rebuild has no package of its own to clear: its dictionary version belongs to an existing
    // dictionary, so the package folder must stay.
    if (job->snapshot.kind == JobKind::rebuild_search) return std::move(job->snapshot);
    const auto& dictionary_id = job->snapshot.dictionary_id;
    const auto& version = job->snapshot.dictionary_version;
    auto registered = state_->catalog->version_exists(dictionary_id, version);
    if (!registered) return std::unexpected(std::move(registered.error()));
    // A registered version's folder is in the catalog's use and is kept; the same flag is passed
    // on below as `keep_package`.
    if (!*registered) {
        auto folder = storage::package_version_dir(state_->packages, dictionary_id, version);
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (auto r = remove_folder(*folder); !r) return std::unexpected(std::move(r.error()));
    }
    auto updated = detail::mark_job_artifacts_cleared(*state_, job_id, *registered);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return std::move(updated->snapshot);
}

// Pages through the separately stored rows when there are any, otherwise through the visible part
// of the record's own list. The two sources are never mixed within one page.
Result<JobDiagnosticPage> LibraryService::job_diagnostics_page(std::string_view job_id,
                                                               std::uint64_t offset,
                                                               std::uint32_t limit) {
    // Changes to a job go through this lock, so no batch can be appended or cleared between
    // loading the record and reading its rows.
    std::lock_guard lock(state_->job_record_lock);
    auto job = load_job(job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    auto stored = state_->catalog->next_diagnostic_ordinal(job_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A limit of 0 becomes 1, so a page inside the range can always advance.
    const std::uint32_t size = std::clamp<std::uint32_t>(
        limit, 1, static_cast<std::uint32_t>(records::kJobDiagnosticsPage));
    JobDiagnosticPage page;
    std::uint64_t total = 0;
    if (*stored > 0) {
        // The next ordinal serves as the number of rows stored so far.
        total = *stored;
        if (offset < total) {
            auto rows = state_->catalog->diagnostics_page(job_id, offset, size);
            if (!rows) return std::unexpected(std::move(rows.error()));
            page.items = std::move(*rows);
        }
    } else {
        auto shown = shown_diagnostics(*job);
        total = shown.size();
        for (std::uint64_t i = offset; i < total && page.items.size() < size; ++i) {
            page.items.push_back(std::move(shown[i]));
        }
    }
    // With 5 diagnostics, offset 2 and size 2 give two items and next offset 4; from 4 comes one
    // item, and since 5 < 5 is false no next offset is set. An offset past the end gives an empty
    // page, also without one.
    if (offset + page.items.size() < total) page.next_offset = offset + page.items.size();
    return page;
}

Result<std::optional<JobDiagnosticSummary>> LibraryService::dictionary_import_report(
    std::string_view dictionary_id, std::string_view dictionary_version) {
    std::lock_guard lock(state_->job_record_lock);
    auto latest = state_->catalog->latest_import_job(dictionary_id, dictionary_version);
    if (!latest) return std::unexpected(std::move(latest.error()));
    // No import job for this version is a normal answer, an empty optional, and not an error.
    if (!*latest) return std::optional<JobDiagnosticSummary>();
    auto job = load_job(**latest);
    if (!job) return std::unexpected(std::move(job.error()));
    auto stored = state_->catalog->next_diagnostic_ordinal(**latest);
    if (!stored) return std::unexpected(std::move(stored.error()));
    JobDiagnosticSummary summary;
    summary.job_id = job->snapshot.job_id;
    const std::uint64_t count = job->snapshot.diagnostic_count;
    if (*stored > 0) {
        summary.warnings = *stored;
        // The guard keeps the unsigned subtraction from wrapping when the record's count is not
        // above the number of rows.
        summary.omitted = count > *stored ? count - *stored : 0;
    } else {
        summary.warnings = shown_diagnostics(*job).size();
        // Omitted is measured against the whole list, hidden entries included. With a count of 250
        // and 200 listed, 3 of them hidden, the summary says 197 warnings and 50 omitted.
        const std::uint64_t listed = job->snapshot.diagnostics.size();
        summary.omitted = count > listed ? count - listed : 0;
    }
    summary.error = job->snapshot.error;
    summary.retryable =
        job->snapshot.stage == JobStage::failed || job->snapshot.stage == JobStage::interrupted;
    return std::optional<JobDiagnosticSummary>(std::move(summary));
}

// Collects the modules that unfinished or unsuccessful imports would need in order to run again. A
// row that does not parse fails the call, so the caller never gets a set with pins missing.
Result<ModuleRefSet> LibraryService::job_pinned_modules() {
    auto rows = state_->catalog->load_all_jobs();
    if (!rows) return std::unexpected(std::move(rows.error()));
    ModuleRefSet out;
    for (const auto& row : *rows) {
        auto job = StoredJob::from_json_value(row);
        if (!job) return std::unexpected(AppError::invalid_data());
        // Ready jobs cannot be retried and so pin nothing. Failed, cancelled and interrupted ones
        // can, and stay in the running.
        if (!job->import_binding || job->snapshot.stage == JobStage::ready) continue;
        const auto* module = std::get_if<ModuleBinding>(&*job->import_binding);
        if (!module) continue;
        auto usable = detail::job_package_state(*state_, *job);
        if (usable && *usable) continue;  // a failure counts as still needing the importer
        out.insert(module->module_ref);
    }
    return out;
}

}  // namespace wordmere::library
