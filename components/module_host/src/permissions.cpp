/*
 * Decides whether a module panel may call a host method, and builds the errors a refusal carries.
 * One fixed table gives each method its required permission and a flag for whether it changes
 * data; the other functions look methods up there, and a method missing from it is refused. The
 * flag matters as much as the permission, since it also brings in the read-only, readiness and
 * active version tests.
 */
#include "wordmere/module_host/permissions.hpp"

#include <algorithm>
#include <array>

#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::module_host {

namespace {

namespace code = model::code;

// The flag covers more than library edits: open_external and choose_export_folder carry it too, so
// a read-only panel cannot call them. The array size must follow the rows: one row too many does
// not compile, one too few leaves an empty row at the end.
constexpr std::array<MethodPermission, 36> kMethods{{
    {"host_info", "library.read", false},
    {"list_import_formats", "library.read", false},
    {"list_dictionaries", "library.read", false},
    {"list_groups", "library.read", false},
    {"dictionary_details", "library.read", false},
    {"search_entries", "library.read", false},
    {"cancel_search", "library.read", false},
    {"list_jobs", "jobs.read", false},
    {"get_job", "jobs.read", false},
    {"job_diagnostics", "jobs.read", false},
    {"open_entry", "article.read", false},
    {"release_article", "article.read", false},
    {"resolve_link", "article.read", false},
    {"open_external", "article.read", true},
    {"select_import_sources", "source.select", true},
    {"prepare_import_source", "source.select", true},
    {"discard_import_source", "source.select", true},
    {"clipboard_import_candidate", "source.select", true},
    {"source_download", "source.select", false},
    {"start_import", "jobs.import", true},
    {"cancel_job", "jobs.import", true},
    {"retry_job", "jobs.import", true},
    {"clear_job_artifacts", "jobs.import", true},
    {"save_group", "library.write", true},
    {"remove_group", "library.write", true},
    {"remove_dictionary", "library.write", true},
    {"edit_dictionary", "library.write", true},
    {"favorite_dictionary", "library.write", true},
    {"rebuild_search", "library.write", true},
    {"cleanup", "library.write", true},
    {"export_capabilities", "export.run", false},
    {"export_status", "export.run", false},
    {"choose_export_folder", "export.run", true},
    {"start_export", "export.run", true},
    {"cancel_export", "export.run", true},
    {"retry_export", "export.run", true},
}};

// The pointer leads into the static table and stays valid; null means the method is unknown.
const MethodPermission* find(std::string_view method) {
    for (const auto& row : kMethods) {
        if (row.method == method) return &row;
    }
    return nullptr;
}

// jobs.import includes source.select, but not the other way round: a module granted only
// source.select can pick sources and cannot start an import.
bool granted(const std::vector<std::string>& permissions, std::string_view needed) {
    const auto has = [&](std::string_view p) {
        return std::ranges::any_of(permissions, [&](const std::string& g) { return g == p; });
    };
    return has(needed) || (needed == "source.select" && has("jobs.import"));
}

}  // namespace

std::span<const MethodPermission> method_permissions() {
    return kMethods;
}

std::optional<std::string_view> method_permission(std::string_view method) {
    if (const auto* row = find(method)) return row->permission;
    return std::nullopt;
}

// An unknown method also gives false, so false does not mean that the call is allowed.
bool module_method_changes_data(std::string_view method) {
    const auto* row = find(method);
    return row != nullptr && row->changes_data;
}

model::AppError module_ui_error(std::string_view c) {
    struct Message {
        std::string_view code;
        std::string_view text;
    };
    static constexpr std::array<Message, 7> kOwn{{
        {code::module_not_ready, "Панель ещё не готова"},
        {code::module_probe_readonly, "Проверочный UI не меняет данные"},
        {code::module_session_closed, "UI-сессия закрыта"},
        {code::capability_unavailable, "Установите совместимый модуль импорта"},
        {code::module_permission_denied, "Эта операция недоступна модулю"},
        {code::module_selection_invalid, "Выберите источники в этой панели"},
        {code::importer_selection_required, "Выберите один основной словарь и подходящий модуль"},
    }};
    for (const auto& m : kOwn) {
        if (m.code == c) return model::AppError::make(c, m.text);
    }
    // Codes without a text of their own, such as the module_session_stale used below, keep their
    // code and get the general message.
    return model::AppError::make(c, model::message::module_ui_failed);
}

// The order of the tests decides which error a panel sees. For start_import they are: known
// method, read-only panel, jobs.import granted, panel ready, module version still active.
model::Result<void> check_method_permission(const PermissionSubject& subject,
                                            std::string_view method,
                                            const ActiveRefReader& active_ref) {
    const auto* row = find(method);
    if (row == nullptr) return std::unexpected(module_ui_error(code::module_permission_denied));
    // Before the permission test: a probe panel learns that it is read-only even for a method
    // its module was never granted.
    if (subject.read_only && row->changes_data) {
        return std::unexpected(module_ui_error(code::module_probe_readonly));
    }
    // A missing permission list is treated as an empty one.
    if (subject.permissions == nullptr || !granted(*subject.permissions, row->permission)) {
        return std::unexpected(module_ui_error(code::module_permission_denied));
    }
    // Methods that change nothing stop here, so they work before the panel is ready and without
    // reading the active version.
    if (!row->changes_data) return {};
    if (!subject.ready) return std::unexpected(module_ui_error(code::module_not_ready));
    auto active = active_ref();
    if (!active) return std::unexpected(std::move(active.error()));
    // The whole ref must match, so a panel of a replaced version can still read but no longer
    // change data. No active version at all gives the same error.
    if (!*active || subject.module_ref == nullptr || **active != *subject.module_ref) {
        return std::unexpected(module_ui_error(code::module_session_stale));
    }
    return {};
}

}  // namespace wordmere::module_host
