/*
 * Entry points for the update commands, each taking a runtime pointer that may be null. Without a
 * runtime, confirming health succeeds, the status call gives the unconfigured build info, and the
 * other commands fail with updater_unconfigured(). With one, planning ends in its own error code,
 * while preparing and installing first take the permit and check that no module operation runs.
 */
#include "wordmere/update/commands.hpp"

#include "wordmere/model/codes/update.hpp"
#include "wordmere/update/boot_check.hpp"
#include "wordmere/update/candidate.hpp"

namespace wordmere::update {

namespace code = model::code;

model::AppError updater_unconfigured() {
    return model::AppError::make(code::core_updater_unconfigured,
                                 "В этой сборке не настроены ключи доверия обновлений Core");
}

Result<void> confirm_core_health(const CoreUpdateRuntime* runtime) {
    if (runtime == nullptr) return {};
    return mark_core_healthy(runtime->recovery_folder);
}

CoreBuildInfo core_update_status(const CoreUpdateRuntime* runtime) {
    return runtime == nullptr ? core_build_info_unconfigured() : core_build_info(*runtime);
}

Result<void> plan_core_update(const CoreUpdateRuntime* runtime) {
    if (runtime == nullptr) return std::unexpected(updater_unconfigured());
    return model::fail(code::core_update_online, "Основа обновляется через канал Zuno");
}

Result<void> prepare_core_update(const CoreUpdateRuntime* runtime) {
    if (runtime == nullptr) return std::unexpected(updater_unconfigured());
    // The permit is acquired before the idle check and its object lives until the return, so the
    // check runs while it is held. install_core_update keeps the same order.
    const auto permit = runtime->permit->acquire();
    if (auto idle = ensure_no_module_operation(*runtime); !idle) return idle;
    return model::fail(code::core_plan_stale, "План Core больше недоступен");
}

Result<void> install_core_update(const CoreUpdateRuntime* runtime) {
    if (runtime == nullptr) return std::unexpected(updater_unconfigured());
    const auto permit = runtime->permit->acquire();
    if (auto idle = ensure_no_module_operation(*runtime); !idle) return idle;
    return model::fail(code::core_receipt_missing, "Подготовленное обновление Core недоступно");
}

Result<void> cancel_core_update(const CoreUpdateRuntime* runtime) {
    if (runtime == nullptr) return std::unexpected(updater_unconfigured());
    const auto permit = runtime->permit->acquire();
    return {};
}

}  // namespace wordmere::update
