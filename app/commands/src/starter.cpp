/*
 * Installs the modules found in an optional starter folder: a planner turns the folder into an
 * update plan, or into none, and an applier carries that plan out under a fresh operation id.
 * Installs run one at a time under the installer's lock, and `close()` cancels a token that
 * refuses later installs and is also handed to the applier. `make_starter_installer` ties both
 * steps to the module manager and wraps the applier so that it runs under the manager's operation
 * permit, which the planner does without.
 */
#include "wordmere/commands/starter.hpp"

#include <system_error>

#include "wordmere/base/random.hpp"
#include "wordmere/sources/starter_modules.hpp"

namespace wordmere::commands {

StarterInstaller::StarterInstaller(std::optional<std::filesystem::path> starter_folder,
                                   Planner planner, Applier applier)
    : folder_(std::move(starter_folder)),
      planner_(std::move(planner)),
      applier_(std::move(applier)) {}

model::Result<void> StarterInstaller::install() {
    if (!folder_) return {};
    std::error_code ec;
    // With `ec` given, a folder that is missing or cannot be examined counts as no directory
    // instead of throwing, and the install ends as a success with nothing done.
    if (!std::filesystem::is_directory(*folder_, ec)) return {};
    if (auto closed = closing_.check(); !closed) return closed;
    std::lock_guard operation(operation_lock_);
    // Checked again because `close()` may have come while this call waited for another install to
    // release the lock. The check before the lock spares a closed installer that wait.
    if (auto closed = closing_.check(); !closed) return closed;
    // Either step ending by an exception is a failed background task, as for a command's body.
    model::Result<std::optional<contracts::UpdatePlan>> plan =
        std::unexpected(model::AppError::internal_error());
    try {
        plan = planner_(*folder_);
    } catch (...) {
        return std::unexpected(model::AppError::internal_error());
    }
    if (!plan) return std::unexpected(std::move(plan.error()));
    // No plan means there is nothing to install, which is a success.
    if (!*plan) return {};
    auto operation_id = base::new_uuid_v4();
    if (!operation_id) return std::unexpected(model::AppError::from_io_error(operation_id.error()));
    try {
        return applier_(*operation_id, **plan, closing_);
    } catch (...) {
        return std::unexpected(model::AppError::internal_error());
    }
}

void StarterInstaller::close() {
    // Does not take `operation_lock_`, so closing never waits for an install in progress.
    closing_.cancel();
}

StarterInstaller::Planner starter_planner(std::shared_ptr<modules::ModuleManager> manager) {
    return [manager = std::move(manager)](const std::filesystem::path& folder) {
        return sources::plan_starter_modules(folder, *manager);
    };
}

StarterInstaller::Applier under_operation_permit(std::shared_ptr<modules::ModuleManager> manager,
                                                 StarterInstaller::Applier apply) {
    return [manager = std::move(manager), apply = std::move(apply)](
               const std::string& operation_id, const contracts::UpdatePlan& plan,
               const model::CancelToken& cancel) -> model::Result<void> {
        // Held in a local until `apply` has returned, so the permit covers the whole application
        // of the plan.
        const auto permit = manager->lock_module_operations();
        return apply(operation_id, plan, cancel);
    };
}

std::shared_ptr<StarterInstaller> make_starter_installer(
    std::optional<std::filesystem::path> starter_folder,
    std::shared_ptr<modules::ModuleManager> manager, std::shared_ptr<modules::ModuleProber> prober,
    modules::InstallOptions options) {
    auto apply = [manager, prober = std::move(prober), options = std::move(options)](
                     const std::string& operation_id, const contracts::UpdatePlan& plan,
                     const model::CancelToken& cancel) -> model::Result<void> {
        auto receipt =
            modules::apply_module_plan(*manager, plan, *prober, cancel, operation_id, options);
        // Callers learn only success or the error; the receipt itself is dropped.
        if (!receipt) return std::unexpected(std::move(receipt.error()));
        return {};
    };
    // `manager` was copied into `apply`, not moved, because both calls here still need it.
    return std::make_shared<StarterInstaller>(std::move(starter_folder), starter_planner(manager),
                                              under_operation_permit(manager, std::move(apply)));
}

}  // namespace wordmere::commands
