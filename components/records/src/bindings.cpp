/*
 * Routes a named call to the services and turns the answer back into JSON, for two kinds of
 * caller: commands, answered with text in a CommandReply, and module methods, answered with a Json
 * value. Each kind has a constant table whose rows hold the reader, the writer and the flags of
 * one name, and the dispatch functions take every decision about a call from its row. A request is
 * read into the RequestData variant, services.run does the work, and the row's writer unpacks the
 * AnswerData variant again. The reader, the service and the writer of a row must therefore agree
 * on their types.
 */
#include "wordmere/records/bindings.hpp"

#include <algorithm>
#include <vector>

#include "wordmere/json/writer.hpp"
#include "wordmere/records/codec.hpp"

namespace wordmere::records {

namespace {

// ---- Reader thunks -------------------------------------------------------------------------

template <typename T>
std::expected<RequestReading, std::string> read_envelope(const Json& request) {
    // Reads an envelope that holds the version beside the data. The version is only passed on
    // here; the dispatch functions decide when to check it, because the order of errors differs
    // between rows. Naming the alternative with in_place_type puts the data under exactly T, with
    // no conversion choosing another member of the variant.
    auto read = read_api_request<T>(request);
    if (!read) return std::unexpected(std::move(read.error().message));
    return RequestReading{read->api_version,
                          RequestData(std::in_place_type<T>, std::move(read->data))};
}

// `search_entries` and `start_import`: the argument is the record, with its own version.
template <typename T>
std::expected<RequestReading, std::string> read_bare(const Json& request) {
    // The version is a member of the record itself, so it is copied out before the record is moved
    // into the variant.
    auto read = json::from_value<T>(request);
    if (!read) return std::unexpected(std::move(read.error().message));
    const auto version = read->api_version;
    return RequestReading{version, RequestData(std::in_place_type<T>, std::move(*read))};
}

// Used by the methods marked not_read. It ignores its argument and cannot fail, so the row still
// has a callable reader.
std::expected<RequestReading, std::string> read_nothing(const Json&) {
    return RequestReading{};
}

using None = std::monostate;
using OptText = std::optional<std::string>;

// ---- Writer thunks -------------------------------------------------------------------------

template <typename T>
std::expected<std::string, std::string> text_answer(const ApiResponse<AnswerData>& r) {
    // The variant must hold exactly T. If services.run returned another alternative, this gives an
    // error instead of converting it, so changing a row's answer type means changing what the
    // service puts into AnswerData as well. The answer is const here, so the data is copied into
    // the typed response.
    const T* data = std::get_if<T>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return to_response_json(ApiResponse<T>{r.api_version, *data, r.t_service_ms});
}

// `module_call` answers with the method's answer value itself.
std::expected<std::string, std::string> call_answer_text(const ApiResponse<AnswerData>& r) {
    // Only the value is written: unlike in text_answer, the api version and the service time of
    // the response do not reach the caller.
    const Json* data = std::get_if<Json>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return json::to_text(*data);
}

// The counterpart of text_answer for module methods. It returns a Json tree instead of text, since
// dispatch_module_method hands a value to its caller and measures the size itself.
template <typename T>
std::expected<Json, std::string> value_answer(const ApiResponse<AnswerData>& r) {
    const T* data = std::get_if<T>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return to_response_value(ApiResponse<T>{r.api_version, *data, r.t_service_ms});
}

// A text in the refusal column switches a command off: dispatch_command answers it with the code
// validation_disabled and this message, and services.run is not called. The request is still read
// and its version checked first, so a malformed request to such a command gets an argument error,
// not this text.
constexpr std::string_view kProbeDisabled = "Проверочный API отключён";
// The same mechanism with another message, for the two validation_core_ commands.
constexpr std::string_view kCoreValidationDisabled = "Недоступно в обычной сборке";

using RK = RequestKind;
using AK = AnswerKind;
using VC = VersionCheck;

// clang-format off
constexpr CommandBinding kCommands[] = {
    // name, request kind, request, answer kind, answer, version, slot, measured, refusal
    {"list_dictionaries", RK::record, "PageRequest", AK::record, "DictionaryPage", VC::in_body, true, true, {}, read_envelope<PageRequest>, text_answer<DictionaryPage>},
    {"list_groups", RK::record, "PageRequest", AK::record, "GroupPage", VC::in_body, true, false, {}, read_envelope<PageRequest>, text_answer<GroupPage>},
    {"list_jobs", RK::record, "PageRequest", AK::record, "JobPage", VC::in_body, true, false, {}, read_envelope<PageRequest>, text_answer<JobPage>},
    {"save_group", RK::record, "GroupRequest", AK::none, "none", VC::first, true, false, {}, read_envelope<GroupRequest>, text_answer<None>},
    {"get_job", RK::text, "job id", AK::record, "JobSnapshot", VC::first, true, false, {}, read_envelope<std::string>, text_answer<JobSnapshot>},
    {"cancel_job", RK::text, "job id", AK::record, "JobSnapshot", VC::first, true, false, {}, read_envelope<std::string>, text_answer<JobSnapshot>},
    {"retry_job", RK::text, "job id", AK::text, "job id", VC::first, true, false, {}, read_envelope<std::string>, text_answer<std::string>},
    {"clear_job_artifacts", RK::text, "job id", AK::record, "JobSnapshot", VC::first, true, false, {}, read_envelope<std::string>, text_answer<JobSnapshot>},
    {"rebuild_search", RK::none, "none", AK::text, "job id", VC::first, true, false, {}, read_envelope<None>, text_answer<std::string>},
    {"cleanup", RK::none, "none", AK::record, "CleanupReport", VC::first, true, false, {}, read_envelope<None>, text_answer<CleanupReport>},
    {"cleanup_size", RK::none, "none", AK::u64, "bytes", VC::first, true, false, {}, read_envelope<None>, text_answer<std::uint64_t>},
    {"host_info", RK::none, "none", AK::json_value, "JSON value", VC::first, true, false, {}, read_envelope<None>, text_answer<Json>},
    {"search_entries", RK::bare_record, "SearchRequest", AK::record, "SearchPage", VC::in_body, true, true, {}, read_bare<SearchRequest>, text_answer<SearchPage>},
    {"cancel_search", RK::text, "request id", AK::none, "none", VC::first, true, false, {}, read_envelope<std::string>, text_answer<None>},
    {"open_entry", RK::record, "EntryRef", AK::record, "ArticleView", VC::first, true, false, {}, read_envelope<EntryRef>, text_answer<ArticleView>},
    {"release_article", RK::text, "lease id", AK::none, "none", VC::first, true, false, {}, read_envelope<std::string>, text_answer<None>},
    {"resolve_link", RK::record, "LinkRequest", AK::record, "LinkResolution", VC::first, true, false, {}, read_envelope<LinkRequest>, text_answer<LinkResolution>},
    {"open_external", RK::record, "ExternalRequest", AK::none, "none", VC::first, true, false, {}, read_envelope<ExternalRequest>, text_answer<None>},
    {"open_donation", RK::optional_text, "locale", AK::none, "none", VC::first, false, false, {}, read_envelope<OptText>, text_answer<None>},
    {"select_import_sources", RK::record, "SelectionOptions", AK::optional_value, "JSON value", VC::first, true, false, {}, read_envelope<SelectionOptions>, text_answer<Json>},
    {"start_import", RK::bare_record, "ImportRequest", AK::text, "job id", VC::in_body, true, false, {}, read_bare<ImportRequest>, text_answer<std::string>},
    {"working_folder", RK::none, "none", AK::record, "WorkingFolderInfo", VC::in_body, false, false, {}, read_envelope<None>, text_answer<WorkingFolderInfo>},
    {"choose_working_folder", RK::none, "none", AK::optional_value, "WorkingFolderInfo", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<WorkingFolderInfo>>},
    {"move_working_folder", RK::record, "NativePathV1", AK::boolean, "boolean", VC::first, false, false, {}, read_envelope<NativePathV1>, text_answer<bool>},
    {"module_reader", RK::none, "none", AK::optional_value, "ModuleRef", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<contracts::ModuleRef>>},
    {"module_converter", RK::none, "none", AK::optional_value, "ModuleRef", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<contracts::ModuleRef>>},
    {"module_open_ui", RK::record, "OpenUi", AK::record, "UiSessionInfo", VC::first, false, false, {}, read_envelope<OpenUi>, text_answer<UiSessionInfo>},
    {"module_ui_payload", RK::text, "session id", AK::record, "ModuleUiPayload", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ForeignAnswer>},
    {"module_ready", RK::record, "Ready", AK::none, "none", VC::first, false, false, {}, read_envelope<Ready>, text_answer<None>},
    {"module_save_state", RK::record, "ViewState", AK::none, "none", VC::first, false, false, {}, read_envelope<module_commands::ViewState>, text_answer<None>},
    {"module_view_state", RK::text, "session id", AK::json_value, "JSON value", VC::first, false, false, {}, read_envelope<std::string>, text_answer<Json>},
    {"module_events", RK::text, "session id", AK::list, "JobEvent", VC::first, false, false, {}, read_envelope<std::string>, text_answer<std::vector<JobEvent>>},
    {"module_probe_requests", RK::none, "none", AK::list, "UiSessionInfo", VC::first, false, false, {}, read_envelope<None>, text_answer<std::vector<UiSessionInfo>>},
    {"module_call", RK::record, "UiCall", AK::call_answer, "the method's answer", VC::first, false, false, {}, read_envelope<UiCall>, call_answer_text},
    {"module_cancel_call", RK::record, "Cancel", AK::none, "none", VC::first, false, false, {}, read_envelope<Cancel>, text_answer<None>},
    {"module_release", RK::record, "Release", AK::none, "none", VC::first, false, false, {}, read_envelope<Release>, text_answer<None>},
    {"module_close", RK::text, "session id", AK::none, "none", VC::first, false, false, {}, read_envelope<std::string>, text_answer<None>},
    {"list_modules", RK::record, "ModulePageRequest", AK::record, "ModuleListPage", VC::first, false, false, {}, read_envelope<ModulePageRequest>, text_answer<ForeignAnswer>},
    {"check_module_updates", RK::record, "CatalogUrls", AK::u64, "revision", VC::first, false, false, {}, read_envelope<CatalogUrls>, text_answer<std::uint64_t>},
    {"plan_module_update", RK::record, "PlanSource", AK::optional_value, "PlannedModuleUpdate", VC::first, false, false, {}, read_envelope<PlanSource>, text_answer<ForeignAnswer>},
    {"start_module_operation", RK::record, "StartOperation", AK::text, "operation id", VC::first, false, false, {}, read_envelope<StartOperation>, text_answer<std::string>},
    {"disable_module", RK::record, "StartOperation", AK::text, "operation id", VC::first, false, false, {}, read_envelope<StartOperation>, text_answer<std::string>},
    {"rollback_modules", RK::record, "StartOperation", AK::text, "operation id", VC::first, false, false, {}, read_envelope<StartOperation>, text_answer<std::string>},
    {"get_module_operation", RK::text, "operation id", AK::record, "ModuleOperationStatus", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ForeignAnswer>},
    {"cancel_module_operation", RK::text, "operation id", AK::none, "none", VC::first, false, false, {}, read_envelope<std::string>, text_answer<None>},
    {"rollback_module_activation", RK::text, "text", AK::record, "ModuleOperationRef", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ModuleOperationRef>},
    {"remove_module", RK::module_id, "module id", AK::none, "none", VC::first, false, false, {}, read_envelope<ModuleId>, text_answer<None>},
    {"core_update_status", RK::none, "none", AK::record, "CoreBuildInfo", VC::first, false, false, {}, read_envelope<None>, text_answer<ForeignAnswer>},
    {"check_core_update", RK::none, "none", AK::optional_value, "semantic version", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<contracts::Version>>},
    {"plan_core_update", RK::none, "none", AK::optional_value, "PlannedCoreUpdate", VC::first, false, false, {}, read_envelope<None>, text_answer<ForeignAnswer>},
    {"prepare_core_update", RK::text, "plan token", AK::record, "PreparedCoreUpdate", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ForeignAnswer>},
    {"install_core_update", RK::text, "prepared update id", AK::none, "none", VC::first, false, false, {}, read_envelope<std::string>, text_answer<None>},
    {"install_online_core_update", RK::semver, "semantic version", AK::optional_value, "semantic version", VC::first, false, false, {}, read_envelope<contracts::Version>, text_answer<std::optional<contracts::Version>>},
    {"cancel_core_update", RK::none, "none", AK::none, "none", VC::first, false, false, {}, read_envelope<None>, text_answer<None>},
    {"restart_core", RK::none, "none", AK::none, "none", VC::first, false, false, {}, read_envelope<None>, text_answer<None>},
    {"confirm_core_health", RK::none, "none", AK::none, "none", VC::first, false, false, {}, read_envelope<None>, text_answer<None>},
    {"validation_probe_module", RK::text, "text", AK::json_value, "JSON value", VC::first, false, false, kProbeDisabled, read_envelope<std::string>, text_answer<Json>},
    {"validation_module_package", RK::text, "text", AK::none, "none", VC::first, false, false, kProbeDisabled, read_envelope<std::string>, text_answer<None>},
    {"validation_rollback_modules", RK::u64, "u64", AK::json_value, "JSON value", VC::first, false, false, kProbeDisabled, read_envelope<std::uint64_t>, text_answer<Json>},
    {"validation_finish", RK::record, "ValidationReport", AK::none, "none", VC::first, false, false, kProbeDisabled, read_envelope<ValidationReport>, text_answer<None>},
    {"validation_source", RK::record, "ValidationSource", AK::text, "text", VC::first, false, false, kProbeDisabled, read_envelope<ValidationSource>, text_answer<std::string>},
    {"validation_core_files", RK::record, "ValidationCorePaths", AK::none, "none", VC::first, false, false, kCoreValidationDisabled, read_envelope<ValidationCorePaths>, text_answer<None>},
    {"validation_core_plan", RK::record, "ValidationCorePaths", AK::none, "no answer", VC::first, false, false, kCoreValidationDisabled, read_envelope<ValidationCorePaths>, text_answer<None>},
};

// The names overlap with the command table, but the rows are separate and may differ: start_import
// checks its version in_body there and first here, and search_entries likewise. Rows are filled by
// position and three bools stand side by side, so two swapped flags still compile. The texts
// naming the request and the answer are separate from the template arguments of the thunks; a
// change to one needs the same change to the other. The rows marked not_read all carry VC::none
// and read_nothing, which belong together.
constexpr MethodBinding kMethods[] = {
    // name, request kind, request, answer kind, answer, version, measured, size exempt, in module_call
    {"host_info", RK::not_read, "not read", AK::json_value, "JSON value", VC::none, false, false, false, read_nothing, value_answer<Json>},
    {"list_dictionaries", RK::record, "PageRequest", AK::record, "DictionaryPage", VC::in_body, true, false, false, read_envelope<PageRequest>, value_answer<DictionaryPage>},
    {"list_groups", RK::record, "PageRequest", AK::record, "GroupPage", VC::in_body, false, false, false, read_envelope<PageRequest>, value_answer<GroupPage>},
    {"list_jobs", RK::record, "PageRequest", AK::record, "JobPage", VC::in_body, false, false, false, read_envelope<PageRequest>, value_answer<JobPage>},
    {"get_job", RK::text, "job id", AK::record, "JobSnapshot", VC::first, false, false, false, read_envelope<std::string>, value_answer<JobSnapshot>},
    {"job_diagnostics", RK::record, "DiagnosticRequest", AK::record, "JobDiagnosticPage", VC::first, false, false, false, read_envelope<DiagnosticRequest>, value_answer<JobDiagnosticPage>},
    {"cancel_job", RK::text, "job id", AK::record, "JobSnapshot", VC::first, false, false, false, read_envelope<std::string>, value_answer<JobSnapshot>},
    {"retry_job", RK::text, "job id", AK::text, "job id", VC::first, false, false, false, read_envelope<std::string>, value_answer<std::string>},
    {"clear_job_artifacts", RK::text, "job id", AK::record, "JobSnapshot", VC::first, false, false, false, read_envelope<std::string>, value_answer<JobSnapshot>},
    {"save_group", RK::record, "GroupRequest", AK::none, "none", VC::first, false, false, false, read_envelope<GroupRequest>, value_answer<None>},
    {"remove_group", RK::text, "group id", AK::none, "none", VC::first, false, false, false, read_envelope<std::string>, value_answer<None>},
    {"dictionary_details", RK::record, "DictionaryDetails", AK::json_value, "JSON value", VC::first, false, false, false, read_envelope<DictionaryDetails>, value_answer<Json>},
    {"remove_dictionary", RK::text, "dictionary id", AK::none, "none", VC::first, false, false, false, read_envelope<std::string>, value_answer<None>},
    {"edit_dictionary", RK::record, "EditDictionary", AK::none, "none", VC::first, false, false, false, read_envelope<EditDictionary>, value_answer<None>},
    {"favorite_dictionary", RK::record, "FavoriteDictionary", AK::none, "none", VC::first, false, false, false, read_envelope<FavoriteDictionary>, value_answer<None>},
    {"list_import_formats", RK::record, "Page", AK::json_value, "JSON value", VC::first, false, false, false, read_envelope<Page>, value_answer<Json>},
    {"select_import_sources", RK::record, "Options", AK::json_value, "JSON value", VC::first, false, false, true, read_envelope<Options>, value_answer<Json>},
    {"prepare_import_source", RK::record, "Request", AK::json_value, "JSON value", VC::first, false, false, true, read_envelope<Request>, value_answer<Json>},
    {"clipboard_import_candidate", RK::none, "none", AK::json_value, "JSON value", VC::first, false, false, false, read_envelope<None>, value_answer<Json>},
    {"source_download", RK::not_read, "not read", AK::optional_value, "SourceDownloadProgress", VC::none, false, false, false, read_nothing, value_answer<std::optional<SourceDownloadProgress>>},
    {"discard_import_source", RK::optional_text, "selection id", AK::none, "none", VC::first, false, false, false, read_envelope<OptText>, value_answer<None>},
    {"start_import", RK::bare_record, "ImportRequest", AK::text, "job id", VC::first, false, false, false, read_bare<ImportRequest>, value_answer<std::string>},
    {"search_entries", RK::bare_record, "SearchRequest", AK::record, "SearchPage", VC::first, true, false, false, read_bare<SearchRequest>, value_answer<SearchPage>},
    {"cancel_search", RK::text, "request id", AK::none, "none", VC::first, false, false, false, read_envelope<std::string>, value_answer<None>},
    {"open_entry", RK::record, "EntryRef", AK::record, "ArticleView", VC::first, false, true, false, read_envelope<EntryRef>, value_answer<ArticleView>},
    {"release_article", RK::text, "lease id", AK::none, "none", VC::first, false, false, false, read_envelope<std::string>, value_answer<None>},
    {"resolve_link", RK::record, "LinkRequest", AK::record, "LinkResolution", VC::first, false, false, false, read_envelope<LinkRequest>, value_answer<LinkResolution>},
    {"open_external", RK::record, "ExternalRequest", AK::none, "none", VC::first, false, false, false, read_envelope<ExternalRequest>, value_answer<None>},
    {"rebuild_search", RK::none, "none", AK::text, "job id", VC::first, false, false, false, read_envelope<None>, value_answer<std::string>},
    {"cleanup", RK::none, "none", AK::record, "CleanupReport", VC::first, false, false, false, read_envelope<None>, value_answer<CleanupReport>},
    {"export_capabilities", RK::not_read, "not read", AK::json_value, "JSON value", VC::none, false, false, false, read_nothing, value_answer<Json>},
    {"export_status", RK::not_read, "not read", AK::optional_value, "ExportSnapshot", VC::none, false, false, false, read_nothing, value_answer<std::optional<ExportSnapshot>>},
    {"choose_export_folder", RK::not_read, "not read", AK::text, "text", VC::none, false, false, true, read_nothing, value_answer<std::string>},
    {"start_export", RK::record, "ExportRequest", AK::record, "ExportSnapshot", VC::first, false, false, false, read_envelope<ExportRequest>, value_answer<ExportSnapshot>},
    {"cancel_export", RK::text, "export id", AK::none, "none", VC::first, false, false, false, read_envelope<std::string>, value_answer<None>},
    {"retry_export", RK::optional_text, "export id", AK::record, "ExportSnapshot", VC::first, false, false, false, read_envelope<OptText>, value_answer<ExportSnapshot>},
};
// clang-format on

// Arrays and objects nested deeper than the readers accept. The walk keeps its own stack, so a
// hostile depth cannot exhaust the thread's.
bool nested_too_deep(const Json& value) {
    // The depth travels with each pointer, because the stack mixes values from different levels
    // and its size says nothing about nesting. The pointers refer into the caller's value, which
    // must not change during the walk.
    struct Frame {
        const Json* v;
        int depth;
    };
    // The root counts as depth 1. For [[1]] the outer array is taken at 1 and the inner one pushed
    // at 2, while the number is not pushed at all, so the nesting is 2.
    std::vector<Frame> stack{{&value, 1}};
    while (!stack.empty()) {
        // The frame is copied before the pop. A reference to stack.back() would dangle after
        // pop_back, and the pushes below may also move the storage.
        const auto [v, depth] = stack.back();
        stack.pop_back();
        // Matters for the root alone, which may be a plain value; children are filtered before
        // they are pushed.
        if (!v->is_structured()) continue;
        // A value nested exactly kMaxDepth levels passes and one more level fails. Empty arrays
        // and objects count as a level too, since the test comes before their children are looked
        // at.
        if (depth > json::kMaxDepth) return true;
        for (const auto& child : *v) {
            if (child.is_structured()) stack.push_back({&child, depth + 1});
        }
    }
    return false;
}

// The message shown is the same for each frame error, so the code is what tells an invalid frame
// from one that is too large.
AppError frame_error(std::string code) {
    return AppError::make(std::move(code), "Не удалось выполнить операцию UI-модуля");
}

// A failure carries the error twice: as JSON text for the caller and as the AppError itself. The
// text has to be made first, because the error is moved into the reply afterwards.
CommandReply failure(AppError error) {
    CommandReply reply;
    reply.kind = CommandReply::Kind::failure;
    reply.text = json::to_text(model::app_error_to_json_value(error));
    reply.error = std::move(error);
    return reply;
}

// A rejection carries plain text and no AppError. dispatch_command uses it when the call itself
// does not fit, such as an unknown name or unreadable arguments, and when the answer cannot be
// written; errors from the version check, the services or a refusal go through failure instead.
CommandReply rejection(std::string text) {
    CommandReply reply;
    reply.kind = CommandReply::Kind::rejection;
    reply.text = std::move(text);
    return reply;
}

}  // namespace

// The span points at a constant table with static storage, so it and the rows stay valid for the
// whole run.
std::span<const CommandBinding> command_bindings() {
    return kCommands;
}
std::span<const MethodBinding> module_api_bindings() {
    return kMethods;
}

// Compares the exact name, case included, row by row, and the first match wins, so a second row
// with the same name would never be reached. The pointer refers into the static table and must not
// be freed; it is null for an unknown name.
const CommandBinding* find_command(std::string_view name) {
    for (const auto& b : kCommands) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

// Also finds rows marked in_module_call. It is dispatch_module_method that turns those away, so
// another caller has to look at the flag itself.
const MethodBinding* find_method(std::string_view name) {
    for (const auto& b : kMethods) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

// The steps run in a fixed order, and the first one to fail decides the reply: name, presence of
// the request, depth, reading, version, service, refusal, then the run itself. Moving a step
// changes which error a caller sees when several apply.
CommandReply dispatch_command(std::string_view name, const Json* request,
                              CommandServices& services) {
    const auto* binding = find_command(name);
    if (binding == nullptr) {
        std::string text = "command ";
        text.append(name).append(" not found");
        return rejection(std::move(text));
    }
    // A null pointer means that the argument was not passed at all. A request that is present but
    // holds JSON null goes on to the row's reader, which decides whether it is acceptable.
    if (request == nullptr) {
        return rejection(invalid_args_text(name, "request", missing_key_text(name, "request")));
    }
    // Has to come before the reader, so that the reader is given only values within the depth
    // limit.
    if (nested_too_deep(*request)) {
        return rejection(invalid_args_text(name, "request", "recursion limit exceeded"));
    }
    auto reading = binding->read(*request);
    if (!reading) return rejection(invalid_args_text(name, "request", reading.error()));

    // For these rows a wrong version is reported before the service is asked for, so such a call
    // fails with the version error even when the service could not be taken.
    if (binding->version == VersionCheck::first) {
        if (auto ok = model::check_api_version(reading->api_version); !ok) {
            return failure(std::move(ok.error()));
        }
    }
    // Rows without this flag, such as working_folder or the module_ commands, go on without
    // calling take_service and so can run when it would fail.
    if (binding->takes_service) {
        if (auto ok = services.take_service(); !ok) return failure(std::move(ok.error()));
    }
    // The same check at a later point. For list_jobs with both a wrong version and an unavailable
    // service, the service error is returned; get_job, marked first, would return the version
    // error. For working_folder, which takes no service, the two places give the same result.
    if (binding->version == VersionCheck::in_body) {
        if (auto ok = model::check_api_version(reading->api_version); !ok) {
            return failure(std::move(ok.error()));
        }
    }
    // Stands after the version check, so a validation command with a wrong version gets the
    // version error and one with a right version gets validation_disabled.
    if (!binding->refusal.empty()) {
        return failure(AppError::make("validation_disabled", std::string(binding->refusal)));
    }

    // The data is moved out of the reading, so nothing below may use reading->data again.
    auto answer = services.run(*binding, std::move(reading->data));
    if (!answer) return failure(std::move(answer.error()));
    // The answer states kApiVersion, not the number the request came with. For rows that are not
    // measured the time is set to 0.0, whatever the service reported; list_dictionaries and
    // search_entries are the measured ones.
    ApiResponse<AnswerData> response{kApiVersion, std::move(answer->data),
                                     binding->measured ? answer->t_service_ms : 0.0};
    // The command has already run by now. A rejection from here means that its answer could not be
    // written, not that nothing happened.
    auto text = binding->write(response);
    if (!text) return rejection(std::move(text.error()));
    // Success leaves kind at the default of CommandReply, since only failure and rejection set it.
    CommandReply reply;
    reply.text = std::move(*text);
    return reply;
}

// Accepts 1 to 128 decimal digits with no leading zero: "10" passes, while "0", "007", "-1" and an
// empty id do not. The length allows numbers far beyond 64 bits, so an accepted id must be handled
// as text and not parsed into an integer. The emptiness test comes first because front() on an
// empty view is undefined.
bool is_valid_call_id(std::string_view call_id) {
    if (call_id.empty() || call_id.size() > 128 || call_id.front() == '0') return false;
    return std::all_of(call_id.begin(), call_id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the "request" member of a method's arguments and checks its version. Unlike
// dispatch_command it does not look at binding.version: each request that is read is checked here,
// right after reading.
Result<RequestReading> read_module_call_request(const MethodBinding& binding, const Json& args) {
    // For these methods the arguments are ignored entirely, even malformed ones, and no version is
    // checked.
    if (binding.request == RequestKind::not_read) return RequestReading{};
    // Stands in when args is no object or has no "request" member, so a missing request is read
    // like JSON null and the row's reader decides. It is static, and the pointer to it stays
    // valid.
    static const Json null_request;
    const Json* request = &null_request;
    if (args.is_object()) {
        if (const auto it = args.find("request"); it != args.end()) request = &*it;
    }
    // Within dispatch_module_method the whole args were measured already, where the request sits
    // one level deeper. This check covers callers that come here directly.
    if (nested_too_deep(*request)) return std::unexpected(AppError::invalid_data());
    auto reading = binding.read(*request);
    // The reader's text is dropped, so the caller learns only that the data is invalid.
    // dispatch_command, by contrast, puts that text into its rejection.
    if (!reading) return std::unexpected(AppError::invalid_data());
    if (auto ok = model::check_api_version(reading->api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    // Unwrapped and returned as a new Result, because the reader's expected carries a string as
    // its error and not an AppError.
    return std::move(*reading);
}

// Checks the frame, the permission and the method before reading the request, then runs it and
// checks the answer. The error of the first failing step is returned, and up to the call of
// services.run a failure means that the method has not run.
Result<Json> dispatch_module_method(std::string_view call_id, std::string_view method,
                                    const Json& args, ModuleApiServices& services) {
    if (!is_valid_call_id(call_id)) return std::unexpected(frame_error("module_frame_invalid"));
    // Comes before the size check, so that args is written out as text only once its depth is
    // known to be within the limit.
    if (nested_too_deep(args)) return std::unexpected(frame_error("module_frame_invalid"));
    // The size is that of args written out again by to_text, in bytes, so spacing in the text the
    // caller sent does not count. Exactly kModuleFrameLimit bytes still pass.
    if (json::to_text(args).size() > kModuleFrameLimit) {
        return std::unexpected(frame_error("module_frame_invalid"));
    }
    // Asked before the table is searched, so check_permission also receives names that no row has
    // and must cope with them.
    if (auto ok = services.check_permission(method); !ok) return std::unexpected(ok.error());
    const auto* binding = find_method(method);
    // An unknown method and one marked in_module_call, such as choose_export_folder, get the same
    // error, so the caller cannot tell the two apart.
    if (binding == nullptr || binding->in_module_call) {
        return std::unexpected(
            AppError::make("module_permission_denied", "Эта операция недоступна модулю"));
    }
    auto reading = read_module_call_request(*binding, args);
    if (!reading) return std::unexpected(std::move(reading.error()));

    // May take long enough for the session to close meanwhile, which is why the session is checked
    // after it.
    auto answer = services.run(*binding, std::move(reading->data));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The answer is dropped when the session has closed, but the method's effects remain. An error
    // from the run itself was returned above and takes precedence over this one.
    if (services.session_closed()) {
        return std::unexpected(AppError::make("module_session_closed", "UI-сессия закрыта"));
    }
    ApiResponse<AnswerData> response{kApiVersion, std::move(answer->data),
                                     binding->measured ? answer->t_service_ms : 0.0};
    auto value = binding->write(response);
    // The writer fails when the service answered with another type than the row expects; its text
    // is replaced by the general invalid_data error.
    if (!value) return std::unexpected(AppError::invalid_data());
    // The limit applies to the complete response value, with its version and time, and not to the
    // data alone. The flag is tested first, so an exempt answer is not written out just to be
    // measured; open_entry is the one exempt row. Here too the method has already run when the
    // error is returned.
    if (!binding->size_exempt && json::to_text(*value).size() > kModuleFrameLimit) {
        return std::unexpected(frame_error("module_frame_too_large"));
    }
    return std::move(*value);
}

}  // namespace wordmere::records
