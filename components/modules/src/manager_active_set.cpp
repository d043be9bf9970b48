// The manager's checks and reads of the active module set: whether a set may become active,
// the disable plan, the space a plan needs, and the lookup of an installed version to run.

#include <map>

#include "wordmere/modules/manager.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleRef;
using contracts::ModuleSet;
using contracts::UpdatePlan;

// A set passes when it is within the size bound, each key equals its ref's id, each version is
// recorded and compatible with the capabilities, each dependency is met inside the set, and there
// is no cycle. An empty set passes.
Result<void> ModuleManager::validate_active_set(const ModuleSet& set) {
    if (set.size() > kMaxActiveModules) {
        return model::fail(code::module_resolver_limit, "Слишком много активных модулей");
    }
    std::map<std::string, std::vector<std::string>> graph;
    {
        auto db = lock_module_registry();
        for (const auto& [id, ref] : set) {
            if (id != ref.id) {
                return model::fail(code::module_ref_invalid,
                                   "Ключ активного набора не совпадает с ModuleRef");
            }
            auto entry = select_version_entry(*db, ref);
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) {
                return model::fail(code::module_version_unavailable, "Версия набора не сохранена");
            }
            const auto& manifest = (*entry)->manifest;
            if (auto fit = manifest.check_compatibility(capabilities_); !fit) {
                return std::unexpected(
                    contracts::requirement_error_to_app_error(std::move(fit.error())));
            }
            // Creates the node even for a module without dependencies, so that the walk below
            // covers every member.
            auto& edges = graph[id];
            for (const auto& [dep, range] : manifest.dependencies) {
                auto req = contracts::VersionReq::parse(range);
                if (!req)
                    return model::fail(code::invalid_version_range, "Некорректная зависимость");
                // Dependencies are looked up only inside the set, so an installed but inactive
                // version does not satisfy one. If a needs b 1.2 or later, a set with b 1.1 fails
                // just like a set without b.
                auto member = set.find(dep);
                if (member == set.end() || !req->matches(member->second.version)) {
                    return model::fail(code::module_dependency_conflict,
                                       "Набор содержит несовместимые зависимости");
                }
                edges.push_back(dep);
            }
        }
    }
    // Depth-first from each module in ascending id; meeting a module on the current path is a
    // cycle. Iterative, so that a long chain cannot exhaust the stack.
    std::set<std::string> finished;
    // A module in finished has had its dependencies walked to the end. If a needs b and c, and
    // both need d, d is finished when c reaches it and is no cycle; if a needs b and b needs a,
    // the second a is still on the path.
    for (const auto& [start, unused] : graph) {
        if (finished.contains(start)) continue;
        std::set<std::string> on_path{start};
        std::vector<std::pair<std::string, std::size_t>> stack{{start, 0}};
        while (!stack.empty()) {
            // These refer into the top entry of the stack. emplace_back below may move the
            // entries, so node and next must not be used after it.
            auto& [node, next] = stack.back();
            const auto& edges = graph[node];
            if (next == edges.size()) {
                on_path.erase(node);
                finished.insert(node);
                stack.pop_back();
                continue;
            }
            const std::string dep = edges[next++];
            if (on_path.contains(dep)) {
                return model::fail(code::module_dependency_cycle,
                                   "В наборе найден цикл зависимостей");
            }
            if (!finished.contains(dep)) {
                on_path.insert(dep);
                stack.emplace_back(dep, 0);
            }
        }
    }
    return {};
}

Result<ActiveSetSnapshot> ModuleManager::read_active_set() {
    auto db = lock_module_registry();
    return select_active_set(*db);
}

// Builds a plan without the module and leaves the registry unchanged. Without cascade the loop is
// skipped, and validation rejects the set if a remaining module needs the removed one. An id that
// is not active gives a plan for the current set.
Result<UpdatePlan> ModuleManager::plan_module_disable(std::string_view module_id, bool cascade) {
    auto snapshot = read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    ModuleSet next = snapshot->active;
    next.erase(std::string(module_id));
    // Repeats until a pass drops nothing, since dropping one module can leave another without its
    // dependency. If a needs b, b needs c and c is disabled, a pass that visits a first keeps a
    // and drops b, the next drops a, and the last finds nothing.
    for (bool removed = cascade; removed;) {
        removed = false;
        for (auto it = next.begin(); it != next.end();) {
            auto entry = [&] {
                auto db = lock_module_registry();
                return select_version_entry(*db, it->second);
            }();
            if (!entry) return std::unexpected(std::move(entry.error()));
            bool drop = false;
            // A version without a registry entry is kept here; validate_active_set then rejects
            // the set.
            if (*entry) {
                for (const auto& [dep, range] : (*entry)->manifest.dependencies) {
                    if (!next.contains(dep)) drop = true;
                }
            }
            if (drop) {
                it = next.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    if (auto r = validate_active_set(next); !r) return std::unexpected(std::move(r.error()));
    UpdatePlan plan;
    plan.base_revision = snapshot->revision;
    plan.previous = snapshot->active;
    for (const auto& [id, ref] : next)
        plan.reused.push_back(ref);
    plan.next = std::move(next);
    return plan;
}

Result<SpaceEstimate> ModuleManager::estimate_plan_space(const UpdatePlan& plan) {
    auto oversize = [] { return model::fail(code::module_oversize, "Размер установки превышен"); };
    std::uint64_t install = 0;
    for (const auto& [id, ref] : plan.next) {
        auto folder = store_.version_path(ref);
        if (!folder) return std::unexpected(std::move(folder.error()));
        std::error_code ec;
        // A version whose folder is already in the store adds no install bytes.
        if (std::filesystem::exists(*folder, ec)) continue;
        std::optional<contracts::ModuleManifestV1> manifest;
        // The plan's own manifest is tried first; the registry is asked only for a version that is
        // not among the downloads.
        for (const auto& d : plan.downloads) {
            if (d.module_ref == ref) {
                manifest = d.manifest;
                break;
            }
        }
        if (!manifest) {
            auto entry = [&] {
                auto db = lock_module_registry();
                return select_version_entry(*db, ref);
            }();
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (!*entry) {
                return model::fail(code::module_version_unavailable,
                                   "Нет metadata для оценки места");
            }
            manifest = std::move((*entry)->manifest);
        }
        for (const auto& f : manifest->files) {
            // Tested by subtraction, because install + f.bytes would wrap before a comparison
            // could see it.
            if (f.bytes > UINT64_MAX - install) return oversize();
            install += f.bytes;
        }
    }
    constexpr std::uint64_t kLimit = UINT64_MAX - kSpaceReserveBytes + 1;  // 2^64 - 2^24
    if (plan.download_bytes > UINT64_MAX - install) return oversize();
    const std::uint64_t total = plan.download_bytes + install;
    // Keeps the sum with the reserve in range: a total of 2^64 - 2^24 - 1 gives exactly
    // UINT64_MAX, and one more would wrap to 0.
    if (total >= kLimit) return oversize();
    return SpaceEstimate{plan.download_bytes, install, total + kSpaceReserveBytes};
}

Result<LeasedVersion<InstalledVersion>> ModuleManager::find_installed_version(
    const ModuleRef& ref) {
    // Held from the status check until the lease is made, so that no other holder of manager_lock_
    // can act in between. The registry and trust locks are taken one after the other, not
    // together.
    std::lock_guard manager(manager_lock_);
    auto status = [&] {
        auto db = lock_module_registry();
        return select_version_status(*db, ref);
    }();
    if (!status) return std::unexpected(std::move(status.error()));
    if (!*status || **status != kStatusInstalled) {
        return model::fail(code::module_version_unavailable,
                           "Установленная версия модуля недоступна");
    }
    auto installed = [&] {
        auto trust = lock_trust_state();
        return store_.open_installed(ref, *trust, capabilities_);
    }();
    if (!installed) {
        // The registry says installed but the files are gone, so the caller gets the same code as
        // for a version that is not installed. Other errors pass through.
        if (installed.error().code == code::file_not_found) {
            return model::fail(code::module_version_unavailable,
                               "Файлы закреплённой версии модуля отсутствуют");
        }
        return std::unexpected(std::move(installed.error()));
    }
    return acquire_version_lease(in_use_, ref, std::move(*installed));
}

Result<StoredOperation> ModuleManager::load_module_operation(std::string_view operation_id) {
    auto db = lock_module_registry();
    return select_module_operation(*db, operation_id);
}

std::uint64_t ModuleManager::current_trust_revision() {
    auto trust = lock_trust_state();
    return trust->revision;
}

// Does not wait: nullopt means that the trust lock was not obtained, not that there is no
// revision.
std::optional<std::uint64_t> ModuleManager::current_trust_revision_if_free() {
    const std::unique_lock lock(trust_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return trust_.revision;
}

Result<std::optional<ModuleRef>> ModuleManager::read_active_set_json(std::string_view module_id) {
    auto db = lock_module_registry();
    return select_active_module_ref(*db, module_id);
}

// Unlike find_installed_version, this opens no files and takes no lease, so the status may change
// before the caller uses it.
Result<std::optional<VersionStatus>> ModuleManager::read_version_status(const ModuleRef& ref) {
    auto db = lock_module_registry();
    return select_version_status_signer(*db, ref);
}

Result<std::uint64_t> ModuleManager::read_inventory_revision() {
    auto db = lock_module_registry();
    return select_inventory_revision(*db);
}

}  // namespace wordmere::modules
