#pragma once

// The gate every call of a module panel passes: the one permission each module API method needs,
// which methods change data (refused to read-only probe panels, to panels not yet ready and to
// panels whose module build is no longer the active one), and the fixed messages of module panel
// failures. Permissions and method names are compared byte for byte.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::module_host {

struct MethodPermission {
    std::string_view method;
    std::string_view permission;
    bool changes_data;
};

// The 36 methods of the module API; 20 of them change data.
std::span<const MethodPermission> method_permissions();

// The permission `method` needs; none for a name outside the table.
std::optional<std::string_view> method_permission(std::string_view method);

// True for the methods of the table that change data; false for any other text.
bool module_method_changes_data(std::string_view method);

// An AppError with `code` and its fixed message (most codes share one).
model::AppError module_ui_error(std::string_view code);

// What the gate reads of a panel session.
struct PermissionSubject {
    bool read_only = false;
    bool ready = false;
    const std::vector<std::string>* permissions = nullptr;
    const contracts::ModuleRef* module_ref = nullptr;
};

// The active build of the subject's module, or none when the module is not active.
using ActiveRefReader = std::function<model::Result<std::optional<contracts::ModuleRef>>()>;

// In this order: the method is known, the read-only rule, the permission (a granted
// "jobs.import" also satisfies "source.select"), then for data-changing methods readiness and
// staleness. `active_ref` is read only for data-changing methods that got that far.
model::Result<void> check_method_permission(const PermissionSubject& subject,
                                            std::string_view method,
                                            const ActiveRefReader& active_ref);

}  // namespace wordmere::module_host
