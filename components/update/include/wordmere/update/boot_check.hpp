#pragma once

// The start-up check of a recorded update and the page's health confirmation, the two operations
// that move `active.json` on. The check runs early at every start, before the profile is locked:
// the new build that passes its checks moves the record to "booting"; the outgoing build moves it
// to "interrupted_or_rolled_back". Only a new build whose capability record or module set differs
// from the plan stops the start-up; any other mismatch (a third build, a descriptor that no longer
// verifies) closes the record the same way the outgoing build does and is reported as a notice,
// so that one stale record cannot keep every later start from running. The new build that moves
// to "booting" also tells the module manager which versions the outgoing Core needs, so that
// none of them is removed while the update can still be rolled back.

#include <filesystem>
#include <optional>
#include <string_view>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::modules {
class ModuleManager;
}

namespace wordmere::update {

using model::Result;

struct BootCheckOutcome {
    // Set when the record was closed because it did not fit this build: start-up tells the user
    // and goes on.
    std::optional<model::AppError> notice;
};

// A failure stops the start-up; the record then keeps its state.
Result<BootCheckOutcome> check_core_boot(const std::filesystem::path& recovery_dir,
                                         modules::ModuleManager& manager,
                                         const contracts::CoreCapabilities& capabilities,
                                         std::string_view build_id);

// "booting" becomes "healthy"; every other state, and no file, is left alone.
Result<void> mark_core_healthy(const std::filesystem::path& recovery_dir);

// Closes a record that is still in progress as "interrupted_or_rolled_back", for the user who
// chooses to start past a failed health check; a closed record or no file is left alone.
Result<void> clear_core_update_state(const std::filesystem::path& recovery_dir);

}  // namespace wordmere::update
