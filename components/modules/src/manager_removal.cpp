// What keeps a stored module version from being deleted (the core rollback set, leases, job
// pins, the active set), its removal, and the single permit of module operations.

#include "wordmere/modules/manager.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleSet;

// Replaces the whole pin set; nothing is merged with the earlier one. Taking manager_lock_ first,
// in the same order as remove_module_versions, means the pins cannot change between that method's
// check and its deletions. The copy is made before either lock, so no allocation for it happens
// while they are held.
void ModuleManager::set_job_pinned_modules(const ModuleRefSet& pins) {
    ModuleRefSet copy = pins;
    std::lock_guard manager(manager_lock_);
    std::lock_guard lock(job_pins_mutex_);
    job_pins_ = std::move(copy);
}

// Judges a group of versions as one: a single held version refuses them all. Pins that are nullopt
// skip the pin test, and an empty list passes.
Result<void> ModuleManager::check_versions_removable(const std::vector<CatalogEntry>& versions,
                                                     const std::optional<ModuleRefSet>& pins) {
    std::lock_guard rollback(core_rollback_mutex_);
    // The core rollback is checked over every version before any other reason.
    for (const auto& v : versions) {
        if (core_rollback_set_.contains(v.module_ref)) {
            return model::fail(code::module_core_recovery_required,
                               "Версия сохранена для резервной копии и отката Core");
        }
    }
    for (const auto& v : versions) {
        if (is_version_in_use(*in_use_, v.module_ref) || (pins && pins->contains(v.module_ref))) {
            return model::fail(code::module_in_use,
                               "Версия используется задачей или открытой панелью");
        }
    }
    return {};
}

// Gives the ids of modules that could be removed now: none of their versions is active, and every
// stored version passes the check. If version 1 of a module is free but version 2 is pinned by a
// job, the id is left out.
Result<std::set<std::string>> ModuleManager::collect_installed_versions(const ModuleSet& active,
                                                                        const ModuleRefSet& pins) {
    std::lock_guard manager(manager_lock_);
    // The registry handle lives only inside the lambda, so it is given back before the entries are
    // sorted and checked.
    auto stored = [&] {
        auto db = lock_module_registry();
        return list_version_entries(*db);
    }();
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::map<std::string, std::vector<CatalogEntry>> by_module;
    for (auto& entry : *stored) {
        // The active set is matched by id alone, so one active version excludes the module's other
        // stored versions as well.
        if (active.contains(entry.module_ref.id)) continue;
        by_module[entry.module_ref.id].push_back(std::move(entry));
    }
    std::set<std::string> out;
    for (const auto& [id, versions] : by_module) {
        if (check_versions_removable(versions, pins)) out.insert(id);
    }
    return out;
}

// Deletes every stored version of one module. The permit is taken before manager_lock_, so waiting
// for another module operation does not block users of that lock.
Result<void> ModuleManager::remove_module_versions(std::string_view module_id) {
    HeldPermit permit = lock_module_operations();
    std::lock_guard manager(manager_lock_);
    std::optional<ModuleRefSet> pins;
    {
        std::lock_guard lock(job_pins_mutex_);
        // Pins that were never set are not the same as an empty set: until set_job_pinned_modules
        // has run, nobody knows what the jobs need, so removal is refused.
        if (!job_pins_) {
            return model::fail(code::module_recovery_pending, "Сначала восстановите ссылки задач");
        }
        pins = *job_pins_;
    }
    auto snapshot = read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (snapshot->active.contains(std::string(module_id))) {
        return model::fail(code::module_enabled, "Перед удалением отключите модуль");
    }
    auto stored = [&] {
        auto db = lock_module_registry();
        return list_version_entries(*db);
    }();
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::vector<CatalogEntry> versions;
    for (auto& entry : *stored) {
        if (entry.module_ref.id == module_id) versions.push_back(std::move(entry));
    }
    // The whole group is checked before the first row is deleted, so a held version cannot leave
    // the module half removed. An id with no stored versions passes, and the call succeeds without
    // doing anything.
    if (auto r = check_versions_removable(versions, pins); !r) return r;
    for (const auto& v : versions) {
        // Row first: once it is gone nothing offers the version, so a failure before the files
        // are deleted leaves only unreferenced files behind.
        {
            auto db = lock_module_registry();
            if (auto r = delete_module_version(*db, v.module_ref); !r) return r;
        }
        if (auto r = store_.remove_version(v.module_ref); !r) return r;
    }
    return {};
}

Result<HeldPermit> ModuleManager::try_lock_module_operations() {
    HeldPermit held = permit_->try_acquire();
    // An empty HeldPermit means another operation has the permit; here it becomes an error instead
    // of a wait.
    if (!held) {
        return model::fail(code::module_operation_active, "Дождитесь завершения операции модулей");
    }
    return held;
}

HeldPermit ModuleManager::lock_module_operations() {
    return permit_->acquire();
}

}  // namespace wordmere::modules
