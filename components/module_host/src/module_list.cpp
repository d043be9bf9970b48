#include "wordmere/module_host/module_list.hpp"

#include <map>
#include <set>

#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/modules/catalog.hpp"
#include "wordmere/modules/resolver.hpp"

namespace wordmere::module_host {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleRef;
using contracts::Version;
using records::ModuleListKind;

namespace {

bool compatible(const CatalogEntry& entry, const contracts::CoreCapabilities& capabilities) {
    return entry.manifest.check_compatibility(capabilities).has_value();
}

bool is_active(const contracts::ModuleSet& active, const ModuleRef& ref) {
    const auto it = active.find(ref.id);
    return it != active.end() && it->second == ref;
}

// Each of the four choices renders as its own text, so two lists never share a revision.
std::string_view include_text(const std::optional<ModuleListKind>& include) {
    if (!include) return "all";
    switch (*include) {
        case ModuleListKind::installed:
            return "installed";
        case ModuleListKind::catalog:
            return "catalog";
        case ModuleListKind::managed:
            return "managed";
    }
    return "all";
}

std::string item_key(const ModuleRef& ref, const std::optional<ModuleListKind>& include) {
    if (include == ModuleListKind::catalog || include == ModuleListKind::managed) return ref.id;
    return ref.id + "/" + ref.version.to_string() + "/" + ref.target + "/" + ref.archive_sha256;
}

struct Candidate {
    const CatalogEntry* entry = nullptr;
    bool active = false;
};

// Whether `fresh` takes the place of `held` under one key.
bool replaces(const Candidate& fresh, const Candidate& held, bool catalog_list,
              const contracts::CoreCapabilities& capabilities) {
    const Version& new_version = fresh.entry->module_ref.version;
    const Version& held_version = held.entry->module_ref.version;
    if (catalog_list) {
        const bool new_fits = compatible(*fresh.entry, capabilities);
        const bool held_fits = compatible(*held.entry, capabilities);
        if (new_fits != held_fits) return new_fits;
        return new_version > held_version ||
               (new_version == held_version && fresh.active && !held.active);
    }
    return fresh.active || (new_version > held_version && !held.active);
}

}  // namespace

std::optional<Version> find_module_update(const UpdateLookupContext& context,
                                          const ModuleRef& installed, bool confirm) {
    const CatalogEntry* best = nullptr;
    for (const auto& entry : context.catalog.entries) {
        if (entry.module_ref.id != installed.id) continue;
        if (!(entry.module_ref.version > installed.version)) continue;
        if (!entry.manifest.version.pre.empty()) continue;
        if (!compatible(entry, context.capabilities)) continue;
        if (best == nullptr || entry.module_ref.version > best->module_ref.version) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    if (!(confirm && context.managed)) return best->module_ref.version;
    const modules::UpdateRequest request{installed.id, std::nullopt, false};
    auto plan = modules::resolve_update_plan(request, context.active, context.catalog,
                                             context.capabilities);
    if (!plan) return std::nullopt;
    const auto chosen = plan->next.find(installed.id);
    if (chosen == plan->next.end() || !(chosen->second.version > installed.version)) {
        return std::nullopt;
    }
    return chosen->second.version;
}

bool any_update_available(const contracts::ModuleSet& active, const UpdateLookupContext& context) {
    for (const auto& [id, ref] : active) {
        if (find_module_update(context, ref, true)) return true;
    }
    return false;
}

model::Result<ModuleListPage> build_module_list_page(modules::ModuleManager& manager,
                                                     OperationLibrary& library,
                                                     const records::ModulePageRequest& request) {
    const auto& include = request.include;
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));

    ModuleListPage page;
    contracts::ModuleCatalogSnapshot catalog;
    if (auto loaded = modules::load_verified_catalog(manager)) {
        catalog = std::move(*loaded);
    } else {
        page.catalog_error = std::move(loaded.error());
    }
    auto inventory = manager.read_inventory_revision();
    if (!inventory) return std::unexpected(std::move(inventory.error()));
    page.revision = std::to_string(snapshot->revision) + ":" + std::to_string(*inventory) + ":" +
                    std::to_string(catalog.revision) + ":" + std::string(include_text(include));
    page.registry_revision = snapshot->revision;

    const bool managed = include == ModuleListKind::managed;
    const bool catalog_list = include == ModuleListKind::catalog;
    std::set<std::string> removable;
    if (managed) {
        bool inactive_stored = false;
        for (const auto& v : snapshot->versions) {
            if (!snapshot->active.contains(v.module_ref.id)) inactive_stored = true;
        }
        if (inactive_stored) {
            auto pins = library.job_pinned_modules();
            if (!pins) return std::unexpected(std::move(pins.error()));
            auto ids = manager.collect_installed_versions(snapshot->active, *pins);
            if (!ids) return std::unexpected(std::move(ids.error()));
            removable = std::move(*ids);
        }
    }

    const auto& capabilities = manager.capabilities();
    std::map<std::string, Candidate> candidates;
    const auto offer = [&](const CatalogEntry& entry, bool stored) {
        if (request.module_id && entry.module_ref.id != *request.module_id) return;
        const Candidate fresh{&entry, is_active(snapshot->active, entry.module_ref)};
        std::string key = item_key(entry.module_ref, include);
        const auto held = candidates.find(key);
        if (catalog_list) {
            if (!stored && !fresh.active && !entry.manifest.version.pre.empty()) return;
            // A stored version only stands in for a catalog release of its module.
            if (stored && (!fresh.active || held == candidates.end())) return;
        }
        if (held == candidates.end()) {
            candidates.emplace(std::move(key), fresh);
        } else if (replaces(fresh, held->second, catalog_list, capabilities)) {
            held->second = fresh;
        }
    };
    if (!include || catalog_list) {
        for (const auto& entry : catalog.entries)
            offer(entry, false);
    }
    for (const auto& entry : snapshot->versions)
        offer(entry, true);

    const UpdateLookupContext context{catalog, capabilities, managed, *snapshot};
    std::vector<std::pair<std::string, ModuleListItem>> items;
    items.reserve(candidates.size());
    for (const auto& [key, candidate] : candidates) {
        const CatalogEntry& entry = *candidate.entry;
        ModuleListItem item;
        item.module_ref = entry.module_ref;
        item.active = candidate.active;
        auto status = manager.read_version_status(entry.module_ref);
        if (!status) return std::unexpected(std::move(status.error()));
        if (*status) {
            item.status = (*status)->status;
            item.publisher = (*status)->signer;
        } else {
            item.status = "available";
        }
        if (auto fits = entry.manifest.check_compatibility(capabilities); !fits) {
            item.blocked = contracts::requirement_error_to_app_error(std::move(fits.error()));
        }
        item.provides = entry.manifest.provides;
        if (item.active || managed) {
            item.update_version = find_module_update(context, entry.module_ref, item.active);
        }
        item.update_available = item.update_version.has_value();
        item.description = entry.manifest.description;
        item.removable = removable.contains(entry.module_ref.id);
        items.emplace_back(key, std::move(item));
    }

    std::optional<std::string> after;
    if (request.cursor) {
        const auto bar = request.cursor->find('|');
        if (bar == std::string::npos) {
            return model::fail(model::code::invalid_cursor, "Некорректная страница");
        }
        if (std::string_view(*request.cursor).substr(0, bar) != page.revision) {
            return model::fail(code::cursor_stale, "Список модулей изменился; обновите его");
        }
        after = request.cursor->substr(bar + 1);
    }

    if (managed && !request.module_id) {
        for (const auto& [key, item] : items) {
            if (item.update_available) page.updates_available = true;
        }
    } else {
        page.updates_available = any_update_available(snapshot->active, context);
    }

    std::size_t taken = 0;
    std::string last_key;
    for (auto& [key, item] : items) {
        if (after && key <= *after) continue;
        if (taken == kModuleListPageSize) {
            page.next_cursor = page.revision + "|" + last_key;
            break;
        }
        last_key = key;
        page.items.push_back(std::move(item));
        ++taken;
    }
    return page;
}

}  // namespace wordmere::module_host
