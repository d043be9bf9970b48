#pragma once

// MDX/MDD output through an installed exporter module: the Core checks the output folder it hands
// over, has the worker runtime run the module's worker into it, and trusts nothing the worker
// announces before the runtime has read the files back.

#include <filesystem>
#include <functional>
#include <memory>

#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/exporter/export_run.hpp"
#include "wordmere/exporter/exporter_module.hpp"

namespace wordmere::exporter {

using contracts::wire::ExportResultV1;
using contracts::wire::ExportStartBody;

// The worker runtime's part of a module export.
class ExportWorkers {
  public:
    virtual ~ExportWorkers() = default;
    // Starts the module's worker with `output` as its folder, supervises it until its result and
    // stops it (the process and its readers are gone when this returns).
    virtual Result<ExportResultV1> run_export_worker(const ExporterModule& exporter,
                                                     const ExportStartBody& body,
                                                     const std::filesystem::path& output,
                                                     const CancelToken& cancel) = 0;
    // The announced MDX/MDD pair must be in `output` and read back.
    virtual Result<void> check_export_output(const std::filesystem::path& output,
                                             const ExportResultV1& result,
                                             const CancelToken& cancel) = 0;
};

// The body's output folder must be an absolute path of an existing, empty real folder
// ("export_output_invalid" "Нужна пустая папка задачи экспорта"); then the worker runs, the
// percent 75 is reported, and the files are checked.
Result<ExportResultV1> run_module_export(ExportWorkers& workers, const ExporterModule& exporter,
                                         const ExportStartBody& body, const CancelToken& cancel,
                                         const ExportProgress& progress);

// `run_module_export` on `workers`, as export runs take it.
ModuleExportRun module_export_run(std::shared_ptr<ExportWorkers> workers);

// Reads an exporter's announced files back from its output folder.
using ExportOutputCheck = std::function<Result<void>(
    const std::filesystem::path& output, const ExportResultV1& result, const CancelToken& cancel)>;

// The worker runtime's launch and supervision of export workers, with `check` reading what they
// wrote.
std::shared_ptr<ExportWorkers> runtime_export_workers(ExportOutputCheck check);

}  // namespace wordmere::exporter
