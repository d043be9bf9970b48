#pragma once

// The registry's module operations, the active module set and its history. Activation is one
// transaction: it refuses a plan made against another set, advances the revision, stores the new
// set, remembers each replaced module's reference, adds the history row and marks the operation
// committed, all or nothing. Callers hold the registry mutex.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/modules/registry_db.hpp"

namespace wordmere::modules {

struct StoredOperation {
    std::string id;
    contracts::ModuleOperationState state = contracts::ModuleOperationState::planned;
    std::optional<AppError> error;
    std::uint64_t completed_bytes = 0;
    std::uint64_t total_bytes = 0;
    // The active set's revision when the row was read.
    std::uint64_t revision = 0;
};

struct ActiveSetSnapshot {
    // Every stored version that is not quarantined, in ascending ref key.
    std::vector<contracts::CatalogEntry> versions;
    std::uint64_t revision = 0;
    contracts::ModuleSet active;
};

struct ActivationReceipt {
    std::string operation_id;
    std::uint64_t revision = 0;
};

// State planned, no error, 0 of the plan's download_bytes.
Result<void> insert_module_operation(DatabaseConnection& conn, std::string_view id,
                                     const contracts::UpdatePlan& plan);
// Writes the state and the error (none clears it); an unknown id changes nothing.
Result<void> update_module_operation_state(DatabaseConnection& conn, std::string_view id,
                                           contracts::ModuleOperationState state,
                                           const std::optional<AppError>& error);
// Exactly one row must change: "module_progress_invalid" for an unknown id or a count above
// the operation's total.
Result<void> update_operation_progress(DatabaseConnection& conn, std::string_view id,
                                       std::uint64_t completed_bytes);
Result<StoredOperation> select_module_operation(DatabaseConnection& conn, std::string_view id);
// Operations in no final state, in insertion order.
Result<std::vector<contracts::PendingOperation>> list_unfinished_operations(
    DatabaseConnection& conn);

Result<ActiveSetSnapshot> select_active_set(DatabaseConnection& conn);
Result<std::optional<contracts::ModuleRef>> select_active_module_ref(DatabaseConnection& conn,
                                                                     std::string_view module_id);
Result<ActivationReceipt> commit_activation(DatabaseConnection& conn, std::string_view id,
                                            const contracts::UpdatePlan& plan);
Result<contracts::ModuleSet> read_history_active_set(DatabaseConnection& conn,
                                                     std::uint64_t revision);

}  // namespace wordmere::modules
