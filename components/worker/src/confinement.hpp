#pragma once

// The confinement of one worker, in two halves: what the Core prepares before the fork (the
// Landlock ruleset with its rules, the seccomp program) and what the child applies to itself
// between fork and exec, with async-signal-safe calls only.

#include <linux/filter.h>

#include <filesystem>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/worker/confinement.hpp"

namespace wordmere::worker::detail {

struct PreparedConfinement {
    bool active = false;
    base::UniqueFd ruleset;           // Landlock; empty where the kernel has none
    std::vector<sock_filter> filter;  // seccomp; empty where the kernel has none
    sock_fprog program{0, nullptr};   // over `filter`
};

// Never fails: what cannot be prepared is left out (and said once, process-wide).
PreparedConfinement prepare_confinement(const std::filesystem::path& module_root,
                                        const WorkerAccess& access);

// In the child: core dumps off, no new privileges, the ruleset, the filter. `ruleset_fd` is the
// child's descriptor of the ruleset, or -1. 0, or the errno of the step that failed.
int apply_confinement(bool active, int ruleset_fd, const sock_fprog* program);

}  // namespace wordmere::worker::detail
