/*
 * Takes job ids off the queue and runs each by the kind in its stored record. An id must still
 * have a cancel token in the shared map, or it is skipped. A returned failure or a thrown
 * exception ends as an error written to the job's record, after its token has left the map.
 */
#include "job_worker.hpp"

#include "job_records.hpp"
#include "runner.hpp"

namespace wordmere::library::detail {

Result<void> run_job(LibraryState& state, std::string_view job_id, const CancelToken& token) {
    auto job = load_job_record(state, job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    if (job->snapshot.kind == records::JobKind::rebuild_search) {
        return run_rebuild_search(state, job_id, token);
    }
    return run_import_job(state, job_id, token);
}

void run_job_worker(std::shared_ptr<LibraryState> state, base::Receiver<JobQueueMessage> queue) {
    for (;;) {
        auto message = queue.recv();
        if (!message || !message->job_id) return;
        const std::string& job_id = *message->job_id;
        // clear_job_artifacts takes this lock too, so it cannot delete a job's folders while a job
        // runs.
        std::lock_guard run(state->job_run_lock);
        std::optional<CancelToken> token;
        {
            // The token is copied out so that the map's lock is free during the run; cancel_job
            // needs that lock to find the same token.
            std::lock_guard lock(state->job_tokens_lock);
            if (auto it = state->job_tokens.find(job_id); it != state->job_tokens.end()) {
                token = it->second;
            }
        }
        if (!token) continue;  // cancelled away or refused: the record is left alone
        Result<void> outcome;
        try {
            outcome = run_job(*state, job_id, *token);
        } catch (...) {
            outcome = std::unexpected(job_defect_error());
        }
        {
            std::lock_guard lock(state->job_tokens_lock);
            state->job_tokens.erase(job_id);
        }
        if (!outcome) (void)finish_job_with_error(*state, job_id, std::move(outcome.error()));
    }
}

}  // namespace wordmere::library::detail
