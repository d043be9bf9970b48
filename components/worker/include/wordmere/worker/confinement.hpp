#pragma once

// What a worker may touch: it parses files from anywhere, so a fault a crafted dictionary reaches
// must not become the user's account. Before the worker's first instruction it gets no new
// privileges, no core dumps, no sockets (it speaks only through its pipes and outbox), and with
// Landlock a file system cut down to its module, the system's libraries and data, the run's
// input files (read) and the run's own folders (read and write). Where the kernel offers less,
// the worker is confined as far as it allows and the Core says once on standard error what is
// missing; an older kernel still imports.

#include <filesystem>
#include <string>
#include <vector>

namespace wordmere::worker {

// The run's own paths besides the module folder, which is always readable. A path that does not
// exist when the run starts is left out.
struct WorkerAccess {
    std::vector<std::filesystem::path> read;   // input files or folders
    std::vector<std::filesystem::path> write;  // folders the run reads and writes
};

// What this kernel enforces, found once per process.
struct ConfinementSupport {
    int landlock_abi = 0;  // 0: no Landlock (too old, or not enabled at boot)
    bool seccomp = false;  // sockets refused by a seccomp filter
    // Why a refusal is not enforced, in the kernel's terms; empty when it is.
    std::string file_gap() const;
    std::string network_gap() const;
};

const ConfinementSupport& confinement_support();

// Whether workers started from now on are confined. On unless turned off; the benchmark turns it
// off to measure its cost. Process-wide, read at each start.
void set_worker_confinement(bool on);
bool worker_confinement();

}  // namespace wordmere::worker
