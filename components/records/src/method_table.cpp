/*
 * Holds the constant table of methods offered to modules and a lookup by name. It is separate from
 * the command table because the same name can follow other rules here: host_info reads a request
 * as a command, but ignores its arguments as a module method. Rows write their answers as JSON
 * values instead of text, since dispatch_module_method returns a value and measures its size
 * itself. That function finds the row with find_method, then uses its reader, flags and writer.
 * The table is constant, so lookups may run in any order.
 */
#include "wordmere/records/method_table.hpp"

#include "call_thunks.hpp"

namespace wordmere::records {

namespace {

using namespace thunks;

using RK = RequestKind;
using AK = AnswerKind;
using VC = VersionCheck;

// clang-format off
constexpr MethodEntry kMethods[] = {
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

}  // namespace

// View of the full table in its written order, including the rows flagged in_module_call that
// dispatch_module_method refuses. A caller that lists what a module can call through that function
// has to leave those rows out. The storage is static, so the span stays valid for the life of the
// program, and its length follows the table without a separate count.
std::span<const MethodEntry> module_methods() {
    return kMethods;
}

// Finds a method by its exact, case-sensitive name and returns a pointer into the static table,
// which the caller must not free. Finding a row does not mean that a module may call it:
// select_import_sources, prepare_import_source and choose_export_folder are found here and refused
// later through in_module_call. Command names without a row, such as cleanup_size, are unknown
// here even though find_command knows them.
const MethodEntry* find_method(std::string_view name) {
    // A plain scan in table order, so no index has to be kept in step with the rows. The loop
    // variable must stay a reference: with a copy, the address returned below would point to a
    // local that is gone after the return. With two rows of the same name the first would win.
    for (const auto& m : kMethods) {
        if (m.name == name) return &m;
    }
    // dispatch_module_method turns this into the same module_permission_denied error that a
    // flagged method gets, so a module cannot tell the two cases apart by the error.
    return nullptr;
}

}  // namespace wordmere::records
