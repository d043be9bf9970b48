#pragma once

// The confinement of one worker, in two halves: what the Core prepares before the fork (the
// Landlock ruleset with its rules, the seccomp program) and what the child applies to itself
// between fork and exec, with async-signal-safe calls only.

#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/worker/confinement.hpp"

namespace wordmere::worker::detail {

struct PreparedConfinement {
    bool active = false;
    bool run_namespace = false;  // the reaper makes a user and PID namespace for the worker
    unsigned uid = 0;            // the Core's, mapped to themselves in that namespace
    unsigned gid = 0;
    base::UniqueFd ruleset;               // Landlock; empty where the kernel has none
    std::uint64_t handled = 0;            // the file-system rights the ruleset handles
    std::vector<sock_filter> filter;      // seccomp; empty where the kernel has none
    std::vector<std::size_t> self_slots;  // instructions of `filter` that take the worker's pid
    sock_fprog program{0, nullptr};       // over `filter`
};

// The decimal digits of `v` into `out` (room for 10), unterminated; how many. Async-signal-safe.
int write_decimal(char* out, unsigned v);

// Never fails: what cannot be prepared is left out (and said once, process-wide).
PreparedConfinement prepare_confinement(const std::filesystem::path& module_root,
                                        const WorkerAccess& access);

// In the reaper, before it forks: a user and PID namespace of the run, where prepared, whose first
// process (the reaper's child) starts the worker. False when there is none (the run then relies on
// the reaper alone).
bool enter_run_namespace(const PreparedConfinement& c);

// This process's pid as the Core knows it, also inside the run's PID namespace (from the system's
// /proc/self, before the run's own is mounted; getpid() where /proc cannot tell).
pid_t host_pid();

// In the worker, in the run's PID namespace: a mount namespace of its own with a /proc of that PID
// namespace, so that /proc/<getpid()> is the worker and no process outside the run shows there.
// Where it cannot be made the worker keeps the system's /proc.
void mount_run_proc();

// In the worker, confined or not: the first process the kernel ends when memory runs out.
void set_oom_score_adj();

// In the child: core dumps off, no new privileges, no capabilities, the ruleset with the
// worker's own /proc folder, the filter with its pid. `ruleset_fd` is the child's descriptor of
// the ruleset, or -1. 0, or the errno of the step that failed. Changes `c` (the child's copy).
int apply_confinement(PreparedConfinement& c, int ruleset_fd);

}  // namespace wordmere::worker::detail
