#pragma once

// What a worker may touch: it parses files from anywhere, so a fault a crafted dictionary reaches
// must not become the user's account or reach the Core. Before the worker's first instruction it
// gets no new privileges, no capabilities, no core dumps, no sockets (it speaks only through its
// pipes and outbox), the system calls a parser of files needs and no other, no hold on other
// processes, file metadata or System V IPC, the highest OOM score, a user, PID and network
// namespace of its own and a root holding only its run's files where the kernel lets the user make
// them, and with Landlock a file system cut down to its module, the system's libraries and data,
// its own /proc folder, the run's input files (read) and the run's own folders (read and write).
// Where the kernel offers less, the worker is confined as far as it allows and the Core says once
// on standard error what is missing, and each run without its namespaces says so; an older kernel
// still imports.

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
    int landlock_abi = 0;        // 0: no Landlock (too old, or not enabled at boot)
    bool seccomp = false;        // system calls refused by a seccomp filter
    bool run_namespace = false;  // this user may make a user and PID namespace for a run
    // Why a refusal is not enforced, in the kernel's terms; empty when it is.
    std::string file_gap() const;
    std::string network_gap() const;
    std::string system_call_gap() const;
    std::string namespace_gap() const;
};

const ConfinementSupport& confinement_support();

// Whether workers started from now on are confined. On unless turned off; the benchmark turns it
// off to measure its cost. Process-wide, read at each start.
void set_worker_confinement(bool on);
bool worker_confinement();

// Whether confined runs get namespaces of their own (user, PID, network, mounts) where the kernel
// allows them. On unless turned off; the tests turn it off to run what an older kernel or a
// used-up namespace quota leaves, each run then saying so. Process-wide, read at each start.
void set_run_namespaces(bool on);
bool run_namespaces();

}  // namespace wordmere::worker
