#pragma once

// The module manager: the one owner of a module root (the store, `registry.sqlite`, the trust
// state and the in-memory tables that operations, panels, workers and the core update consult).
// Opening takes the exclusive lock on `manager.lock`, so no second instance reaches the registry,
// and settles every operation an earlier run left unfinished.
//
// Lock order: the operation permit (held across a whole operation), then `manager_lock`, then
// one of the job pins, the registry mutex, the trust mutex or the core rollback set, under which
// the lease table's own lock may be taken. The registry and trust mutexes are never held
// together.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/catalog.hpp"
#include "wordmere/modules/leases.hpp"
#include "wordmere/modules/operation_permit.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/modules/store.hpp"
#include "wordmere/modules/trust.hpp"

namespace wordmere::modules {

using ModuleRefSet = std::set<contracts::ModuleRef, ModuleRefLess>;

inline constexpr std::size_t kMaxActiveModules = 128;
inline constexpr std::size_t kMaxCoreDescriptorBytes = 1048576;
inline constexpr std::uint64_t kSpaceReserveBytes = 16777216;

struct SpaceEstimate {
    std::uint64_t download_bytes = 0;
    std::uint64_t install_bytes = 0;
    std::uint64_t required_bytes = 0;
};

template <typename T>
class Locked {
  public:
    Locked(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

  private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
};

class ModuleManager {
  public:
    // The initial trust state holds the built-in root and document; it is consumed.
    static Result<std::unique_ptr<ModuleManager>> open(const std::filesystem::path& root,
                                                       TrustState initial,
                                                       contracts::CoreCapabilities capabilities);
    ModuleManager(const ModuleManager&) = delete;
    ModuleManager& operator=(const ModuleManager&) = delete;
    ~ModuleManager();

    const std::filesystem::path& root() const { return store_.root(); }
    const ModuleStore& store() const { return store_; }
    const contracts::CoreCapabilities& capabilities() const { return capabilities_; }
    const std::shared_ptr<InUseTable>& in_use() const { return in_use_; }

    Locked<DatabaseConnection> lock_module_registry();
    Locked<TrustState> lock_trust_state();
    TrustState copy_trust_state();

    // Active set checks.
    Result<void> validate_active_set(const contracts::ModuleSet& set);
    Result<ActiveSetSnapshot> read_active_set();
    Result<contracts::UpdatePlan> plan_module_disable(std::string_view module_id, bool cascade);
    Result<SpaceEstimate> estimate_plan_space(const contracts::UpdatePlan& plan);
    // An installed version checked on disk, with the lease its user keeps while it runs.
    Result<LeasedVersion<InstalledVersion>> find_installed_version(const contracts::ModuleRef& ref);
    Result<StoredOperation> load_module_operation(std::string_view operation_id);
    std::uint64_t current_trust_revision();
    // The same, or nothing while another thread holds the trust state (it may be checking a
    // package on disk): for a caller that must not wait.
    std::optional<std::uint64_t> current_trust_revision_if_free();
    Result<std::optional<contracts::ModuleRef>> read_active_set_json(std::string_view module_id);
    Result<std::optional<VersionStatus>> read_version_status(const contracts::ModuleRef& ref);
    Result<std::uint64_t> read_inventory_revision();

    // Signed documents.
    Result<std::uint64_t> verify_module_metadata(const contracts::ModuleRef& expected,
                                                 std::string_view module_json,
                                                 std::string_view module_sig);
    Result<void> verify_core_descriptor_signature(std::string_view descriptor,
                                                  std::string_view signature);
    Result<void> check_artifact_not_revoked(std::string_view archive_sha256);
    void replace_core_module_map(ModuleRefSet set);
    // Registers and caches a built-in package as "cached"; nothing is extracted or activated.
    Result<contracts::CatalogEntry> install_starter_module(const std::filesystem::path& package);

    // Removal, pins and the operation gate.
    void set_job_pinned_modules(const ModuleRefSet& pins);
    Result<void> check_versions_removable(const std::vector<contracts::CatalogEntry>& versions,
                                          const std::optional<ModuleRefSet>& pins);
    Result<std::set<std::string>> collect_installed_versions(const contracts::ModuleSet& active,
                                                             const ModuleRefSet& pins);
    // Deletes every stored version of a module that is not active and not in use: each one's
    // registry row first, its files after, so that a failure in between leaves only files no
    // row names.
    Result<void> remove_module_versions(std::string_view module_id);
    Result<HeldPermit> try_lock_module_operations();
    HeldPermit lock_module_operations();

  private:
    ModuleManager(ModuleStore store, contracts::CoreCapabilities capabilities, TrustState trust,
                  DatabaseConnection registry, base::UniqueFd lock_file);
    Result<void> recover_module_operations();

    // Declared first so that it is released last, after the registry is closed.
    base::UniqueFd lock_file_;
    ModuleStore store_;
    contracts::CoreCapabilities capabilities_;
    std::shared_ptr<InUseTable> in_use_;
    std::shared_ptr<OperationPermit> permit_;
    std::mutex trust_mutex_;
    TrustState trust_;
    std::mutex registry_mutex_;
    DatabaseConnection registry_;
    std::mutex job_pins_mutex_;
    std::optional<ModuleRefSet> job_pins_;
    std::mutex core_rollback_mutex_;
    ModuleRefSet core_rollback_set_;
    std::mutex manager_lock_;
};

}  // namespace wordmere::modules
