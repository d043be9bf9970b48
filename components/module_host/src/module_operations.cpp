// The tracked operations of the module operation service: start, cancel, status, the runner that
// carries a started operation out, and the rollback of a finished operation's activation.

#include "wordmere/module_host/module_operations.hpp"

#include <thread>

#include "operation_shared.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/modules/registry_operations.hpp"

namespace wordmere::module_host {

namespace code = model::code;
using contracts::UpdatePlan;
using model::AppError;
using model::Result;
using Shared = ModuleOperationService::Shared;

namespace {

// A service built without a prober installs nothing that needs a probe.
class RefusingProber final : public modules::ModuleProber {
  public:
    std::unique_ptr<modules::PendingProbe> probe(const modules::InstalledModuleVersion&,
                                                 const contracts::CoreCapabilities&) override {
        return modules::finished_probe(std::unexpected(
            AppError::make(code::module_runtime_unconfigured,
                           "В этой сборке не настроен публичный корень доверия модулей")));
    }
};

AppError operation_unavailable() {
    return AppError::make(code::module_operation_unavailable, "Операция недоступна");
}

AppError set_changed() {
    return AppError::make(code::module_plan_stale, "Активный набор изменился");
}

Result<std::string> new_id() {
    auto id = base::new_uuid_v4();
    if (!id) return std::unexpected(AppError::from_io_error(id.error()));
    return std::move(*id);
}

// Records the outcome; after this the runner touches nothing of the entry.
void finish(Shared& shared, const std::string& id, Result<modules::ActivationReceipt> outcome) {
    std::lock_guard guard(shared.operations_lock);
    const auto it = shared.operations.find(id);
    if (it == shared.operations.end()) return;
    if (outcome) {
        it->second.receipt = records::ModuleOperationRef{outcome->operation_id, outcome->revision};
    } else {
        it->second.error = std::move(outcome.error());
    }
    it->second.done = true;
}

Result<modules::ActivationReceipt> carry_out(Shared& shared, const std::string& id,
                                             const UpdatePlan& plan, bool after_jobs,
                                             const model::CancelToken& cancel) {
    const auto& config = shared.config;
    while (after_jobs) {
        auto count = count_active_jobs(*config.library);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count == 0) break;
        if (auto r = cancel.check(); !r) return std::unexpected(std::move(r.error()));
        std::this_thread::sleep_for(config.job_poll);
    }
    {
        std::lock_guard guard(shared.operations_lock);
        if (const auto it = shared.operations.find(id); it != shared.operations.end()) {
            it->second.waiting_jobs = false;
        }
    }
    // Awaited without a limit: a catalog refresh that verifies holds the same permit.
    modules::HeldPermit permit = config.manager->lock_module_operations();
    if (auto r = cancel.check(); !r) return std::unexpected(std::move(r.error()));
    RefusingProber refusing;
    modules::ModuleProber& prober = config.prober ? *config.prober : refusing;
    return modules::apply_module_plan(*config.manager, plan, prober, cancel, id, config.install);
}

void run_module_operation(const std::shared_ptr<Shared>& shared, const std::string& id,
                          const UpdatePlan& plan, bool after_jobs,
                          const model::CancelToken& cancel) {
    Result<modules::ActivationReceipt> outcome = std::unexpected(AppError::internal_error());
    try {
        outcome = carry_out(*shared, id, plan, after_jobs, cancel);
    } catch (...) {
        // Whatever ended the run, the entry is finished with a failure.
    }
    finish(*shared, id, std::move(outcome));
}

}  // namespace

ModuleOperationService::ModuleOperationService(ModuleOperationConfig config)
    : shared_(std::make_shared<Shared>(std::move(config))) {}

ModuleOperationService::~ModuleOperationService() {
    std::lock_guard guard(runners_lock_);
    for (auto& [id, runner] : runners_) {
        // A running operation holds the shared state itself and ends on its own.
        if (!runner.ready()) runner.detach();
    }
    runners_.clear();
}

modules::ModuleManager& ModuleOperationService::manager() const {
    return *shared_->config.manager;
}

OperationLibrary& ModuleOperationService::library() const {
    return *shared_->config.library;
}

Result<ModuleListPage> ModuleOperationService::list_modules(
    const records::ModulePageRequest& request) {
    return build_module_list_page(*shared_->config.manager, *shared_->config.library, request);
}

void ModuleOperationService::join_finished_runners() {
    std::vector<base::Thread<void>> finished;
    {
        std::lock_guard guard(runners_lock_);
        for (auto it = runners_.begin(); it != runners_.end();) {
            if (it->second.ready()) {
                finished.push_back(std::move(it->second));
                it = runners_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Each has returned from its body; joining only reaps the thread.
    finished.clear();
}

Result<std::string> ModuleOperationService::begin_module_operation(std::string_view token,
                                                                   bool after_jobs) {
    std::string id;
    UpdatePlan plan;
    model::CancelToken cancel;
    {
        std::lock_guard guard(shared_->operations_lock);
        for (const auto& [_, entry] : shared_->operations) {
            if (!entry.done) {
                return model::fail(code::module_operation_busy, "Дождитесь текущей операции");
            }
        }
        shared_->operations.clear();
        auto taken = shared_->plans.take(token);
        if (!taken) {
            return model::fail(code::module_plan_unavailable, "Пересчитайте план установки");
        }
        plan = std::move(*taken);
        auto made = new_id();
        if (!made) return std::unexpected(std::move(made.error()));
        id = std::move(*made);
        TrackedModuleOperation entry;
        entry.id = id;
        entry.waiting_jobs = after_jobs;
        entry.next = plan.next;
        entry.base_revision = plan.base_revision;
        entry.cancel = cancel;
        shared_->operations.emplace(id, std::move(entry));
    }
    join_finished_runners();
    auto runner = base::spawn("wordmere-modop",
                              [shared = shared_, id, plan = std::move(plan), after_jobs, cancel] {
                                  run_module_operation(shared, id, plan, after_jobs, cancel);
                              });
    if (!runner) {
        finish(*shared_, id, std::unexpected(AppError::internal_error()));
        return std::unexpected(AppError::internal_error());
    }
    std::lock_guard guard(runners_lock_);
    runners_.emplace_back(id, std::move(*runner));
    return id;
}

Result<void> ModuleOperationService::cancel_module_operation(std::string_view operation_id) {
    std::lock_guard guard(shared_->operations_lock);
    const auto it = shared_->operations.find(operation_id);
    if (it == shared_->operations.end()) return std::unexpected(operation_unavailable());
    it->second.cancel.cancel();
    return {};
}

Result<ModuleOperationStatus> ModuleOperationService::get_module_operation_status(
    std::string_view operation_id) {
    ModuleOperationStatus status;
    {
        std::lock_guard guard(shared_->operations_lock);
        const auto it = shared_->operations.find(operation_id);
        if (it == shared_->operations.end()) return std::unexpected(operation_unavailable());
        const auto& entry = it->second;
        status.id = entry.id;
        status.done = entry.done;
        status.waiting_jobs = entry.waiting_jobs;
        status.receipt = entry.receipt;
        status.error = entry.error;
        status.next = entry.next;
    }
    // No row yet (waiting for jobs or the permit) or one that does not read: no progress.
    if (auto row = shared_->config.manager->load_module_operation(operation_id)) {
        status.progress = records::ModuleOperationProgress{row->id,          row->state,
                                                           row->revision,    row->completed_bytes,
                                                           row->total_bytes, std::move(row->error)};
    }
    return status;
}

bool ModuleOperationService::any_module_operation_running() {
    std::lock_guard guard(shared_->operations_lock);
    for (const auto& [_, entry] : shared_->operations) {
        if (!entry.done) return true;
    }
    return false;
}

Result<records::ModuleOperationRef> ModuleOperationService::rollback_module_activation(
    std::string_view operation_id) {
    std::optional<records::ModuleOperationRef> receipt;
    std::uint64_t base_revision = 0;
    {
        std::lock_guard guard(shared_->operations_lock);
        const auto it = shared_->operations.find(operation_id);
        if (it == shared_->operations.end()) return std::unexpected(operation_unavailable());
        if (!it->second.done || !it->second.receipt) return std::unexpected(set_changed());
        receipt = it->second.receipt;
        base_revision = it->second.base_revision;
    }
    auto& manager = *shared_->config.manager;
    auto before = manager.read_active_set();
    if (!before) return std::unexpected(std::move(before.error()));
    if (before->revision != receipt->revision) return std::unexpected(set_changed());

    modules::HeldPermit permit = manager.lock_module_operations();
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // An operation that committed while the permit was awaited would be undone with this one.
    if (snapshot->revision != receipt->revision) return std::unexpected(set_changed());
    auto saved = [&] {
        auto db = manager.lock_module_registry();
        return modules::read_history_active_set(*db, base_revision);
    }();
    if (!saved) return std::unexpected(std::move(saved.error()));
    UpdatePlan plan;
    plan.base_revision = snapshot->revision;
    plan.catalog_revision = 0;
    plan.previous = snapshot->active;
    plan.next = *saved;
    for (const auto& [id, ref] : *saved)
        plan.reused.push_back(ref);
    if (auto r = manager.validate_active_set(plan.next); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto id = new_id();
    if (!id) return std::unexpected(std::move(id.error()));
    const model::CancelToken nobody_cancels;
    RefusingProber refusing;
    modules::ModuleProber& prober = shared_->config.prober ? *shared_->config.prober : refusing;
    auto done = modules::apply_module_plan(manager, plan, prober, nobody_cancels, *id,
                                           shared_->config.install);
    if (!done) return std::unexpected(std::move(done.error()));
    return records::ModuleOperationRef{done->operation_id, done->revision};
}

}  // namespace wordmere::module_host
