// Opening the module manager: the store, the exclusive lock, the registry, the trust state
// rebuilt from the stored documents, and the settling of operations a former run left behind.

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "wordmere/modules/manager.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::ModuleOperationState;
using contracts::UpdatePlan;

// Takes over the open lock file and registry. in_use_ is shared, so the table can stay alive for
// leases that outlast the manager.
ModuleManager::ModuleManager(ModuleStore store, contracts::CoreCapabilities capabilities,
                             TrustState trust, DatabaseConnection registry,
                             base::UniqueFd lock_file)
    : lock_file_(std::move(lock_file)),
      store_(std::move(store)),
      capabilities_(std::move(capabilities)),
      in_use_(std::make_shared<InUseTable>()),
      permit_(OperationPermit::make()),
      trust_(std::move(trust)),
      registry_(std::move(registry)) {}

// The body runs before the members are destroyed, so the registry is closed while the lock file is
// still held.
ModuleManager::~ModuleManager() {
    (void)registry_.close();
}

Result<std::unique_ptr<ModuleManager>> ModuleManager::open(
    const std::filesystem::path& root, TrustState initial,
    contracts::CoreCapabilities capabilities) {
    // The store comes first because the lock file lies in its root; the registry is opened only
    // once the lock is held. An early return closes whatever was opened so far.
    auto store = ModuleStore::open(root);
    if (!store) return std::unexpected(std::move(store.error()));
    // Never truncated; close-on-exec, so that a restarted or spawned process holds no copy.
    base::UniqueFd lock(
        ::open((store->root() / "manager.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock) return std::unexpected(model::AppError::from_errno(errno));
    // The lock belongs to this open file: a second open, in this process or another, conflicts.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return model::fail(code::module_registry_in_use,
                           "Registry уже открыт другим экземпляром Wordmere");
    }
    auto registry = open_registry(store->root() / "registry.sqlite");
    if (!registry) return std::unexpected(std::move(registry.error()));
    auto stored = read_trust_documents(*registry);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto trust = rebuild_trust_state(initial, *stored);
    if (!trust) return std::unexpected(std::move(trust.error()));
    // The accepted documents are written back, so that the next open rebuilds from what this one
    // accepted.
    if (auto r = store_trust_documents(*registry, trust->accepted); !r) {
        return std::unexpected(std::move(r.error()));
    }
    std::unique_ptr<ModuleManager> manager(
        new ModuleManager(std::move(*store), std::move(capabilities), std::move(*trust),
                          std::move(*registry), std::move(lock)));
    // Needs the constructed manager, since it uses its lock methods. On failure the manager is
    // destroyed, which closes the registry and gives up the lock.
    if (auto r = manager->recover_module_operations(); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return manager;
}

// Moves each unfinished operation to ready, rolled_back or failed. An error on one of them ends
// the recovery, and open() fails with it.
Result<void> ModuleManager::recover_module_operations() {
    auto pending = [&] {
        auto db = lock_module_registry();
        return list_unfinished_operations(*db);
    }();
    if (!pending) return std::unexpected(std::move(pending.error()));
    for (const auto& op : *pending) {
        // Read anew for each operation, as a rollback in an earlier turn changes the active set.
        auto snapshot = [&] {
            auto db = lock_module_registry();
            return select_active_set(*db);
        }();
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        // Only a committed operation whose set is still the active one can be completed or undone;
        // the others are marked failed and the active set stays as it is.
        if (op.state == ModuleOperationState::committed && snapshot->active == op.plan.next) {
            const TrustState trust = copy_trust_state();
            bool intact = true;
            for (const auto& [id, ref] : op.plan.next) {
                // One version that cannot be opened is enough to undo the whole set.
                if (!store_.open_installed(ref, trust, capabilities_)) {
                    intact = false;
                    break;
                }
            }
            auto db = lock_module_registry();
            if (intact) {
                if (auto r = update_module_operation_state(*db, op.id, ModuleOperationState::ready,
                                                           std::nullopt);
                    !r) {
                    return r;
                }
                continue;
            }
            // The rollback is itself a plan, from the active set at its current revision to the
            // set before the operation. If the operation took a from 1.0 to 1.1 and 1.1 no longer
            // opens, a goes back to 1.0.
            UpdatePlan back;
            back.base_revision = snapshot->revision;
            back.previous = snapshot->active;
            back.next = op.plan.previous;
            if (auto r = commit_activation(*db, op.id, back); !r) {
                return std::unexpected(std::move(r.error()));
            }
            if (auto r = update_module_operation_state(
                    *db, op.id, ModuleOperationState::rolled_back, std::nullopt);
                !r) {
                return r;
            }
            continue;
        }
        auto db = lock_module_registry();
        if (auto r = update_module_operation_state(
                *db, op.id, ModuleOperationState::failed,
                model::AppError::make(code::module_operation_interrupted,
                                      "Установка прервана; прежний набор сохранён"));
            !r) {
            return r;
        }
    }
    return {};
}

// The lock goes with the returned object, so callers keep that in a short scope and let go of it
// before calling a method that locks the registry again.
Locked<DatabaseConnection> ModuleManager::lock_module_registry() {
    return Locked<DatabaseConnection>(std::unique_lock(registry_mutex_), registry_);
}

Locked<TrustState> ModuleManager::lock_trust_state() {
    return Locked<TrustState>(std::unique_lock(trust_mutex_), trust_);
}

// For long work without the lock; later changes to trust_ do not reach the copy.
TrustState ModuleManager::copy_trust_state() {
    std::lock_guard lock(trust_mutex_);
    return trust_;
}

}  // namespace wordmere::modules
