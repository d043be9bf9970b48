#pragma once

// MDX/MDD exports written by an exporter module's worker: choosing the module, one run into an
// empty output folder, and the check of what the worker left there. The Core trusts none of it:
// exactly the pair "dictionary.mdx" and "dictionary.mdd", matching what the worker reported,
// both MDict files that open and read to their end, and the stylesheet "\converter.css" in the
// MDD.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "wordmere/modules/leases.hpp"
#include "wordmere/worker/installed_modules.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::worker {

inline constexpr std::string_view kExportCapability = "export.mdict";

// The exporter version an export job is pinned to, as the job stores it.
struct ExportBinding {
    ModuleRef module_ref;
    std::uint32_t worker_protocol = 1;
    std::uint32_t export_contract = 1;
    friend bool operator==(const ExportBinding&, const ExportBinding&) = default;
};

// The chosen exporter: its binding (protocol and contract 1), installed folder and entrypoint,
// with the lease that keeps the version in use while the caller holds this.
struct ExportModule {
    ExportBinding binding;
    std::filesystem::path folder;
    ModuleManifestV1 manifest;
    std::string entrypoint;
    modules::VersionLease lease;

    // The launch record with the limits of export jobs (5 s, 30 s, 5 s).
    WorkerLaunch launch(WorkerLimits limits = {}) const;
};

// The first stored version (in the registry's order) that is a worker providing "export.mdict"
// and requiring export contract 1, and that is either the active version of its module (no pin)
// or exactly the pinned one while its module is active (a pin whose protocol and contract are
// both 1). None: "capability_unavailable" "Нужен совместимый модуль экспорта MDX/MDD".
Result<ExportModule> resolve_export_module(InstalledModules& modules,
                                           const std::optional<ExportBinding>& pin);

// One export run into the body's `output` folder, which must be an absolute path to an empty
// folder that is no link ("export_output_invalid" "Нужна пустая папка задачи экспорта"), then
// the check of what the worker reported.
Result<ExportResultV1> run_module_export(const WorkerLaunch& launch, const ExportStartBody& body,
                                         const CancelToken& cancel,
                                         std::optional<RunTimeLimit> time_limit = std::nullopt);

// The check of an export's output folder against the worker's result: exactly two entries, the
// pair named, typed and numbered as expected, each file passing the outbox check and beginning
// with its MDict root ("<Dictionary " and "<Library_Data "), the MDX with at least one entry
// that all read, the MDD with every record streamed and "\converter.css" among its keys.
// "export_result_invalid" "Экспортёр не подготовил пару MDX/MDD" for anything wrong with the
// pair, the outbox check's own failures, and "cancelled" when the token is set while the files
// are read. The MDict reader reads the very files that were checked, through their descriptors.
Result<void> check_export_output(const std::filesystem::path& output, const ExportResultV1& result,
                                 const CancelToken& cancel);

}  // namespace wordmere::worker
