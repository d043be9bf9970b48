/*
 * Puts a job in the queue of the jobs thread and registers a cancel token for it. The token
 * doubles as the mark that the job is already queued or running. When the queue refuses the job,
 * the token is taken back and the job is stored as failed.
 */
#include "job_records.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::library {

namespace code = model::code;

Result<void> LibraryService::enqueue_job(std::string_view job_id) {
    {
        std::lock_guard lock(state_->job_tokens_lock);
        if (state_->job_tokens.contains(job_id)) {
            return model::fail(code::job_running, "Задача уже находится в очереди");
        }
        // Registered before the send, since the jobs thread may pick up the message at once.
        state_->job_tokens.emplace(std::string(job_id), CancelToken{});
    }
    if (job_queue_.try_send(JobQueueMessage{std::string(job_id)})) return {};
    // Full, or the jobs thread has ended: the job is stored failed and can be retried.
    {
        std::lock_guard lock(state_->job_tokens_lock);
        // Without this a retry would be refused as already queued.
        state_->job_tokens.erase(std::string(job_id));
    }
    const AppError full = AppError::make(code::queue_full, "Очередь задач заполнена");
    auto updated = detail::update_job_record(
        *state_, job_id, [&](StoredJob& job, detail::RecordSave&) -> Result<void> {
            job.snapshot.stage = records::JobStage::failed;
            job.snapshot.error = full;
            return {};
        });
    if (!updated) return std::unexpected(std::move(updated.error()));
    // The caller gets an error although the record was saved, because the job will not run.
    return std::unexpected(full);
}

}  // namespace wordmere::library
