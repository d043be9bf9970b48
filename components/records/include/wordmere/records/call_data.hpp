#pragma once

// What one call of a command or of a module API method carries once read, and the kinds by
// which the command table and the method table name its request and its answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/records/common.hpp"
#include "wordmere/records/envelope.hpp"
#include "wordmere/records/export.hpp"
#include "wordmere/records/import_source.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/records/module_ops.hpp"
#include "wordmere/records/panel.hpp"
#include "wordmere/records/search.hpp"
#include "wordmere/records/working_folder.hpp"

namespace wordmere::records {

// The request data of one call, once read. `std::monostate` stands for "none" and for requests
// that are not read at all.
using RequestData = std::variant<
    std::monostate, std::string, std::optional<std::string>, std::uint64_t, contracts::Version,
    ModuleId, PageRequest, GroupRequest, EditDictionary, DiagnosticRequest, FavoriteDictionary,
    Page, DictionaryDetails, SearchRequest, ImportRequest, EntryRef, LinkRequest, ExternalRequest,
    SelectionOptions, Options, Request, NativePathV1, OpenUi, UiCall, Release, Cancel, Ready,
    module_commands::ViewState, ModulePageRequest, CatalogUrls, PlanSource, StartOperation,
    ValidationReport, ValidationSource, ValidationCorePaths, ExportRequest>;

// The answer data of one call. `Json` serves the untyped answers, the optional untyped answer
// (null when absent) and the answer of `module_call`.
using AnswerData =
    std::variant<std::monostate, std::string, bool, std::uint64_t, Json, DictionaryPage, GroupPage,
                 JobPage, JobSnapshot, JobDiagnosticPage, CleanupReport, SearchPage, ArticleView,
                 LinkResolution, WorkingFolderInfo, std::optional<WorkingFolderInfo>,
                 std::optional<contracts::ModuleRef>, std::optional<contracts::Version>,
                 UiSessionInfo, std::vector<UiSessionInfo>, std::vector<JobEvent>, ExportSnapshot,
                 std::optional<ExportSnapshot>, std::optional<SourceDownloadProgress>,
                 ModuleOperationRef, ForeignAnswer>;

enum class RequestKind : std::uint8_t {
    none,  // `data` must be there and be null
    text,
    optional_text,  // a string or null; absent in the object form too
    u64,
    semver,
    module_id,
    record,
    bare_record,  // the argument is the record itself, with its own `api_version`
    not_read,     // the arguments are not looked at
};

enum class AnswerKind : std::uint8_t {
    none,
    text,
    boolean,
    u64,
    optional_value,
    list,
    json_value,
    record,
    call_answer,  // `module_call`: the method's answer value, unchanged
};

enum class VersionCheck : std::uint8_t {
    first,    // before any service is taken
    in_body,  // first thing in the body, after the service is taken
    none,     // nothing is read, so there is no version to check
};

// A request once read: the `api_version` to check and the data.
struct RequestReading {
    std::uint32_t api_version = kApiVersion;
    RequestData data;
};

using RequestReader = std::expected<RequestReading, std::string> (*)(const Json& request);
// A failure of a writer is the writer's message.
using TextWriter = std::expected<std::string, std::string> (*)(const ApiResponse<AnswerData>&);
using ValueWriter = std::expected<Json, std::string> (*)(const ApiResponse<AnswerData>&);

}  // namespace wordmere::records
