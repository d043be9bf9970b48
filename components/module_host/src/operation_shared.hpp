#pragma once

// The state a module operation service shares with its runners: what it was built from, the
// tracked operations under their lock, and the open plans (with a lock of their own).

#include <map>
#include <mutex>
#include <string>

#include "wordmere/module_host/module_operations.hpp"

namespace wordmere::module_host {

struct ModuleOperationService::Shared {
    explicit Shared(ModuleOperationConfig c) : config(std::move(c)), plans(config.clock) {}

    ModuleOperationConfig config;
    std::mutex operations_lock;
    std::map<std::string, TrackedModuleOperation, std::less<>> operations;
    OpenPlans plans;
};

}  // namespace wordmere::module_host
