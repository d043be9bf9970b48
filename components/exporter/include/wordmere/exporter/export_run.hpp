#pragma once

// One export into the user's export folder, which never sees anything but a complete result
// folder: the work happens in a private ".wordmere-export-XXXXXX" folder inside it, recorded in a
// journal under the profile so that a crash's leftover is removed at the next start, and the
// finished "pair" folder is moved to its name by one rename that never replaces anything. Without
// a requested name the name comes from the title and is numbered ("Словарь (2)") when taken.
// Inside it, the exporters' "dictionary.*" files take the name as their stem ("Words.dsl",
// "Words.dsl.files.zip", "Words.mdx"), so that a user finds them by the dictionary's name.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/exporter/dsl_export.hpp"
#include "wordmere/exporter/exporter_module.hpp"

namespace wordmere::exporter {

using model::Result;

// The details of the version exported: the title names the result; module exports send the rest.
struct ExportDetails {
    std::string title;
    std::string dictionary_id;
    std::string dictionary_version;
    std::string content_sha256;
};

// Runs an exporter module's worker on an empty output folder and checks what it left there.
using ModuleExportRun = std::function<Result<contracts::wire::ExportResultV1>(
    const ExporterModule& exporter, const contracts::wire::ExportStartBody& body,
    const CancelToken& cancel, const ExportProgress& progress)>;

struct NamedExport {
    std::filesystem::path package;
    ExportDetails details;
    const ExporterModule* exporter = nullptr;  // none: the Core writes DSL itself
    std::filesystem::path export_folder;
    std::optional<std::string> name;  // requested; checked, never sanitised
    std::filesystem::path journal_folder;
};

// The result folder's path (inside the canonical export folder), or the failure. Whatever fails,
// the staging folder is removed (or, when that fails, left with its record to the sweep).
Result<std::filesystem::path> run_named_export(const NamedExport& request,
                                               const CancelToken& cancel,
                                               const ExportProgress& progress,
                                               const ModuleExportRun& module_run);

// Empty, starting or ending with ".", over 220 bytes, not one plain file name, holding a double
// quote, or a device name before its first "." ("CON", "PRN", "AUX", "NUL", "COM0".."LPT9").
bool is_invalid_export_name(std::string_view name);
// The title trimmed of white space and dots, sanitised, cut to 180 bytes, stripped of trailing
// dots and spaces; "Словарь" when that is no valid name.
std::string default_export_name(std::string_view title);
// The result's name, which its files take as their stem: the requested name trimmed of white
// space (checked later, never sanitised), else the title's default name.
std::string export_result_name(std::string_view title, const std::optional<std::string>& requested);
// The name of the result's dictionary file: "<name>.mdx" for an exporter module's output,
// "<name>.dsl" for the Core's own.
std::string export_file_name(std::string_view result_name, bool module_output);

// Whether anything, a dangling link included, is at `path`.
Result<bool> path_exists_no_follow(const std::filesystem::path& path);

// Creates a "pending-XXXXXX" record naming `staging` in the journal folder and the owner marker
// in `staging` naming the record; gives the record's path.
Result<std::filesystem::path> record_export_staging(const std::filesystem::path& journal_folder,
                                                    const std::filesystem::path& staging);

// At start-up: removes each staging folder whose record and owner marker still name each other,
// then its record; removes a record whose staging folder is gone from an export folder that is
// still there. Never fails: anything doubtful is left alone.
void sweep_export_leftovers(const std::filesystem::path& journal_folder);

// The error output of the latest failed module export, kept beside the journal.
inline constexpr std::string_view kLastWorkerErrorFile = "last-export-worker.stderr";

}  // namespace wordmere::exporter
