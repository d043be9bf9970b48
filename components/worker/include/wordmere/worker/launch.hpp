#pragma once

// One run of a module's worker, whatever its kind (import, archive inspection, export): the
// launch record of an installed worker, what one run needs besides it, and the routine that
// starts the worker, supervises it on the caller's thread and always tears it down before it
// returns. Nothing of a run outlives it but the standard-error file of a failed run and what the
// worker wrote into its folders.
//
// Every run has exactly two threads of its own, reading the worker's standard output and
// standard error; the run ends by ending the worker and every process it started after
// supervision, never by waiting for the worker to exit on its own. The worker is confined to
// its module, the run's input files and the run's own folders (confinement.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/model/import_sink.hpp"
#include "wordmere/records/stored_job.hpp"
#include "wordmere/worker/confinement.hpp"
#include "wordmere/worker/outbox.hpp"

namespace wordmere::worker {

using contracts::ModuleManifestV1;
using contracts::ModuleRef;
using contracts::wire::ExportResultV1;
using contracts::wire::ExportStartBody;
using contracts::wire::ImportOptions;
using contracts::wire::ImportStartBody;
using contracts::wire::ImportSummary;
using model::AppError;
using model::CancelToken;
using model::Result;
using records::StoredSource;
using Duration = std::chrono::nanoseconds;

inline constexpr std::size_t kStderrTailBytes = 16384;
inline constexpr std::size_t kStderrChunkBytes = 4096;
inline constexpr std::size_t kMessageChannelCapacity = 4;
inline constexpr std::chrono::milliseconds kLoopPass{20};
inline constexpr std::uint32_t kContractVersion = 1;

// The supervision limits of a run. Imports, inspections and exports use 5 s, 30 s, 5 s; module
// probes 5 s, 30 s and 200 ms.
struct WorkerLimits {
    Duration handshake_timeout = std::chrono::seconds(5);
    Duration heartbeat_timeout = std::chrono::seconds(30);
    Duration cancel_grace = std::chrono::seconds(5);
};

// What is known about an installed worker before any run. Owned by the caller, only read here.
struct WorkerLaunch {
    ModuleRef module_ref;               // the version the run is pinned to; the hello must match
    std::filesystem::path module_root;  // the installed version's folder
    ModuleManifestV1 manifest;          // read from module.json in module_root
    std::string entrypoint;             // the manifest's, relative to module_root
    WorkerLimits limits;
};

// A limit on a whole run from its launch (canaries), and the run's failure when it is passed.
// Jobs have none: a heartbeat may keep them alive for as long as they need.
struct RunTimeLimit {
    Duration limit;
    AppError error;
};

// The import part of a run: where the worker's outbox is and who receives its records.
struct ImportRun {
    std::filesystem::path outbox_folder;
    model::ImportSink* sink = nullptr;
    // Canary runs: every outbox file is charged to this budget (none for ordinary imports).
    std::optional<CanaryBudget> budget;
};

// What one run needs besides the launch record; moved into the run.
struct WorkerRunSpec {
    std::string start_type;     // "start", "inspect_archive" or "start_export"
    nlohmann::json start_body;  // the start record's JSON form
    std::string contract_key;   // "import_contract" or "export_contract"
    std::uint32_t contract_version = kContractVersion;
    std::filesystem::path working_folder;
    std::filesystem::path stderr_folder;  // where a failed run leaves its stderr file
    // What the worker may read and write besides its module folder and `working_folder`.
    WorkerAccess access;
    std::optional<ImportRun> import;  // import runs only
    CancelToken cancel;
    std::optional<RunTimeLimit> time_limit;
};

// The result of a run by its kind: import, inspection, export.
using WorkerResult = std::variant<ImportSummary, std::vector<std::string>, ExportResultV1>;

// Launches, supervises and tears down one run. The caller's thread runs the supervision; the
// routine returns only after the worker and every process it started are gone and both reading
// threads are joined.
// Failures of the launch itself: "cancelled" (token set before), the I/O failure of reading
// module.json or resolving the entrypoint, "worker_entrypoint_invalid" "Entrypoint вне пакета",
// "worker_spawn_failed"; then every failure of the supervision.
Result<WorkerResult> run_worker(const WorkerLaunch& launch, WorkerRunSpec spec);

// The start body of an import or inspection: the source's paths as native paths, the options
// and the archive member copied, `job_root` as given.
ImportStartBody build_import_start_body(const StoredSource& source, const ImportOptions& options,
                                        const std::filesystem::path& job_root);

// One import run from start to "complete", every outbox record into `sink`: the job folder is
// the parent of the source's scratch folder (both created with their parents); the outbox is a
// new ".worker-outbox-XXXXXX" folder in it, removed with its contents whatever the outcome. With
// a budget (canaries) every outbox file is charged to it. The worker reads the source's files and
// reads and writes its outbox and the scratch folder, nothing else of the job folder (the Core's
// package is built there). "worker_grant_invalid" "Не задан каталог задачи" for a scratch folder
// without a parent.
Result<ImportSummary> run_import_worker(const WorkerLaunch& launch, const StoredSource& source,
                                        const ImportOptions& options, model::ImportSink& sink,
                                        const CancelToken& cancel,
                                        std::optional<CanaryBudget> budget = std::nullopt,
                                        std::optional<RunTimeLimit> time_limit = std::nullopt);

// An inspection run: the worker lists the dictionaries of the source's archive, reading the
// source's files and working in its scratch folder.
Result<std::vector<std::string>> run_inspect_worker(const WorkerLaunch& launch,
                                                    const StoredSource& source,
                                                    const ImportOptions& options,
                                                    const CancelToken& cancel);

// An export run into `output` (its working folder and stderr folder), answering what the worker
// reported; the caller checks the files (check_export_output). The worker reads the package.
Result<ExportResultV1> run_export_worker(const WorkerLaunch& launch, const ExportStartBody& body,
                                         const std::filesystem::path& output,
                                         const CancelToken& cancel,
                                         std::optional<RunTimeLimit> time_limit = std::nullopt);

// The SHA-256 of module.json in the module folder, as 64 lowercase hexadecimal digits.
Result<std::string> manifest_digest(const std::filesystem::path& module_root);

}  // namespace wordmere::worker
