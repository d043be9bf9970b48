#pragma once

// Module plans: a plan source turned into an update plan by the module manager's resolver, held
// under a random token in a small table of open plans until an operation takes it, the page
// discards it, or it expires; and the count of the library's unfinished work that a plan shows
// and an operation may wait for. Plans are never written anywhere and do not survive the
// process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/module_host/operation_library.hpp"
#include "wordmere/records/module_ops.hpp"

namespace wordmere::module_host {

inline constexpr std::size_t kMaxOpenPlans = 16;
// A plan may be started while it is younger than this, in whole seconds.
inline constexpr std::chrono::seconds kPlanLifetime{600};
inline constexpr std::uint32_t kJobCountPage = 100;

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// What the page reviews before it starts a plan.
struct ModulePlanSummary {
    std::uint64_t base_revision = 0;
    contracts::ModuleSet previous;
    contracts::ModuleSet next;
    std::uint64_t download_bytes = 0;
    records::PlanSpace space;

    friend auto describe(json::of<ModulePlanSummary>) {
        using S = ModulePlanSummary;
        return json::record(
            "ModulePlanSummary", json::required("base_revision", &S::base_revision),
            json::required("previous", &S::previous).with<contracts::ModuleSetCodec>(),
            json::required("next", &S::next).with<contracts::ModuleSetCodec>(),
            json::required("download_bytes", &S::download_bytes),
            json::required("space", &S::space));
    }
};

struct PlannedModuleUpdate {
    std::string token;
    ModulePlanSummary plan;
    std::uint64_t active_jobs = 0;

    friend auto describe(json::of<PlannedModuleUpdate>) {
        using P = PlannedModuleUpdate;
        return json::record("PlannedModuleUpdate", json::required("token", &P::token),
                            json::required("plan", &P::plan),
                            json::required("active_jobs", &P::active_jobs));
    }
};

// The table of open plans, under its own lock.
class OpenPlans {
  public:
    explicit OpenPlans(SteadyClock clock);

    // Under the lock, from the purge of expired plans to the insertion: at most 16 open plans
    // ("module_plan_limit"), then `count_jobs` (its failure stores nothing), then the plan under
    // `token` with the current instant.
    model::Result<std::uint64_t> insert(
        std::string token, contracts::UpdatePlan plan,
        const std::function<model::Result<std::uint64_t>()>& count_jobs);
    // Takes the plan out; none when there is none or it has expired (it is removed all the
    // same).
    std::optional<contracts::UpdatePlan> take(std::string_view token);
    // Removes the plan when there is one.
    void discard(std::string_view token);
    std::size_t size();

  private:
    struct Open {
        contracts::UpdatePlan plan;
        std::chrono::steady_clock::time_point registered;
    };
    bool expired(const Open& open, std::chrono::steady_clock::time_point now) const;

    SteadyClock clock_;
    std::mutex lock_;
    std::map<std::string, Open, std::less<>> plans_;
};

// Running core jobs outside the queue plus stored jobs in no final stage, read in pages of 100.
model::Result<std::uint64_t> count_active_jobs(OperationLibrary& library);

}  // namespace wordmere::module_host
