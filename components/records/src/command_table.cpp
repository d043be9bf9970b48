/*
 * Holds the constant table of application commands and the lookups over it. A row ties a command
 * name to the function that reads its request, the function that writes its answer, the moment its
 * API version is checked, whether the service is taken first, and a refusal text if it has one. An
 * index by name length is built from the table at compile time. command_index uses it to compare
 * names of equal length, find_command turns the row number into a pointer, and dispatch_command
 * drives the call from that row. The data is constant, so lookups need no set-up call and share no
 * mutable state.
 */
#include "wordmere/records/command_table.hpp"

#include "call_thunks.hpp"

namespace wordmere::records {

namespace {

using namespace thunks;

// Refusal column of the validation rows for probing, packages, module rollback, finishing and
// sources. dispatch_command copies it into the validation_disabled error it returns in place of
// running the command, so callers may see this wording. The rows hold a view of the literal, which
// lives as long as the program.
constexpr std::string_view kProbeDisabled = "Проверочный API отключён";
// Refusal text of validation_core_files and validation_core_plan. It takes the same path through
// dispatch_command as the text above, and differs so that the caller is told these two are
// unavailable in a regular build.
constexpr std::string_view kCoreValidationDisabled = "Недоступно в обычной сборке";

using A = Area;
using F = ArgumentForm;
using S = StateKind;
using RK = RequestKind;
using AK = AnswerKind;
using VC = VersionCheck;

// clang-format off
constexpr std::array<CommandEntry, kCommandCount> kCommands = {{
    // name, area, arguments, state, request kind, request, answer kind, answer, version, slot, measured, refusal, reader, writer[, inline]
    {"list_dictionaries", A::library, F::state_request, S::desktop, RK::record, "PageRequest", AK::record, "DictionaryPage", VC::in_body, true, true, {}, read_envelope<PageRequest>, text_answer<DictionaryPage>},
    {"list_groups", A::library, F::state_request, S::desktop, RK::record, "PageRequest", AK::record, "GroupPage", VC::in_body, true, false, {}, read_envelope<PageRequest>, text_answer<GroupPage>},
    {"list_jobs", A::library, F::state_request, S::desktop, RK::record, "PageRequest", AK::record, "JobPage", VC::in_body, true, false, {}, read_envelope<PageRequest>, text_answer<JobPage>},
    {"save_group", A::library, F::state_request, S::desktop, RK::record, "GroupRequest", AK::none, "none", VC::first, true, false, {}, read_envelope<GroupRequest>, text_answer<None>},
    {"get_job", A::library, F::state_request, S::desktop, RK::text, "job id", AK::record, "JobSnapshot", VC::first, true, false, {}, read_envelope<std::string>, text_answer<JobSnapshot>},
    {"cancel_job", A::library, F::state_request, S::desktop, RK::text, "job id", AK::record, "JobSnapshot", VC::first, true, false, {}, read_envelope<std::string>, text_answer<JobSnapshot>},
    {"retry_job", A::library, F::state_request, S::desktop, RK::text, "job id", AK::text, "job id", VC::first, true, false, {}, read_envelope<std::string>, text_answer<std::string>},
    {"clear_job_artifacts", A::library, F::state_request, S::desktop, RK::text, "job id", AK::record, "JobSnapshot", VC::first, true, false, {}, read_envelope<std::string>, text_answer<JobSnapshot>},
    {"rebuild_search", A::library, F::state_request, S::desktop, RK::none, "none", AK::text, "job id", VC::first, true, false, {}, read_envelope<None>, text_answer<std::string>},
    {"cleanup", A::library, F::state_request, S::desktop, RK::none, "none", AK::record, "CleanupReport", VC::first, true, false, {}, read_envelope<None>, text_answer<CleanupReport>},
    {"cleanup_size", A::library, F::state_request, S::desktop, RK::none, "none", AK::u64, "bytes", VC::first, true, false, {}, read_envelope<None>, text_answer<std::uint64_t>},
    {"host_info", A::library, F::state_request, S::desktop, RK::none, "none", AK::json_value, "JSON value", VC::first, true, false, {}, read_envelope<None>, text_answer<Json>},
    {"search_entries", A::library, F::state_request, S::desktop, RK::bare_record, "SearchRequest", AK::record, "SearchPage", VC::in_body, true, true, {}, read_bare<SearchRequest>, text_answer<SearchPage>},
    {"cancel_search", A::library, F::state_request, S::desktop, RK::text, "request id", AK::none, "none", VC::first, true, false, {}, read_envelope<std::string>, text_answer<None>},
    {"open_entry", A::library, F::state_request, S::desktop, RK::record, "EntryRef", AK::record, "ArticleView", VC::first, true, false, {}, read_envelope<EntryRef>, text_answer<ArticleView>},
    {"release_article", A::library, F::state_request, S::desktop, RK::text, "lease id", AK::none, "none", VC::first, true, false, {}, read_envelope<std::string>, text_answer<None>},
    {"resolve_link", A::library, F::state_request, S::desktop, RK::record, "LinkRequest", AK::record, "LinkResolution", VC::first, true, false, {}, read_envelope<LinkRequest>, text_answer<LinkResolution>},
    {"open_external", A::library, F::state_request, S::desktop, RK::record, "ExternalRequest", AK::none, "none", VC::first, true, false, {}, read_envelope<ExternalRequest>, text_answer<None>},
    {"open_donation", A::library, F::request_only, S::none, RK::optional_text, "locale", AK::none, "none", VC::first, false, false, {}, read_envelope<OptText>, text_answer<None>},
    {"select_import_sources", A::library, F::state_request, S::desktop, RK::record, "SelectionOptions", AK::optional_value, "JSON value", VC::first, true, false, {}, read_envelope<SelectionOptions>, text_answer<Json>},
    {"start_import", A::library, F::state_request, S::desktop, RK::bare_record, "ImportRequest", AK::text, "job id", VC::in_body, true, false, {}, read_bare<ImportRequest>, text_answer<std::string>},
    {"working_folder", A::working_folder, F::state_request, S::working_folder, RK::none, "none", AK::record, "WorkingFolderInfo", VC::in_body, false, false, {}, read_envelope<None>, text_answer<WorkingFolderInfo>, true},
    {"choose_working_folder", A::working_folder, F::state_request, S::working_folder, RK::none, "none", AK::optional_value, "WorkingFolderInfo", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<WorkingFolderInfo>>},
    {"move_working_folder", A::working_folder, F::state_desktop_request, S::working_folder, RK::record, "NativePathV1", AK::boolean, "boolean", VC::first, false, false, {}, read_envelope<NativePathV1>, text_answer<bool>},
    {"module_reader", A::module_panels, F::state_request, S::module_ui, RK::none, "none", AK::optional_value, "ModuleRef", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<contracts::ModuleRef>>},
    {"module_converter", A::module_panels, F::state_request, S::module_ui, RK::none, "none", AK::optional_value, "ModuleRef", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<contracts::ModuleRef>>},
    {"module_open_ui", A::module_panels, F::state_request, S::module_ui, RK::record, "OpenUi", AK::record, "UiSessionInfo", VC::first, false, false, {}, read_envelope<OpenUi>, text_answer<UiSessionInfo>},
    {"module_ui_payload", A::module_panels, F::state_request, S::module_ui, RK::text, "session id", AK::record, "ModuleUiPayload", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ForeignAnswer>},
    {"module_ready", A::module_panels, F::state_request, S::module_ui, RK::record, "Ready", AK::none, "none", VC::first, false, false, {}, read_envelope<Ready>, text_answer<None>},
    {"module_save_state", A::module_panels, F::state_request, S::module_ui, RK::record, "ViewState", AK::none, "none", VC::first, false, false, {}, read_envelope<module_commands::ViewState>, text_answer<None>},
    {"module_view_state", A::module_panels, F::state_request, S::module_ui, RK::text, "session id", AK::json_value, "JSON value", VC::first, false, false, {}, read_envelope<std::string>, text_answer<Json>},
    {"module_events", A::module_panels, F::state_request, S::module_ui, RK::text, "session id", AK::list, "JobEvent", VC::first, false, false, {}, read_envelope<std::string>, text_answer<std::vector<JobEvent>>},
    {"module_probe_requests", A::module_panels, F::state_request, S::module_ui, RK::none, "none", AK::list, "UiSessionInfo", VC::first, false, false, {}, read_envelope<None>, text_answer<std::vector<UiSessionInfo>>},
    {"module_call", A::module_panels, F::state_request, S::module_ui, RK::record, "UiCall", AK::call_answer, "the method's answer", VC::first, false, false, {}, read_envelope<UiCall>, call_answer_text},
    {"module_cancel_call", A::module_panels, F::state_request, S::module_ui, RK::record, "Cancel", AK::none, "none", VC::first, false, false, {}, read_envelope<Cancel>, text_answer<None>},
    {"module_release", A::module_panels, F::state_request, S::module_ui, RK::record, "Release", AK::none, "none", VC::first, false, false, {}, read_envelope<Release>, text_answer<None>},
    {"module_close", A::module_panels, F::state_request, S::module_ui, RK::text, "session id", AK::none, "none", VC::first, false, false, {}, read_envelope<std::string>, text_answer<None>},
    {"list_modules", A::module_operations, F::state_request, S::module_control, RK::record, "ModulePageRequest", AK::record, "ModuleListPage", VC::first, false, false, {}, read_envelope<ModulePageRequest>, text_answer<ForeignAnswer>},
    {"check_module_updates", A::module_operations, F::state_request, S::module_control, RK::record, "CatalogUrls", AK::u64, "revision", VC::first, false, false, {}, read_envelope<CatalogUrls>, text_answer<std::uint64_t>},
    {"plan_module_update", A::module_operations, F::state_request, S::module_control, RK::record, "PlanSource", AK::optional_value, "PlannedModuleUpdate", VC::first, false, false, {}, read_envelope<PlanSource>, text_answer<ForeignAnswer>},
    {"start_module_operation", A::module_operations, F::state_request, S::module_control, RK::record, "StartOperation", AK::text, "operation id", VC::first, false, false, {}, read_envelope<StartOperation>, text_answer<std::string>},
    {"disable_module", A::module_operations, F::state_request, S::module_control, RK::record, "StartOperation", AK::text, "operation id", VC::first, false, false, {}, read_envelope<StartOperation>, text_answer<std::string>},
    {"rollback_modules", A::module_operations, F::state_request, S::module_control, RK::record, "StartOperation", AK::text, "operation id", VC::first, false, false, {}, read_envelope<StartOperation>, text_answer<std::string>},
    {"get_module_operation", A::module_operations, F::state_request, S::module_control, RK::text, "operation id", AK::record, "ModuleOperationStatus", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ForeignAnswer>},
    {"cancel_module_operation", A::module_operations, F::state_request, S::module_control, RK::text, "operation id", AK::none, "none", VC::first, false, false, {}, read_envelope<std::string>, text_answer<None>},
    {"rollback_module_activation", A::module_operations, F::state_request, S::module_control, RK::text, "text", AK::record, "ModuleOperationRef", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ModuleOperationRef>},
    {"remove_module", A::module_operations, F::state_request, S::module_control, RK::module_id, "module id", AK::none, "none", VC::first, false, false, {}, read_envelope<ModuleId>, text_answer<None>},
    {"core_update_status", A::core_update, F::state_request, S::core_update, RK::none, "none", AK::record, "CoreBuildInfo", VC::first, false, false, {}, read_envelope<None>, text_answer<ForeignAnswer>},
    {"check_core_update", A::core_update, F::state_request, S::core_update, RK::none, "none", AK::optional_value, "semantic version", VC::first, false, false, {}, read_envelope<None>, text_answer<std::optional<contracts::Version>>},
    {"plan_core_update", A::core_update, F::app_state_request, S::core_update, RK::none, "none", AK::optional_value, "PlannedCoreUpdate", VC::first, false, false, {}, read_envelope<None>, text_answer<ForeignAnswer>},
    {"prepare_core_update", A::core_update, F::state_request, S::core_update, RK::text, "plan token", AK::record, "PreparedCoreUpdate", VC::first, false, false, {}, read_envelope<std::string>, text_answer<ForeignAnswer>},
    {"install_core_update", A::core_update, F::app_state_request, S::core_update, RK::text, "prepared update id", AK::none, "none", VC::first, false, false, {}, read_envelope<std::string>, text_answer<None>},
    {"install_online_core_update", A::core_update, F::app_state_request, S::core_update, RK::semver, "semantic version", AK::optional_value, "semantic version", VC::first, false, false, {}, read_envelope<contracts::Version>, text_answer<std::optional<contracts::Version>>},
    {"cancel_core_update", A::core_update, F::state_request, S::core_update, RK::none, "none", AK::none, "none", VC::first, false, false, {}, read_envelope<None>, text_answer<None>},
    {"restart_core", A::core_update, F::app_request, S::none, RK::none, "none", AK::none, "none", VC::first, false, false, {}, read_envelope<None>, text_answer<None>},
    {"confirm_core_health", A::core_update, F::state_request, S::core_update, RK::none, "none", AK::none, "none", VC::first, false, false, {}, read_envelope<None>, text_answer<None>},
    {"validation_probe_module", A::module_panels, F::state_request, S::module_ui, RK::text, "text", AK::json_value, "JSON value", VC::first, false, false, kProbeDisabled, read_envelope<std::string>, text_answer<Json>},
    {"validation_module_package", A::module_operations, F::state_request, S::module_control, RK::text, "text", AK::none, "none", VC::first, false, false, kProbeDisabled, read_envelope<std::string>, text_answer<None>},
    {"validation_rollback_modules", A::module_panels, F::state_request, S::module_ui, RK::u64, "u64", AK::json_value, "JSON value", VC::first, false, false, kProbeDisabled, read_envelope<std::uint64_t>, text_answer<Json>},
    {"validation_finish", A::library, F::app_request, S::none, RK::record, "ValidationReport", AK::none, "none", VC::first, false, false, kProbeDisabled, read_envelope<ValidationReport>, text_answer<None>},
    {"validation_source", A::library, F::state_request, S::desktop, RK::record, "ValidationSource", AK::text, "text", VC::first, false, false, kProbeDisabled, read_envelope<ValidationSource>, text_answer<std::string>},
    {"validation_core_files", A::core_update, F::state_request, S::core_update, RK::record, "ValidationCorePaths", AK::none, "none", VC::first, false, false, kCoreValidationDisabled, read_envelope<ValidationCorePaths>, text_answer<None>},
    {"validation_core_plan", A::core_update, F::app_state_request, S::core_update, RK::record, "ValidationCorePaths", AK::none, "no answer", VC::first, false, false, kCoreValidationDisabled, read_envelope<ValidationCorePaths>, text_answer<None>},
}};
// clang-format on

constexpr std::size_t kMaxName = 27;

// Command indexes ordered by name length, and where each length starts.
struct LengthIndex {
    // Row numbers of kCommands, grouped by name length, shortest first, and in table order inside
    // a group. A number is stored in one byte, which can hold rows 0 to 255, so a larger table
    // needs a wider type here and in start.
    std::array<std::uint8_t, kCommandCount> order{};
    // Names of length n occupy the half-open range start[n] to start[n + 1] of order. Lengths 0 to
    // 27 need 28 slots, and one more marks the end of the last group, hence kMaxName + 2. Without
    // that extra slot a lookup of a 27-character name would have no upper bound to read.
    std::array<std::uint8_t, kMaxName + 2> start{};
};

// Builds the index by walking the whole table once for each length and appending the rows that
// match. The repeated walks cost nothing at run time, because the result initialises a constexpr
// variable. A name has one length, so its row is stored at most once; a name longer than kMaxName
// is stored nowhere, which the static_assert below relies on.
constexpr LengthIndex make_length_index(const std::array<CommandEntry, kCommandCount>& t) {
    LengthIndex index;
    // Next free position in order. It never goes back, so the groups lie next to each other
    // without gaps.
    std::size_t at = 0;
    for (std::size_t len = 0; len <= kMaxName; ++len) {
        // Must be recorded before the inner loop moves the position on. A length without names
        // gets the same start as the next one, which makes its range empty: no command has 8
        // characters, so start[8] and start[9] are both 2.
        index.start[len] = static_cast<std::uint8_t>(at);
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The two 7-character names, get_job in row 4 and cleanup in row 9, come first and
            // give order[0] = 4 and order[1] = 9. The 9-character names list_jobs, retry_job and
            // host_info follow as 2, 6 and 11.
            if (t[i].name.size() == len) index.order[at++] = static_cast<std::uint8_t>(i);
        }
    }
    // Closes the group of 27-character names, which holds validation_rollback_modules. The value
    // is also the number of rows that were placed, and so serves as the check total.
    index.start[kMaxName + 1] = static_cast<std::uint8_t>(at);
    return index;
}

// Evaluated by the compiler from kCommands, so a changed or added row is picked up without any
// edit here. Row numbers shift when a row is inserted in the middle, so code that keeps an index
// from command_index must not assume it stays the same between builds.
constexpr auto kIndex = make_length_index(kCommands);
// A longer name would be skipped by make_length_index and could never be found, so the build stops
// instead. When it fires, raise kMaxName to the new longest length and update the number in the
// message; the array sizes and the guard in command_index follow from the constant.
static_assert(kIndex.start[kMaxName + 1] == kCommandCount, "a command name is longer than 27");

// Joins the prefix and the command name, with underscores turned into dashes: "allow-" and
// "save_group" give "allow-save-group". The prefix is copied unchanged, so it has to bring its own
// trailing dash.
std::string permission_id(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    // Works byte by byte, and the result has exactly the length of the prefix plus that of the
    // command. Other characters, including capitals and dashes already present, pass through
    // unchanged.
    for (char c : command)
        id.push_back(c == '_' ? '-' : c);
    return id;
}

}  // namespace

// The whole table in its written order, as a view of static storage that stays valid for the life
// of the program. The position of an entry in this span is the number command_index returns for
// its name.
std::span<const CommandEntry, kCommandCount> commands() {
    return kCommands;
}

// Finds the row number of a command, or nullopt for an unknown name. For "cleanup" the length 7
// selects positions 0 and 1 of the index; position 0 leads to row 4, get_job, which differs, and
// position 1 leads to row 9, which matches. "get_jobs" has 8 characters, meets an empty range and
// is unknown without a single comparison.
std::optional<std::size_t> command_index(std::string_view name) {
    // Has to come before the array reads. A length of 27 uses start[27] and start[28], the last
    // slot; a length of 28 would already need start[29], past the end.
    if (name.size() > kMaxName) return std::nullopt;
    for (std::size_t i = kIndex.start[name.size()]; i < kIndex.start[name.size() + 1]; ++i) {
        // The match is exact and case-sensitive. The value returned is the row in kCommands, not
        // the position i inside the index. If two rows had the same name, the earlier one would
        // win, because a group keeps table order.
        if (kCommands[kIndex.order[i]].name == name) return kIndex.order[i];
    }
    return std::nullopt;
}

// Pointer form of command_index, with nullptr for an unknown name. The entry belongs to the static
// table: callers must not free it, and may keep the pointer as long as they like.
const CommandEntry* find_command(std::string_view name) {
    const auto index = command_index(name);
    // Tests whether the optional holds a value, not whether the number is nonzero. Row 0,
    // list_dictionaries, is a valid answer.
    return index ? &kCommands[*index] : nullptr;
}

// Id of the permission that allows a command, for example "allow-get-job" for get_job. The name is
// not looked up, so an unknown command also yields an id; use find_command first where that
// matters.
std::string allow_permission_id(std::string_view command) {
    return permission_id("allow-", command);
}
// Counterpart with the other prefix, "deny-get-job" for get_job. Both go through permission_id, so
// the two ids of a command differ in the prefix and nothing else.
std::string deny_permission_id(std::string_view command) {
    return permission_id("deny-", command);
}

}  // namespace wordmere::records
