#pragma once

// The module operation service behind the page's module manager: the table of open plans, the
// tracked operations and the runner that carries one started operation out (waiting for the
// library's jobs when asked, then under the module manager's single operation permit: the base
// check, the registry row, the install job and the final state). One operation is unfinished at
// a time; a finished one stays readable until the next start. Neither table survives the
// process; the registry's operation rows do, and the manager settles them when it opens.
//
// Lock order: the tracked-operations lock, then the open-plans lock; neither is held while the
// registry, the library or the network is used. A running operation keeps the service's shared
// state alive: dropping the service does not stop it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/base/thread.hpp"
#include "wordmere/contracts/catalog.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/model/error_json.hpp"
#include "wordmere/module_host/module_list.hpp"
#include "wordmere/module_host/module_plans.hpp"
#include "wordmere/module_host/operation_library.hpp"
#include "wordmere/modules/catalog_fetch.hpp"
#include "wordmere/modules/installer.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/modules/prober.hpp"
#include "wordmere/records/module_ops.hpp"

namespace wordmere::module_host {

struct ModuleOperationConfig {
    std::shared_ptr<modules::ModuleManager> manager;
    std::shared_ptr<OperationLibrary> library;
    // Probes each newly installed version (worker canary or hidden panel, by kind).
    std::shared_ptr<modules::ModuleProber> prober;
    modules::InstallOptions install;
    modules::CatalogFetchOptions catalog_fetch;
    // The monotonic clock the plans' ages are read from.
    SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
    // How often an operation asked to wait for jobs counts them again.
    std::chrono::milliseconds job_poll{100};
};

// One started operation as the service tracks it.
struct TrackedModuleOperation {
    std::string id;
    bool done = false;
    // Set from the start's `after_jobs`; cleared when the wait for jobs ended without failure.
    bool waiting_jobs = false;
    std::optional<records::ModuleOperationRef> receipt;
    std::optional<model::AppError> error;
    contracts::ModuleSet next;
    std::uint64_t base_revision = 0;
    model::CancelToken cancel;
};

// The answer of `get_module_operation`.
struct ModuleOperationStatus {
    std::string id;
    bool done = false;
    bool waiting_jobs = false;
    // The registry row when it exists and reads; none while the operation has no row.
    std::optional<records::ModuleOperationProgress> progress;
    std::optional<records::ModuleOperationRef> receipt;
    std::optional<model::AppError> error;
    contracts::ModuleSet next;

    friend auto describe(json::of<ModuleOperationStatus>) {
        using S = ModuleOperationStatus;
        return json::record(
            "ModuleOperationStatus", json::required("id", &S::id), json::required("done", &S::done),
            json::required("waiting_jobs", &S::waiting_jobs),
            json::optional("progress", &S::progress), json::optional("receipt", &S::receipt),
            json::optional("error", &S::error),
            json::required("next", &S::next).with<contracts::ModuleSetCodec>());
    }
};

// "module_catalog_url_invalid" when either address is longer than 4096 bytes; checked before
// anything else of a refresh.
model::Result<void> check_catalog_url_lengths(const records::CatalogUrls& urls);

class ModuleOperationService {
  public:
    explicit ModuleOperationService(ModuleOperationConfig config);
    ModuleOperationService(const ModuleOperationService&) = delete;
    ModuleOperationService& operator=(const ModuleOperationService&) = delete;
    // Joins the runners that finished; one still running goes on unowned until it ends.
    ~ModuleOperationService();

    modules::ModuleManager& manager() const;
    OperationLibrary& library() const;

    // ---- listing (blocking)
    model::Result<ModuleListPage> list_modules(const records::ModulePageRequest& request);

    // ---- plans (blocking, except discarding)
    model::Result<PlannedModuleUpdate> plan_module_set_update(const records::UpdateRequest& request,
                                                              bool rollback);
    model::Result<PlannedModuleUpdate> plan_module_version(std::string_view module_id,
                                                           const contracts::Version& version);
    model::Result<PlannedModuleUpdate> plan_module_disable(std::string_view module_id,
                                                           bool cascade);
    // Every planning path ends here: the space estimate, then the open-plans table.
    model::Result<PlannedModuleUpdate> register_module_plan(contracts::UpdatePlan plan);
    void discard_module_plan(std::string_view token);
    std::size_t open_plan_count();

    // ---- operations
    // Starts the plan held under `token` on a runner of its own and answers its id at once.
    model::Result<std::string> begin_module_operation(std::string_view token, bool after_jobs);
    // "module_operation_unavailable" for an id not tracked; a done operation is left as it is.
    model::Result<void> cancel_module_operation(std::string_view operation_id);
    model::Result<ModuleOperationStatus> get_module_operation_status(std::string_view operation_id);
    bool any_module_operation_running();
    // Back to the set that was active before a finished, committed operation, within the call
    // (under the operation permit, which it waits for); the rollback is not tracked.
    model::Result<records::ModuleOperationRef> rollback_module_activation(
        std::string_view operation_id);

    // ---- catalog and removal (blocking)
    // Fetches the catalog and its signature, then under the operation permit verifies them
    // against the stored catalog and stores them; answers the verified revision.
    model::Result<std::uint64_t> check_module_updates(const records::CatalogUrls& urls);
    // Under the library's write lock: the job pins handed to the manager, then the removal of
    // every stored version of an inactive module.
    model::Result<void> run_module_removal(std::string_view module_id);

    struct Shared;

  private:
    void join_finished_runners();

    std::shared_ptr<Shared> shared_;
    std::mutex runners_lock_;
    std::vector<std::pair<std::string, base::Thread<void>>> runners_;
};

}  // namespace wordmere::module_host
