#pragma once

// The module list of the page's module manager: one page of the stored versions, the releases of
// the signed catalog, or one item per managed module, and the update lookup that the list and the
// core update share. Everything here only reads; each registry read takes the registry lock by
// itself, so the page revision (active set, inventory and catalog revisions, and the list asked
// for) is what tells a client that the list changed between two pages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/catalog.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/model/error_json.hpp"
#include "wordmere/module_host/operation_library.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/records/module_ops.hpp"

namespace wordmere::module_host {

inline constexpr std::size_t kModuleListPageSize = 100;

struct ModuleListItem {
    contracts::ModuleRef module_ref;
    bool active = false;
    // "cached", "installed", "quarantined", or "available" when not stored.
    std::string status;
    std::optional<std::string> publisher;
    // Why this Core cannot run the version; none when it can.
    std::optional<model::AppError> blocked;
    std::vector<std::string> provides;
    bool update_available = false;
    std::optional<contracts::Version> update_version;
    std::optional<std::string> description;
    bool removable = false;

    friend auto describe(json::of<ModuleListItem>) {
        using I = ModuleListItem;
        return json::record(
            "ModuleListItem", json::required("module_ref", &I::module_ref),
            json::required("active", &I::active), json::required("status", &I::status),
            json::optional("publisher", &I::publisher), json::optional("blocked", &I::blocked),
            json::required("provides", &I::provides),
            json::required("update_available", &I::update_available),
            json::optional("update_version", &I::update_version),
            json::optional("description", &I::description),
            json::required("removable", &I::removable));
    }
};

struct ModuleListPage {
    std::vector<ModuleListItem> items;
    std::optional<std::string> next_cursor;
    std::string revision;
    std::uint64_t registry_revision = 0;
    // Why the stored catalog is unusable; the list is then built without catalog releases.
    std::optional<model::AppError> catalog_error;
    bool updates_available = false;

    friend auto describe(json::of<ModuleListPage>) {
        using P = ModuleListPage;
        return json::record("ModuleListPage", json::required("items", &P::items),
                            json::optional("next_cursor", &P::next_cursor),
                            json::required("revision", &P::revision),
                            json::required("registry_revision", &P::registry_revision),
                            json::optional("catalog_error", &P::catalog_error),
                            json::required("updates_available", &P::updates_available));
    }
};

// What an update lookup reads, all taken beforehand.
struct UpdateLookupContext {
    const contracts::ModuleCatalogSnapshot& catalog;
    const contracts::CoreCapabilities& capabilities;
    // The managed list asks the update-plan resolver to confirm an update of an active module.
    bool managed = false;
    const modules::ActiveSetSnapshot& active;
};

// The newest catalog release of the installed module's id that is higher than it, no
// pre-release, and fit for this Core; with `confirm` in the managed list, the version the
// update-plan resolver would choose instead (none when it fails or chooses nothing higher).
std::optional<contracts::Version> find_module_update(const UpdateLookupContext& context,
                                                     const contracts::ModuleRef& installed,
                                                     bool confirm);

// True at the first active module, in module id order, with a confirmed update.
bool any_update_available(const contracts::ModuleSet& active, const UpdateLookupContext& context);

// One page of the list. Registry and library failures end the call; a stored catalog that does
// not read or verify becomes `catalog_error` and the list goes on without it.
model::Result<ModuleListPage> build_module_list_page(modules::ModuleManager& manager,
                                                     OperationLibrary& library,
                                                     const records::ModulePageRequest& request);

}  // namespace wordmere::module_host
