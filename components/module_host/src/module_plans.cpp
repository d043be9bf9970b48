// The table of open plans, the planning paths that fill it and the count of unfinished work.

#include "wordmere/module_host/module_plans.hpp"

#include "operation_shared.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/modules/catalog.hpp"
#include "wordmere/modules/resolver.hpp"

namespace wordmere::module_host {

namespace code = model::code;
using contracts::UpdatePlan;
using model::Result;

OpenPlans::OpenPlans(SteadyClock clock) : clock_(std::move(clock)) {}

bool OpenPlans::expired(const Open& open, std::chrono::steady_clock::time_point now) const {
    return std::chrono::duration_cast<std::chrono::seconds>(now - open.registered) >= kPlanLifetime;
}

Result<std::uint64_t> OpenPlans::insert(std::string token, UpdatePlan plan,
                                        const std::function<Result<std::uint64_t>()>& count_jobs) {
    std::lock_guard guard(lock_);
    const auto now = clock_();
    std::erase_if(plans_, [&](const auto& entry) { return expired(entry.second, now); });
    if (plans_.size() >= kMaxOpenPlans) {
        return model::fail(code::module_plan_limit, "Закройте старые планы установки");
    }
    // Counted under the lock, so that two registrations cannot both pass the limit.
    auto jobs = count_jobs();
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    plans_.insert_or_assign(std::move(token), Open{std::move(plan), now});
    return *jobs;
}

std::optional<UpdatePlan> OpenPlans::take(std::string_view token) {
    std::lock_guard guard(lock_);
    const auto it = plans_.find(token);
    if (it == plans_.end()) return std::nullopt;
    Open open = std::move(it->second);
    plans_.erase(it);
    if (expired(open, clock_())) return std::nullopt;
    return std::move(open.plan);
}

void OpenPlans::discard(std::string_view token) {
    std::lock_guard guard(lock_);
    if (const auto it = plans_.find(token); it != plans_.end()) plans_.erase(it);
}

std::size_t OpenPlans::size() {
    std::lock_guard guard(lock_);
    return plans_.size();
}

Result<std::uint64_t> count_active_jobs(OperationLibrary& library) {
    std::uint64_t count = library.core_job_count();
    std::optional<std::string> after;
    for (;;) {
        auto page = library.list_jobs_page(after, kJobCountPage);
        if (!page) return std::unexpected(std::move(page.error()));
        for (const auto& job : *page) {
            if (!records::is_final_stage(job.stage)) ++count;
        }
        if (page->size() < kJobCountPage) return count;
        after = page->back().job_id;
    }
}

Result<PlannedModuleUpdate> ModuleOperationService::register_module_plan(UpdatePlan plan) {
    auto space = shared_->config.manager->estimate_plan_space(plan);
    if (!space) return std::unexpected(std::move(space.error()));
    auto token = base::new_uuid_v4();
    if (!token) return std::unexpected(model::AppError::from_io_error(token.error()));
    PlannedModuleUpdate answer;
    answer.token = *token;
    answer.plan = ModulePlanSummary{
        plan.base_revision, plan.previous, plan.next, plan.download_bytes,
        records::PlanSpace{space->download_bytes, space->install_bytes, space->required_bytes}};
    OperationLibrary& library = *shared_->config.library;
    auto jobs = shared_->plans.insert(std::move(*token), std::move(plan),
                                      [&library] { return count_active_jobs(library); });
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    answer.active_jobs = *jobs;
    return answer;
}

Result<PlannedModuleUpdate> ModuleOperationService::plan_module_set_update(
    const records::UpdateRequest& request, bool rollback) {
    auto& manager = *shared_->config.manager;
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const modules::UpdateRequest wanted{request.module_id, request.version,
                                        request.allow_prerelease};
    Result<UpdatePlan> plan = std::unexpected(model::AppError::internal_error());
    if (rollback) {
        plan = modules::resolve_rollback_plan(wanted, *snapshot, manager.capabilities());
    } else {
        auto catalog = modules::load_verified_catalog(manager);
        if (!catalog) return std::unexpected(std::move(catalog.error()));
        plan = modules::resolve_update_plan(wanted, *snapshot, *catalog, manager.capabilities());
    }
    if (!plan) return std::unexpected(std::move(plan.error()));
    return register_module_plan(std::move(*plan));
}

Result<PlannedModuleUpdate> ModuleOperationService::plan_module_version(
    std::string_view module_id, const contracts::Version& version) {
    auto& manager = *shared_->config.manager;
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (snapshot->active.contains(std::string(module_id))) {
        return plan_module_set_update(
            records::UpdateRequest{std::string(module_id), version, false}, false);
    }
    // Stored but not active: the chosen release is fetched and stored; the set stays as it is.
    bool stored = false;
    for (const auto& v : snapshot->versions) {
        if (v.module_ref.id != module_id) continue;
        stored = true;
        if (!(v.module_ref.version < version)) {
            return model::fail(model::code::module_plan_stale, "Установленная версия изменилась");
        }
    }
    if (!stored) {
        return model::fail(model::code::module_plan_stale, "Установленная версия изменилась");
    }
    auto catalog = modules::load_verified_catalog(manager);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    const contracts::CatalogEntry* release = nullptr;
    for (const auto& entry : catalog->entries) {
        if (entry.module_ref.id == module_id && entry.module_ref.version == version &&
            entry.manifest.version.pre.empty() &&
            entry.manifest.check_compatibility(manager.capabilities())) {
            release = &entry;
            break;
        }
    }
    if (release == nullptr) {
        return model::fail(model::code::module_version_unavailable,
                           "Нет совместимой выбранной версии модуля");
    }
    UpdatePlan plan;
    plan.base_revision = snapshot->revision;
    plan.catalog_revision = catalog->revision;
    plan.previous = snapshot->active;
    plan.next = snapshot->active;
    plan.downloads = {*release};
    for (const auto& [id, ref] : snapshot->active)
        plan.reused.push_back(ref);
    plan.download_bytes = release->archive_bytes;
    return register_module_plan(std::move(plan));
}

Result<PlannedModuleUpdate> ModuleOperationService::plan_module_disable(std::string_view module_id,
                                                                        bool cascade) {
    auto plan = shared_->config.manager->plan_module_disable(module_id, cascade);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return register_module_plan(std::move(*plan));
}

void ModuleOperationService::discard_module_plan(std::string_view token) {
    shared_->plans.discard(token);
}

std::size_t ModuleOperationService::open_plan_count() {
    return shared_->plans.size();
}

}  // namespace wordmere::module_host
