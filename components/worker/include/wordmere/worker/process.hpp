#pragma once

// The Linux stand-in for a job object: a worker process started with fork and exec (an argv
// vector, never a shell) in a process group of its own that is in place before the program runs,
// with three pipes as its standard streams and every other descriptor closed. The child dies
// with the thread that started it (PR_SET_PDEATHSIG); teardown kills the whole group and reaps
// the worker, also when the worker has already exited and left children of its own behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::worker {

struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program itself
    std::filesystem::path working_folder;
};

// One started worker and the Core's ends of its pipes. Owns the process: destroying it kills the
// group and reaps the worker.
class WorkerProcess {
  public:
    WorkerProcess() = default;
    WorkerProcess(WorkerProcess&& other) noexcept;
    WorkerProcess& operator=(WorkerProcess&& other) noexcept;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() { terminate(); }

    pid_t pid() const { return pid_; }
    // The write end of the worker's standard input, non-blocking; the read ends of its output
    // and error, blocking. Each may be taken (moved out) by its user.
    base::UniqueFd& input() { return input_; }
    base::UniqueFd& output() { return output_; }
    base::UniqueFd& error() { return error_; }

    // SIGKILL to every process of the group, then waits for the worker itself; errors are
    // ignored, and a second call does nothing.
    void terminate();
    // Whether the worker (the group's first process) has exited; it is not reaped here.
    bool exited() const;

  private:
    friend model::Result<WorkerProcess> spawn_worker_process(const ProcessSpec& spec);

    pid_t pid_ = -1;
    base::UniqueFd pidfd_;  // the worker as a descriptor, where the kernel has them
    base::UniqueFd input_;
    base::UniqueFd output_;
    base::UniqueFd error_;
};

// Starts the program. "worker_spawn_failed" "Не удалось запустить worker" when it cannot be
// started, the folder cannot be entered or the program cannot be executed (the cause is not
// kept). SIGPIPE is ignored in this process from the first call on, so a worker that closes its
// input turns a write into EPIPE rather than ending the Core; the child gets the default back.
model::Result<WorkerProcess> spawn_worker_process(const ProcessSpec& spec);

// Ignores SIGPIPE for the whole process, once.
void ignore_sigpipe();

}  // namespace wordmere::worker
