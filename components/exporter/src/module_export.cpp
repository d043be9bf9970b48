/*
 * Runs an exporter module for one export and has its output checked before the result is handed
 * back. run_module_export holds the order of steps and reaches the worker and the check through
 * ExportWorkers, so other implementations can take their place. module_export_run wraps it as a
 * callback.
 */
#include "wordmere/exporter/module_export.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "wordmere/contracts/wire/native_path.hpp"

namespace wordmere::exporter {

namespace fs = std::filesystem;
using model::AppError;

namespace {

std::unexpected<AppError> output_invalid() {
    return model::fail(model::code::export_output_invalid, "Нужна пустая папка задачи экспорта");
}

// The path must be absolute and name a real, empty folder; a link to one is refused because lstat
// does not follow it. Starting empty means that files found afterwards came from the task.
Result<void> check_output_folder(const fs::path& output) {
    if (!output.is_absolute()) return output_invalid();
    struct stat st {};
    if (::lstat(output.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return output_invalid();
    std::error_code ec;
    fs::directory_iterator it(output, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // An iterator equal to the end one right after opening means an empty folder.
    if (it != fs::directory_iterator()) return output_invalid();
    return {};
}

class RuntimeExportWorkers final : public ExportWorkers {
  public:
    explicit RuntimeExportWorkers(ExportOutputCheck check) : check_(std::move(check)) {}

    Result<ExportResultV1> run_export_worker(const ExporterModule& exporter,
                                             const ExportStartBody& body, const fs::path& output,
                                             const CancelToken& cancel) override {
        // The namespace is needed: the bare name would find this method and call it without end.
        return worker::run_export_worker(exporter, body, output, cancel);
    }
    Result<void> check_export_output(const fs::path& output, const ExportResultV1& result,
                                     const CancelToken& cancel) override {
        return check_(output, result, cancel);
    }

  private:
    ExportOutputCheck check_;
};

}  // namespace

Result<ExportResultV1> run_module_export(ExportWorkers& workers, const ExporterModule& exporter,
                                         const ExportStartBody& body, const CancelToken& cancel,
                                         const ExportProgress& progress) {
    auto output = contracts::wire::NativePathV1::to_path(body.output);
    if (!output) return std::unexpected(std::move(output.error()));
    if (auto checked = check_output_folder(*output); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (auto checked = cancel.check(); !checked) return std::unexpected(checked.error());
    auto result = workers.run_export_worker(exporter, body, *output, cancel);
    if (!result) return result;
    // The worker is done but its output is still unchecked, so 75 does not yet mean success.
    if (progress) progress(75);
    if (auto checked = workers.check_export_output(*output, *result, cancel); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return result;
}

ModuleExportRun module_export_run(std::shared_ptr<ExportWorkers> workers) {
    // The callback shares ownership, so the workers live as long as any copy of it. The pointer
    // must not be null, as it is dereferenced without a test.
    return
        [workers = std::move(workers)](const ExporterModule& exporter, const ExportStartBody& body,
                                       const CancelToken& cancel, const ExportProgress& progress) {
            return run_module_export(*workers, exporter, body, cancel, progress);
        };
}

}  // namespace wordmere::exporter

namespace wordmere::exporter {

std::shared_ptr<ExportWorkers> runtime_export_workers(ExportOutputCheck check) {
    return std::make_shared<RuntimeExportWorkers>(std::move(check));
}

}  // namespace wordmere::exporter
