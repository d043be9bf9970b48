#pragma once

// The answers of the module operation commands that are module host records, each written by its
// own declaration. They stand in a unit of their own because writing these records (as text and
// as a JSON value) is the larger part of what compiling the command bodies costs.

#include "wordmere/module_host/module_list.hpp"
#include "wordmere/module_host/module_operations.hpp"
#include "wordmere/module_host/module_plans.hpp"
#include "wordmere/records/envelope.hpp"

namespace wordmere::commands::detail {

records::ForeignAnswer record_answer_of(module_host::ModuleListPage page);
records::ForeignAnswer record_answer_of(module_host::PlannedModuleUpdate plan);
records::ForeignAnswer record_answer_of(module_host::ModuleOperationStatus status);

}  // namespace wordmere::commands::detail
