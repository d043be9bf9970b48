#pragma once

// The Linux stand-in for a job object: a worker process started with fork and exec (an argv
// vector, never a shell) under a small reaper process of its own run, with three pipes as its
// standard streams, every other descriptor closed, and its confinement in place before the
// program runs.
//
// Containment. The reaper is a child subreaper (PR_SET_CHILD_SUBREAPER): every process the
// worker starts stays its descendant however it detaches (a new session or process group, a
// double fork, a daemon), because an orphan is handed to the nearest subreaper, not to init.
// Teardown tells the reaper to end the run; it kills every child it has and reaps them until it
// has none left, then exits, and teardown waits for it. The reaper is a fork of its own per run,
// not the Core: a subreaper Core would also collect orphans of unrelated children. It works for
// root and ordinary users alike, with no setuid helper, cgroup or systemd, on every kernel since
// 3.4. It finds its children in /proc; without /proc only the worker's own process group is
// ended. When the Core dies, the reaper sees its control pipe close and ends the run the same
// way. A SIGKILL of the reaper itself ends the worker (PR_SET_PDEATHSIG); where the user may make
// a user and PID namespace (confined runs), the reaper's child is the first process of one and
// starts the worker in it, so that such a SIGKILL ends every process of the run with it, orphans
// included. Without one, orphans outlive a killed reaper.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/worker/confinement.hpp"

namespace wordmere::worker {

struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program itself
    std::filesystem::path working_folder;
    // Confinement, unless turned off process-wide: the module folder read, the rest as given.
    std::filesystem::path module_root;
    WorkerAccess access;
};

// What of its own namespaces a confined run got: 0 for each it has, else the errno that kept it
// (or -1: turned off by set_run_namespaces). All 0 for an unconfined run, meant to have none.
struct RunIsolation {
    int namespaces = 0;  // the user and PID namespace of the run
    int network = 0;     // its network namespace: loopback only, the host's sockets unseen
    int file_view = 0;   // its own mount namespace and /proc
    bool reduced() const { return namespaces != 0 || network != 0 || file_view != 0; }
};

// One started worker and the Core's ends of its pipes. Owns the run's processes: destroying it
// ends every one of them.
class WorkerProcess {
  public:
    WorkerProcess() = default;
    WorkerProcess(WorkerProcess&& other) noexcept;
    WorkerProcess& operator=(WorkerProcess&& other) noexcept;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() { terminate(); }

    pid_t pid() const { return pid_; }  // the worker's, for the tests
    const RunIsolation& isolation() const { return isolation_; }
    // The write end of the worker's standard input, non-blocking; the read ends of its output
    // and error, blocking. Each may be taken (moved out) by its user.
    base::UniqueFd& input() { return input_; }
    base::UniqueFd& output() { return output_; }
    base::UniqueFd& error() { return error_; }

    // Ends the worker and every process it started, and returns when none is left; errors are
    // ignored, and a second call does nothing.
    void terminate();

  private:
    friend model::Result<WorkerProcess> spawn_worker_process(const ProcessSpec& spec);

    pid_t pid_ = -1;
    pid_t reaper_ = -1;
    base::UniqueFd control_;  // closing it tells the reaper to end the run
    base::UniqueFd input_;
    base::UniqueFd output_;
    base::UniqueFd error_;
    RunIsolation isolation_;
};

// Starts the program. "worker_spawn_failed" "Не удалось запустить worker" when it cannot be
// started, the folder cannot be entered, it cannot be confined as prepared or the program cannot
// be executed (the cause is not kept). SIGPIPE is ignored in this process from the first call on,
// so a worker that closes its input turns a write into EPIPE rather than ending the Core; the child
// gets the default back.
model::Result<WorkerProcess> spawn_worker_process(const ProcessSpec& spec);

// Ignores SIGPIPE for the whole process, once.
void ignore_sigpipe();

}  // namespace wordmere::worker
