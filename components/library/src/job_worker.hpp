#pragma once

// The body of thread "wordmere-jobs": one job at a time from the queue, each run to its outcome
// with the job run lock held, until the stop message or the queue's close.

#include "state.hpp"

namespace wordmere::library::detail {

void run_job_worker(std::shared_ptr<LibraryState> state, base::Receiver<JobQueueMessage> queue);

// Runs one stored job by its kind: success, or the failure that ends it.
Result<void> run_job(LibraryState& state, std::string_view job_id, const CancelToken& token);

}  // namespace wordmere::library::detail
