#pragma once

// The checks that decide whether a core update may go ahead: may this candidate replace the
// running core with the active modules, is a module operation running, how many library jobs
// are unfinished. None changes anything, so a refusal leaves everything as it was.

#include <cstdint>

#include "wordmere/model/error.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/update/descriptor.hpp"
#include "wordmere/update/runtime.hpp"

namespace wordmere::update {

// In this order: `validate`, a strictly newer version for the same target, the updater's
// metadata present, the profile schema inside `schemas`, every active module stored (the first
// missing one stops at once) and compatible (the incompatible ones listed by id, joined by ", ").
Result<void> check_core_candidate(const CoreReleaseDescriptor& candidate,
                                  const CoreUpdateRuntime& runtime,
                                  const modules::ActiveSetSnapshot& active);

// "module_operation_active" while a module operation runs; a link that no longer resolves
// passes.
Result<void> ensure_no_module_operation(const CoreUpdateRuntime& runtime);

// The running jobs outside the queue plus every stored job before `ready`, read in pages of 100;
// "core_profile_closed" once the library service is gone.
Result<std::uint64_t> count_unfinished_jobs(const CoreUpdateRuntime& runtime);

}  // namespace wordmere::update
