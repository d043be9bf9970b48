/*
 * Holds the fixed table of page commands and finds an entry by name. The table and an index of it
 * by name length are built at compile time, so find_command compares a name only with commands of
 * the same length. The position it returns is the entry's place in kCommands, which makes the
 * order of the list part of the contract. The remaining functions derive permission ids from
 * command names and choose the text for validation commands.
 */
#include <algorithm>

#include "wordmere/shell/command_table.hpp"

namespace wordmere::shell {

namespace {

using A = Area;
using F = ArgForm;
using S = StateKind;

// The last field is derived from the name, so the prefix alone marks a validation command:
// "validation_source" gives true, "host_info" gives false. Renaming a command can therefore change
// its entry.
constexpr CommandEntry cmd(std::string_view name, Area area, ArgForm form, StateKind state) {
    return {name, area, form, state, false, name.starts_with("validation_")};
}

constexpr std::array<CommandEntry, kCommandCount> make_commands() {
    // The array size is fixed by kCommandCount, so adding or removing a command means changing
    // that constant too. Too many entries fail to compile, but too few would compile and leave
    // entries with empty names at the end.
    std::array<CommandEntry, kCommandCount> t = {
        // Library, search, jobs, import sources, clean-up and host information.
        cmd("host_info", A::library, F::a, S::desktop),
        cmd("list_dictionaries", A::library, F::a, S::desktop),
        cmd("list_groups", A::library, F::a, S::desktop),
        cmd("save_group", A::library, F::a, S::desktop),
        cmd("search_entries", A::library, F::a, S::desktop),
        cmd("cancel_search", A::library, F::a, S::desktop),
        cmd("open_entry", A::library, F::a, S::desktop),
        cmd("release_article", A::library, F::a, S::desktop),
        cmd("resolve_link", A::library, F::a, S::desktop),
        cmd("open_external", A::library, F::a, S::desktop),
        cmd("select_import_sources", A::library, F::a, S::desktop),
        cmd("start_import", A::library, F::a, S::desktop),
        cmd("list_jobs", A::library, F::a, S::desktop),
        cmd("get_job", A::library, F::a, S::desktop),
        cmd("cancel_job", A::library, F::a, S::desktop),
        cmd("retry_job", A::library, F::a, S::desktop),
        cmd("clear_job_artifacts", A::library, F::a, S::desktop),
        cmd("rebuild_search", A::library, F::a, S::desktop),
        cmd("cleanup", A::library, F::a, S::desktop),
        cmd("cleanup_size", A::library, F::a, S::desktop),
        cmd("validation_source", A::library, F::a, S::desktop),
        cmd("open_donation", A::library, F::b, S::none),
        cmd("validation_finish", A::library, F::c, S::none),
        // Working folder.
        cmd("working_folder", A::working_folder, F::a, S::working_folder),
        cmd("choose_working_folder", A::working_folder, F::a, S::working_folder),
        cmd("move_working_folder", A::working_folder, F::e, S::working_folder),
        // Module panels.
        cmd("module_reader", A::module_panels, F::a, S::module_ui),
        cmd("module_converter", A::module_panels, F::a, S::module_ui),
        cmd("module_open_ui", A::module_panels, F::a, S::module_ui),
        cmd("module_ui_payload", A::module_panels, F::a, S::module_ui),
        cmd("module_ready", A::module_panels, F::a, S::module_ui),
        cmd("module_call", A::module_panels, F::a, S::module_ui),
        cmd("module_cancel_call", A::module_panels, F::a, S::module_ui),
        cmd("module_events", A::module_panels, F::a, S::module_ui),
        cmd("module_probe_requests", A::module_panels, F::a, S::module_ui),
        cmd("module_save_state", A::module_panels, F::a, S::module_ui),
        cmd("module_view_state", A::module_panels, F::a, S::module_ui),
        cmd("module_release", A::module_panels, F::a, S::module_ui),
        cmd("module_close", A::module_panels, F::a, S::module_ui),
        cmd("validation_probe_module", A::module_panels, F::a, S::module_ui),
        cmd("validation_rollback_modules", A::module_panels, F::a, S::module_ui),
        // Module operations.
        cmd("list_modules", A::module_operations, F::a, S::module_control),
        cmd("check_module_updates", A::module_operations, F::a, S::module_control),
        cmd("plan_module_update", A::module_operations, F::a, S::module_control),
        cmd("start_module_operation", A::module_operations, F::a, S::module_control),
        cmd("get_module_operation", A::module_operations, F::a, S::module_control),
        cmd("cancel_module_operation", A::module_operations, F::a, S::module_control),
        cmd("disable_module", A::module_operations, F::a, S::module_control),
        cmd("rollback_modules", A::module_operations, F::a, S::module_control),
        cmd("rollback_module_activation", A::module_operations, F::a, S::module_control),
        cmd("remove_module", A::module_operations, F::a, S::module_control),
        cmd("validation_module_package", A::module_operations, F::a, S::module_control),
        // Core update.
        cmd("core_update_status", A::core_update, F::a, S::core_update),
        cmd("check_core_update", A::core_update, F::a, S::core_update),
        cmd("plan_core_update", A::core_update, F::d, S::core_update),
        cmd("prepare_core_update", A::core_update, F::a, S::core_update),
        cmd("cancel_core_update", A::core_update, F::a, S::core_update),
        cmd("install_core_update", A::core_update, F::d, S::core_update),
        cmd("install_online_core_update", A::core_update, F::d, S::core_update),
        cmd("confirm_core_health", A::core_update, F::a, S::core_update),
        cmd("restart_core", A::core_update, F::c, S::none),
        cmd("validation_core_files", A::core_update, F::a, S::core_update),
        cmd("validation_core_plan", A::core_update, F::d, S::core_update),
    };
    // Set by name after the list is complete, so the flag is true for this one command and false
    // for the others.
    for (auto& c : t)
        c.inline_run = c.name == "working_folder";
    return t;
}

// Length of the longest name, "validation_rollback_modules". It sizes the index and bounds the
// lookup, so a longer command name needs a larger value here.
constexpr std::size_t kMaxName = 27;

// Command indexes ordered by name length, and where each length starts.
struct LengthIndex {
    // Table positions, grouped by name length. Positions and offsets are stored in one byte, which
    // limits the table to 255 commands.
    std::array<std::uint8_t, kCommandCount> order{};
    // Has slots 0 to 28: one for each length from 0 to 27 and one closing slot, so that start[len
    // + 1] exists for the longest length as well.
    std::array<std::uint8_t, kMaxName + 2> start{};
};

// Makes one pass over the table per length and appends the matches, which keeps table order within
// a group. The shortest names are get_job at position 13 and cleanup at 18, both 7 long: order
// begins 13, 18, start[7] is 0 and start[8] is 2.
constexpr LengthIndex make_length_index(const std::array<CommandEntry, kCommandCount>& t) {
    LengthIndex index;
    std::size_t at = 0;
    for (std::size_t len = 0; len <= kMaxName; ++len) {
        // Written before the matches are added; a length that no command has gets the same start
        // as the next length, which makes its range empty.
        index.start[len] = static_cast<std::uint8_t>(at);
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i].name.size() == len) index.order[at++] = static_cast<std::uint8_t>(i);
        }
    }
    // Ends the last group and equals the number of names indexed.
    index.start[kMaxName + 1] = static_cast<std::uint8_t>(at);
    return index;
}

constexpr auto kTable = make_commands();
constexpr auto kIndex = make_length_index(kTable);
// A name over the limit is never visited by the index loop, so the final offset falls short of the
// table size and the build stops here.
static_assert(kIndex.start[kMaxName + 1] == kCommandCount, "a command name is longer than 27");

// Puts the prefix in front and turns underscores into hyphens: "allow-" with "module_open_ui"
// gives "allow-module-open-ui".
std::string permission_id(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    for (char c : command)
        id.push_back(c == '_' ? '-' : c);
    return id;
}

}  // namespace

// Has the same order as kTable, so a position from find_command is valid in both.
const std::array<CommandEntry, kCommandCount> kCommands = kTable;

// Gives the entry's position, or nullopt for an unknown name. "cleanup" has length 7, so only
// order slots 0 and 1 are tried: get_job differs, cleanup matches and 18 is returned.
std::optional<std::size_t> find_command(std::string_view name) {
    // Must come before the loop, which reads start at the name's length and one past it; beyond 27
    // that would run off the array.
    if (name.size() > kMaxName) return std::nullopt;
    for (std::size_t i = kIndex.start[name.size()]; i < kIndex.start[name.size() + 1]; ++i) {
        if (kTable[kIndex.order[i]].name == name) return kIndex.order[i];
    }
    return std::nullopt;
}

std::string allow_permission_id(std::string_view command) {
    return permission_id("allow-", command);
}
std::string deny_permission_id(std::string_view command) {
    return permission_id("deny-", command);
}

// Does not test whether the entry is a validation command: any name other than the two below gets
// the second text, so the caller must pick the right entries.
std::string_view validation_message(const CommandEntry& entry) {
    if (entry.name == "validation_core_files" || entry.name == "validation_core_plan") {
        return "Недоступно в обычной сборке";
    }
    return "Проверочный API отключён";
}

}  // namespace wordmere::shell
