/*
 * Runs one export at a time on a background thread and keeps its record for callers to poll,
 * cancel or retry. Starting and retrying check under the state's lock that nothing is running,
 * prepare the input and hand it to launch, which replaces the record and spawns the worker. The
 * worker does the long work without the lock, takes it briefly to report progress, and takes it
 * once more to publish the outcome. Closing refuses new work, cancels the current job and waits
 * for its thread.
 */
#include "wordmere/exporter/export_jobs.hpp"

#include <algorithm>
#include <mutex>

#include "wordmere/base/random.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/model/codes/exporter.hpp"

namespace wordmere::exporter {

namespace fs = std::filesystem;
using model::AppError;
using records::ExportPhase;
using records::ExportSnapshot;

namespace {

// What a failed conversion keeps for a retry: the conversion with its temporary package, and its
// exporter module when the output is MDX.
struct RetryData {
    // Has `staged` set whenever it is kept, since keep_for_retry refuses a conversion without it.
    // A retry therefore starts in the exporting phase.
    library::ConversionState conversion;
    std::optional<ExporterModule> exporter;
    ConversionFolders folders;
};

// The current or last export. It stays readable after the end until the next launch replaces it,
// and is read and written under State::lock.
struct ExportRecord {
    std::string id;
    ExportPhase phase = ExportPhase::preparing;
    std::string file_name;
    std::uint8_t percent = 0;
    std::optional<std::string> result;
    std::optional<AppError> error;
    bool can_retry = false;
    // The worker gets a copy, so cancelling through the record relies on copies sharing one
    // cancellation state.
    CancelToken cancel;
    std::optional<RetryData> retry;

    bool running() const {
        return phase == ExportPhase::preparing || phase == ExportPhase::exporting;
    }
    // A copy for callers, to be taken with the lock held. The token and the retry data stay
    // inside.
    ExportSnapshot snapshot() const {
        return {id, phase, file_name, percent, result, error, can_retry};
    }
};

// The outcome of one run: the result folder or the failure, and what a retry may reuse.
struct RunOutcome {
    Result<fs::path> result;
    std::optional<RetryData> retry;
};

std::unexpected<AppError> closed_error() {
    return model::fail(model::code::export_closed, "Приложение завершает работу");
}
std::unexpected<AppError> busy_error() {
    return model::fail(model::code::export_busy, "Экспорт уже выполняется");
}

}  // namespace

// Shared by ExportJobs and the worker, whose closure holds its own reference. `host` and
// `module_run` are set in the constructor and not replaced afterwards, so the worker reads
// `module_run` without the lock; `closed`, `job` and `thread` need it.
struct ExportJobs::State {
    std::shared_ptr<ExportHost> host;
    ModuleExportRun module_run;
    std::mutex lock;
    bool closed = false;
    std::optional<ExportRecord> job;
    // May hold a thread that has finished but has not been waited for; launch or close_export_jobs
    // does that.
    std::optional<base::Thread<void>> thread;

    // Once the result's name is known: the name of the dictionary file it will hold.
    void name_file(std::string file_name) {
        std::lock_guard guard(lock);
        if (job) job->file_name = std::move(file_name);
    }

    // The progress callbacks: the phase becomes "exporting" and the percent only grows.
    void raise_percent(unsigned percent) {
        std::lock_guard guard(lock);
        if (!job) return;
        job->phase = ExportPhase::exporting;
        // Clamped to 100 before the narrowing cast, so a larger value cannot wrap; a late lower
        // report leaves the percent as it is.
        job->percent =
            static_cast<std::uint8_t>(std::max<unsigned>(job->percent, std::min(percent, 100u)));
    }
};

namespace {

using State = ExportJobs::State;

ExportDetails details_of(const model::PackageManifest& manifest) {
    return {manifest.package.metadata.title, manifest.package.dictionary_id,
            manifest.package.dictionary_version, manifest.content_sha256};
}

RunOutcome run_library_export(State& state, PreparedLibraryExport prepared,
                              const CancelToken& cancel) {
    // The identity and hash come from the package's manifest, but the title is the prepared one,
    // which may differ from it.
    ExportDetails details = details_of(prepared.lease.reader.manifest());
    details.title = std::move(prepared.title);
    // Points into `prepared`, which must stay alive and unmoved until run_named_export returns.
    const NamedExport request{prepared.lease.reader.root(),
                              std::move(details),
                              prepared.exporter ? &*prepared.exporter : nullptr,
                              prepared.export_folder,
                              prepared.name,
                              prepared.core_job.export_journal_dir_for_job()};
    auto result = run_named_export(
        request, cancel, [&state](std::uint8_t p) { state.raise_percent(p); }, state.module_run);
    // Keeps nothing for a retry, even on failure: there is no converted package to reuse, and a
    // new start does the same work.
    return {std::move(result), std::nullopt};
}

// Verifying the converted package takes the progress to 25, exporting it takes the rest.
RunOutcome run_conversion(State& state, PreparedConversion prepared, const CancelToken& cancel) {
    // Moves the parts out of `prepared`, so it may run once, and not before the export that points
    // to `prepared.exporter` has ended. The core-job hold is left out; a retry obtains its own.
    auto keep_for_retry = [&]() -> std::optional<RetryData> {
        if (!prepared.conversion.staged) return std::nullopt;
        return RetryData{std::move(prepared.conversion), std::move(prepared.exporter),
                         std::move(prepared.folders)};
    };
    auto staged = library::verify_staged_package(prepared.conversion, cancel);
    if (!staged) return {std::unexpected(std::move(staged.error())), keep_for_retry()};
    // Also moves the phase from preparing to exporting.
    state.raise_percent(25);
    // A conversion's title is known only now, from the package it made.
    state.name_file(export_file_name(
        export_result_name((*staged)->manifest.package.metadata.title, prepared.name),
        prepared.exporter.has_value()));
    const NamedExport request{(*staged)->package,
                              details_of((*staged)->manifest),
                              prepared.exporter ? &*prepared.exporter : nullptr,
                              prepared.export_folder,
                              prepared.name,
                              prepared.core_job.export_journal_dir_for_job()};
    // The export's own 0..100 is mapped to 25..100: 50 gives 25 + 150 / 4 = 62. Multiplying before
    // dividing keeps the small steps.
    auto result = run_named_export(
        request, cancel,
        [&state](std::uint8_t p) { state.raise_percent(25 + static_cast<unsigned>(p) * 3 / 4); },
        state.module_run);
    if (result) return {std::move(result), std::nullopt};
    // A cancelled export comes through here as well, so it can be retried like a failed one.
    return {std::move(result), keep_for_retry()};
}

// The whole of one export; what it was given (the lease, the core-job count) is released before
// it returns, so the outcome is published with the export's holds already gone.
RunOutcome run_export_job(State& state, PreparedExport prepared, const CancelToken& cancel) {
    if (auto* library_export = std::get_if<PreparedLibraryExport>(&prepared)) {
        return run_library_export(state, std::move(*library_export), cancel);
    }
    return run_conversion(state, std::move(std::get<PreparedConversion>(prepared)), cancel);
}

void export_worker_thread(const std::shared_ptr<State>& state, PreparedExport prepared,
                          const CancelToken& cancel) {
    // A placeholder, as the result has no empty state; the run or the handler below replaces it.
    RunOutcome outcome{fs::path{}, std::nullopt};
    try {
        outcome = run_export_job(*state, std::move(prepared), cancel);
    } catch (...) {
        // The input was moved into the run and is gone by now, so there is nothing to offer for a
        // retry.
        outcome = {model::fail(model::code::export_failed, "Экспорт прерван внутренней ошибкой"),
                   std::nullopt};
    }
    // Taken after the run, because the progress callbacks lock the same non-recursive mutex.
    std::lock_guard guard(state->lock);
    if (!state->job) return;
    ExportRecord& job = *state->job;
    if (outcome.result) {
        job.phase = ExportPhase::ready;
        job.percent = 100;
        job.result = contracts::wire::path_display_text(*outcome.result);
    } else {
        // Cancellation is told from failure by the error code alone; the error is kept in both
        // cases.
        job.phase = outcome.result.error().code == model::code::cancelled ? ExportPhase::cancelled
                                                                          : ExportPhase::failed;
        job.error = std::move(outcome.result.error());
        job.can_retry = outcome.retry.has_value();
    }
    job.retry = std::move(outcome.retry);
}

// False for a retried conversion, whose package is already staged, and for a library export.
bool needs_package(const PreparedExport& prepared) {
    const auto* conversion = std::get_if<PreparedConversion>(&prepared);
    return conversion != nullptr && !conversion->conversion.staged;
}

// The result's dictionary file as far as it is known at the start: a library export's from its
// title or requested name, a conversion's from its requested name; empty until a conversion's
// package gives its title.
std::string first_file_name(const PreparedExport& prepared) {
    if (const auto* library_export = std::get_if<PreparedLibraryExport>(&prepared)) {
        return export_file_name(export_result_name(library_export->title, library_export->name),
                                library_export->exporter.has_value());
    }
    const auto& conversion = std::get<PreparedConversion>(prepared);
    if (!conversion.name) return {};
    return export_file_name(export_result_name({}, conversion.name),
                            conversion.exporter.has_value());
}

// Steps shared by start and retry, with the state locked and no export running: join the last
// thread, make the new record, start the thread, keep both.
Result<ExportSnapshot> launch(const std::shared_ptr<State>& state, PreparedExport prepared) {
    // Waiting with the lock held cannot deadlock: the last job is no longer running, so its worker
    // has published and released the lock.
    if (state->thread) {
        (void)state->thread->wait();  // already published; an abnormal end is ignored
        state->thread.reset();
    }
    auto id = base::new_uuid_v4();
    if (!id) return std::unexpected(AppError::from_io_error(id.error()));
    ExportRecord record;
    record.id = std::move(*id);
    record.phase = needs_package(prepared) ? ExportPhase::preparing : ExportPhase::exporting;
    record.file_name = first_file_name(prepared);
    // Copied before `record` is moved away; the worker and the record need the same cancellation.
    const CancelToken cancel = record.cancel;
    // The worker may run before the new record is stored below, but its first access to the job
    // blocks on the lock the caller holds, so it cannot write to the previous record.
    auto thread =
        base::spawn("wordmere-export", [state, prepared = std::move(prepared), cancel]() mutable {
            export_worker_thread(state, std::move(prepared), cancel);
        });
    // The job is replaced after a successful spawn, so a failure here leaves the previous record
    // readable.
    if (!thread) return std::unexpected(AppError::from_errno(EAGAIN));
    state->thread.emplace(std::move(*thread));
    state->job = std::move(record);
    return state->job->snapshot();
}

}  // namespace

ExportJobs::ExportJobs(std::shared_ptr<ExportHost> host, ModuleExportRun module_run)
    : state_(std::make_shared<State>()) {
    state_->host = std::move(host);
    state_->module_run = std::move(module_run);
}

// Can block until the worker has noticed the cancellation and finished.
ExportJobs::~ExportJobs() {
    close_export_jobs();
}

Result<ExportSnapshot> ExportJobs::start_export_job(const fs::path& export_folder,
                                                    const records::ExportRequest& request) {
    return start_export_job(export_folder, request, *state_->host);
}

// `host` serves this one preparation; a later retry asks the host given to the constructor.
Result<ExportSnapshot> ExportJobs::start_export_job(const fs::path& export_folder,
                                                    const records::ExportRequest& request,
                                                    ExportHost& host) {
    // Held through the preparation, so two callers cannot both pass the busy check. The host must
    // not call back into this object meanwhile, as the mutex is not recursive.
    std::lock_guard guard(state_->lock);
    if (state_->closed) return closed_error();
    if (state_->job && state_->job->running()) return busy_error();
    auto prepared = host.prepare_export_request(request, export_folder);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return launch(state_, std::move(*prepared));
}

Result<ExportSnapshot> ExportJobs::retry_export_job(const fs::path& export_folder,
                                                    std::optional<std::string> name) {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return closed_error();
    if (state_->job && state_->job->running()) return busy_error();
    if (!state_->job || !state_->job->retry) {
        return model::fail(model::code::export_retry_unavailable,
                           "Не удалось выполнить операцию UI-модуля");
    }
    RetryData& retry = *state_->job->retry;
    std::optional<ExporterModule> exporter;
    // The kept module just tells that one is needed; it is resolved again, as it may have changed
    // since the failure.
    if (retry.exporter) {
        auto resolved = state_->host->resolve_export_module();
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        exporter = std::move(*resolved);
    }
    // The earlier hold was released when the failed run ended. Both host calls come before
    // anything is moved, so if one fails the retry data stays for another attempt.
    auto core_job = state_->host->begin_core_job();
    if (!core_job) return std::unexpected(std::move(core_job.error()));
    // Folder and name come from this call, so a retry can write elsewhere than the failed export.
    PreparedConversion prepared{
        std::move(retry.conversion), export_folder,       std::move(name),
        std::move(*core_job),        std::move(exporter), std::move(retry.folders)};
    // Its contents have been moved out, so the record stops offering them; `retry` must not be
    // used after this.
    state_->job->retry.reset();
    state_->job->can_retry = false;
    return launch(state_, std::move(prepared));
}

// The id must be that of the current record, so a stale id cannot stop a later export. This
// returns without waiting, and the phase changes when the worker publishes. For a finished job it
// succeeds and does nothing.
Result<void> ExportJobs::cancel_export_job(std::string_view id) {
    std::lock_guard guard(state_->lock);
    if (!state_->job || state_->job->id != id) {
        return model::fail(model::code::export_not_found, "Задача экспорта недоступна");
    }
    if (state_->job->running()) state_->job->cancel.cancel();
    return {};
}

std::optional<ExportSnapshot> ExportJobs::get_export_job() {
    std::lock_guard guard(state_->lock);
    if (!state_->job) return std::nullopt;
    return state_->job->snapshot();
}

void ExportJobs::close_export_jobs() {
    std::optional<base::Thread<void>> thread;
    {
        std::lock_guard guard(state_->lock);
        state_->closed = true;
        if (state_->job) state_->job->cancel.cancel();
        // Taken out under the lock, so a second call finds no thread to wait for. A moved-from
        // optional still counts as set, hence the reset.
        thread = std::move(state_->thread);
        state_->thread.reset();
    }
    // Waits outside the lock, because the worker needs it to publish its outcome; waiting inside
    // would deadlock.
    if (thread) (void)thread->wait();
}

}  // namespace wordmere::exporter
