#pragma once

// What the worker runtime reads of the module registry: the active set with its stored versions,
// and an installed version checked on disk. The module manager is the real source
// (`ManagerModules`); tests put a folder of their own behind the same two calls.

#include <memory>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/modules/leases.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/modules/store.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::worker {

// An installed version with the lease that marks it in use while a run holds it.
using InstalledWorker = modules::LeasedVersion<modules::InstalledVersion>;

class InstalledModules {
  public:
    virtual ~InstalledModules() = default;
    // The active set and every stored version that is not quarantined, in ref-key order.
    virtual Result<modules::ActiveSetSnapshot> read_active_set() = 0;
    // The installed, active version of exactly `ref`, checked on disk; or
    // "module_version_unavailable".
    virtual Result<InstalledWorker> find_installed_version(const ModuleRef& ref) = 0;
};

// The module manager's registry and store behind the two calls.
class ManagerModules final : public InstalledModules {
  public:
    explicit ManagerModules(std::shared_ptr<modules::ModuleManager> manager)
        : manager_(std::move(manager)) {}
    Result<modules::ActiveSetSnapshot> read_active_set() override;
    Result<InstalledWorker> find_installed_version(const ModuleRef& ref) override;

  private:
    std::shared_ptr<modules::ModuleManager> manager_;
};

// A launch record and the lease that keeps its version in use for the run.
struct LoadedWorker {
    WorkerLaunch launch;
    modules::VersionLease lease;
};

// The launch record of an installed worker: the version looked up (its failure as is), its
// module.json read again and parsed ("invalid_data" when it is no manifest), a worker kind
// required ("worker_kind_invalid" "Для импорта нужен worker"), then the token checked; limits
// 5 s, 30 s, 5 s.
Result<LoadedWorker> load_worker(InstalledModules& modules, const ModuleRef& ref,
                                 const CancelToken& cancel);

}  // namespace wordmere::worker
