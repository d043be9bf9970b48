#include <algorithm>

#include "wordmere/shell/command_table.hpp"

namespace wordmere::shell {

namespace {

using A = Area;
using F = ArgForm;
using S = StateKind;
using D = DataKind;

constexpr CommandSpec cmd(std::string_view name, Area area, ArgForm form, StateKind state,
                          DataKind data) {
    return {name, area, form, state, data, false, name.starts_with("validation_")};
}

constexpr std::array<CommandSpec, kCommandCount> make_commands() {
    std::array<CommandSpec, kCommandCount> t = {
        // Library, search, jobs, import sources, clean-up and host information.
        cmd("host_info", A::library, F::a, S::desktop, D::none),
        cmd("list_dictionaries", A::library, F::a, S::desktop, D::record),
        cmd("list_groups", A::library, F::a, S::desktop, D::record),
        cmd("save_group", A::library, F::a, S::desktop, D::record),
        cmd("search_entries", A::library, F::a, S::desktop, D::own_record),
        cmd("cancel_search", A::library, F::a, S::desktop, D::text),
        cmd("open_entry", A::library, F::a, S::desktop, D::record),
        cmd("release_article", A::library, F::a, S::desktop, D::text),
        cmd("resolve_link", A::library, F::a, S::desktop, D::record),
        cmd("open_external", A::library, F::a, S::desktop, D::record),
        cmd("select_import_sources", A::library, F::a, S::desktop, D::record),
        cmd("start_import", A::library, F::a, S::desktop, D::own_record),
        cmd("list_jobs", A::library, F::a, S::desktop, D::record),
        cmd("get_job", A::library, F::a, S::desktop, D::text),
        cmd("cancel_job", A::library, F::a, S::desktop, D::text),
        cmd("retry_job", A::library, F::a, S::desktop, D::text),
        cmd("clear_job_artifacts", A::library, F::a, S::desktop, D::text),
        cmd("rebuild_search", A::library, F::a, S::desktop, D::none),
        cmd("cleanup", A::library, F::a, S::desktop, D::none),
        cmd("cleanup_size", A::library, F::a, S::desktop, D::none),
        cmd("validation_source", A::library, F::a, S::desktop, D::record),
        cmd("open_donation", A::library, F::b, S::none, D::text_or_null),
        cmd("validation_finish", A::library, F::c, S::none, D::record),
        // Working folder.
        cmd("working_folder", A::working_folder, F::a, S::working_folder, D::none),
        cmd("choose_working_folder", A::working_folder, F::a, S::working_folder, D::none),
        cmd("move_working_folder", A::working_folder, F::e, S::working_folder, D::record),
        // Module panels.
        cmd("module_reader", A::module_panels, F::a, S::module_ui, D::none),
        cmd("module_converter", A::module_panels, F::a, S::module_ui, D::none),
        cmd("module_open_ui", A::module_panels, F::a, S::module_ui, D::record),
        cmd("module_ui_payload", A::module_panels, F::a, S::module_ui, D::text),
        cmd("module_ready", A::module_panels, F::a, S::module_ui, D::record),
        cmd("module_call", A::module_panels, F::a, S::module_ui, D::record),
        cmd("module_cancel_call", A::module_panels, F::a, S::module_ui, D::record),
        cmd("module_events", A::module_panels, F::a, S::module_ui, D::text),
        cmd("module_probe_requests", A::module_panels, F::a, S::module_ui, D::none),
        cmd("module_save_state", A::module_panels, F::a, S::module_ui, D::record),
        cmd("module_view_state", A::module_panels, F::a, S::module_ui, D::text),
        cmd("module_release", A::module_panels, F::a, S::module_ui, D::record),
        cmd("module_close", A::module_panels, F::a, S::module_ui, D::text),
        cmd("validation_probe_module", A::module_panels, F::a, S::module_ui, D::text),
        cmd("validation_rollback_modules", A::module_panels, F::a, S::module_ui, D::number),
        // Module operations.
        cmd("list_modules", A::module_operations, F::a, S::module_control, D::record),
        cmd("check_module_updates", A::module_operations, F::a, S::module_control, D::record),
        cmd("plan_module_update", A::module_operations, F::a, S::module_control, D::record),
        cmd("start_module_operation", A::module_operations, F::a, S::module_control, D::record),
        cmd("get_module_operation", A::module_operations, F::a, S::module_control, D::text),
        cmd("cancel_module_operation", A::module_operations, F::a, S::module_control, D::text),
        cmd("disable_module", A::module_operations, F::a, S::module_control, D::record),
        cmd("rollback_modules", A::module_operations, F::a, S::module_control, D::record),
        cmd("rollback_module_activation", A::module_operations, F::a, S::module_control, D::text),
        cmd("remove_module", A::module_operations, F::a, S::module_control, D::text),
        cmd("validation_module_package", A::module_operations, F::a, S::module_control, D::text),
        // Core update.
        cmd("core_update_status", A::core_update, F::a, S::core_update, D::none),
        cmd("check_core_update", A::core_update, F::a, S::core_update, D::none),
        cmd("plan_core_update", A::core_update, F::d, S::core_update, D::none),
        cmd("prepare_core_update", A::core_update, F::a, S::core_update, D::text),
        cmd("cancel_core_update", A::core_update, F::a, S::core_update, D::none),
        cmd("install_core_update", A::core_update, F::d, S::core_update, D::text),
        cmd("install_online_core_update", A::core_update, F::d, S::core_update, D::version_text),
        cmd("confirm_core_health", A::core_update, F::a, S::core_update, D::none),
        cmd("restart_core", A::core_update, F::c, S::none, D::none),
        cmd("validation_core_files", A::core_update, F::a, S::core_update, D::record),
        cmd("validation_core_plan", A::core_update, F::d, S::core_update, D::record),
    };
    for (auto& c : t)
        c.inline_run = c.name == "working_folder";
    return t;
}

constexpr std::size_t kMaxName = 27;

// Command indexes ordered by name length, and where each length starts.
struct LengthIndex {
    std::array<std::uint8_t, kCommandCount> order{};
    std::array<std::uint8_t, kMaxName + 2> start{};
};

constexpr LengthIndex make_length_index(const std::array<CommandSpec, kCommandCount>& t) {
    LengthIndex index;
    std::size_t at = 0;
    for (std::size_t len = 0; len <= kMaxName; ++len) {
        index.start[len] = static_cast<std::uint8_t>(at);
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i].name.size() == len) index.order[at++] = static_cast<std::uint8_t>(i);
        }
    }
    index.start[kMaxName + 1] = static_cast<std::uint8_t>(at);
    return index;
}

constexpr auto kTable = make_commands();
constexpr auto kIndex = make_length_index(kTable);
static_assert(kIndex.start[kMaxName + 1] == kCommandCount, "a command name is longer than 27");

std::string permission_id(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    for (char c : command)
        id.push_back(c == '_' ? '-' : c);
    return id;
}

}  // namespace

const std::array<CommandSpec, kCommandCount> kCommands = kTable;

std::optional<std::size_t> find_command(std::string_view name) {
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

std::string_view validation_message(const CommandSpec& spec) {
    if (spec.name == "validation_core_files" || spec.name == "validation_core_plan") {
        return "Недоступно в обычной сборке";
    }
    return "Проверочный API отключён";
}

}  // namespace wordmere::shell
