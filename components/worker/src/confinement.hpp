#pragma once

// The confinement of one worker, in two halves: what the Core prepares before the fork (the
// Landlock ruleset with its rules, the seccomp program) and what the child applies to itself
// between fork and exec, with async-signal-safe calls only.

#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/worker/confinement.hpp"

namespace wordmere::worker::detail {

// A run's namespaces turned off process-wide (set_run_namespaces), in place of an errno.
inline constexpr int kNamespacesTurnedOff = -1;

// A path of the run's own file view, in PreparedConfinement::view_paths beside it.
struct ViewEntry {
    bool directory = false;
    bool required = false;  // the run's own (module, inputs, folders): without it, no view
};

struct PreparedConfinement {
    bool active = false;
    bool run_namespace = false;  // the reaper makes a user and PID namespace for the worker
    int namespace_error = 0;     // without them: why (an errno, or kNamespacesTurnedOff)
    unsigned uid = 0;            // the Core's, mapped to themselves in that namespace
    unsigned gid = 0;
    base::UniqueFd ruleset;               // Landlock; empty where the kernel has none
    std::uint64_t handled = 0;            // the file-system rights the ruleset handles
    std::vector<sock_filter> filter;      // seccomp; empty where the kernel has none
    std::vector<std::size_t> self_slots;  // instructions of `filter` that take the worker's pid
    sock_fprog program{0, nullptr};       // over `filter`
    // The run's file view, where it has its namespaces: the system's programs and data, the
    // module, the inputs and the run's folders, parents before what lies in them.
    std::vector<std::string> view_paths;    // as the worker names them
    std::vector<std::string> view_sources;  // what each names, links resolved
    std::vector<ViewEntry> view;
};

// Whether `inner` is `root` or lies below it, component by component.
bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& root);

// The decimal digits of `v` into `out` (room for 10), unterminated; how many. Async-signal-safe.
int write_decimal(char* out, unsigned v);

// Never fails: what cannot be prepared is left out (and said once, process-wide).
PreparedConfinement prepare_confinement(const std::filesystem::path& module_root,
                                        const WorkerAccess& access,
                                        const std::filesystem::path& working_folder);

// What the reaper made: 0 for each namespace it entered, else why not (an errno, or
// kNamespacesTurnedOff). Both 0 for an unconfined run, which is meant to have none.
struct NamespaceOutcome {
    bool entered = false;         // the reaper is in the run's user and PID namespace
    bool unusable = false;        // it is, but without its ids: the run cannot start
    std::int32_t namespaces = 0;  // the user and PID namespace
    std::int32_t network = 0;     // the network namespace
};

// In the reaper, before it forks: a user, PID and network namespace of the run, where prepared,
// whose first process (the reaper's child) starts the worker. Without the user and PID namespace
// (not `entered`, as for an unconfined run) the run relies on the reaper alone.
NamespaceOutcome enter_run_namespace(const PreparedConfinement& c);

// This process's pid as the Core knows it, also inside the run's PID namespace (from the system's
// /proc/self, before the run's own is mounted; getpid() where /proc cannot tell).
pid_t host_pid();

// What the worker tells of its file view outside the run's namespaces: it keeps the system's.
inline constexpr int kNoRunView = -1;
// The view half made and the system's root let go: the worker cannot run.
inline constexpr int kViewBroken = -2;

// In the worker, in the run's PID namespace: a mount namespace of its own with a /proc of that
// PID namespace, so that /proc/<getpid()> is the worker and no process outside the run shows
// there, and a root of its own that holds `c.view` alone, so that /proc/mounts lists the run's
// mounts only. 0; or the errno that kept the root (the worker then keeps the system's mounts,
// with its own /proc where it got that far), or kViewBroken.
int mount_run_view(const PreparedConfinement& c);

// In the worker, confined or not: the first process the kernel ends when memory runs out.
void set_oom_score_adj();

// In the child: core dumps off, no new privileges, no capabilities, the ruleset with the
// worker's own /proc folder, the filter with its pid. `ruleset_fd` is the child's descriptor of
// the ruleset, or -1. 0, or the errno of the step that failed. Changes `c` (the child's copy).
int apply_confinement(PreparedConfinement& c, int ruleset_fd);

}  // namespace wordmere::worker::detail
