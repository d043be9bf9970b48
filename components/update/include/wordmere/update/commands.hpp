#pragma once

// The bodies of the core update commands that need no feed: the health confirmation, the status,
// and the commands of the route from local files, which this core refuses (it updates through its
// online channel only). Each takes the runtime, or null when this build has none; the interface
// version is checked before they run.

#include "wordmere/model/error.hpp"
#include "wordmere/update/runtime.hpp"

namespace wordmere::update {

// "booting" becomes "healthy"; without a runtime nothing happens.
Result<void> confirm_core_health(const CoreUpdateRuntime* runtime);
CoreBuildInfo core_update_status(const CoreUpdateRuntime* runtime);
// Always a failure: "core_update_online" with a runtime.
Result<void> plan_core_update(const CoreUpdateRuntime* runtime);
// Waits for the operation permit; then "module_operation_active" or "core_plan_stale".
Result<void> prepare_core_update(const CoreUpdateRuntime* runtime);
// Waits for the operation permit; then "module_operation_active" or "core_receipt_missing".
Result<void> install_core_update(const CoreUpdateRuntime* runtime);
// Waits for the operation permit and gives it back: there is never anything to cancel.
Result<void> cancel_core_update(const CoreUpdateRuntime* runtime);

// "core_updater_unconfigured" for a build without a runtime.
model::AppError updater_unconfigured();

}  // namespace wordmere::update
