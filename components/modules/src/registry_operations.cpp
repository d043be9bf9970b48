/*
 * Persists module operations and the active module set, and switches that set in one transaction.
 * An operation is inserted as planned, its state and byte count are then updated by id, and
 * commit_activation marks it committed when its plan becomes the active set. The singleton row of
 * module_state holds the current set and its revision, while module_history keeps the set of each
 * committed revision for rollback. A plan can be committed only while the revision and set it was
 * computed from are still current. Sets, plans, states and errors are stored as JSON text, so
 * reading them can fail on parsing as well as on the database.
 */
#include "wordmere/modules/registry_operations.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleOperationState;
using contracts::ModuleSet;
using contracts::UpdatePlan;
using storage::db_fail;

namespace {

// Used for the active, previous and historical sets alike, so text written by set_json is read
// back through one parser.
Result<ModuleSet> read_set(std::string_view text) {
    return contracts::read_registry_json_column<ModuleSet>(text, &contracts::module_set_from_json);
}

std::string set_json(const ModuleSet& set) {
    std::string out;
    contracts::module_set_to_json(set, out);
    return out;
}

// Gives the JSON form of the state, quotation marks included. Raw SQL that compares the state
// column has to use the same quoted form, as list_unfinished_operations does.
std::string state_json(ModuleOperationState state) {
    std::string out;
    contracts::module_operation_state_to_json(state, out);
    return out;
}

// Raw columns of module_state, copied out so that JSON is parsed after the row callback has
// finished and parse errors keep their own type.
struct StateRow {
    std::uint64_t revision = 0;
    std::string active_json;
    // Filled only by commit_activation; select_active_set leaves it empty because its query does
    // not fetch the column.
    std::string previous_per_module_json;
};

}  // namespace

// Records the full plan next to its download size. The size becomes total_bytes, the upper bound
// that update_operation_progress later enforces.
Result<void> insert_module_operation(DatabaseConnection& conn, std::string_view id,
                                     const UpdatePlan& plan) {
    std::string plan_json;
    plan.to_json(plan_json);
    // The plan counts in unsigned 64-bit numbers, so the total is converted with a range check
    // before anything is inserted.
    auto total = registry_integer(plan.download_bytes);
    if (!total) return std::unexpected(std::move(total.error()));
    return registry_done(conn.execute(
        "INSERT INTO module_operations(id,plan_json,state,total_bytes) "
        "VALUES(?1,?2,?3,?4)",
        std::string(id), plan_json, state_json(ModuleOperationState::planned), *total));
}

// State and error are written together: passing no error clears an earlier one, so a caller that
// wants to keep it must pass it again. The state change is not checked against the previous state.
Result<void> update_module_operation_state(DatabaseConnection& conn, std::string_view id,
                                           ModuleOperationState state,
                                           const std::optional<AppError>& error) {
    std::optional<std::string> error_json;
    if (error) {
        // The optional needs an empty string first, because the serializer writes into an existing
        // one. Left unset, it is bound as an absent value.
        error_json.emplace();
        contracts::app_error_to_registry_json(*error, *error_json);
    }
    return registry_done(
        conn.execute("UPDATE module_operations SET state=?2,error_json=?3 WHERE id=?1",
                     std::string(id), state_json(state), error_json));
}

Result<void> update_operation_progress(DatabaseConnection& conn, std::string_view id,
                                       std::uint64_t completed_bytes) {
    auto count = registry_integer(completed_bytes);
    if (!count) return std::unexpected(std::move(count.error()));
    auto changed = conn.execute(
        "UPDATE module_operations SET completed_bytes=?2 WHERE id=?1 AND total_bytes>=?2",
        std::string(id), *count);
    if (!changed) return std::unexpected(registry_db_error(changed.error()));
    // Zero rows means either an unknown id or a count above the total; both give the same error.
    if (*changed != 1) {
        return model::fail(code::module_progress_invalid, "Некорректный счётчик загрузки");
    }
    return {};
}

// Combines the operation's own row with the revision of the current active set. A missing id is an
// error here, unlike the lookups that return an empty optional.
Result<StoredOperation> select_module_operation(DatabaseConnection& conn, std::string_view id) {
    // Keeps state and error as raw JSON until the query is over, so that parse failures are
    // returned as application errors.
    struct RowData {
        std::string state;
        std::optional<std::string> error;
        std::uint64_t completed = 0;
        std::uint64_t total = 0;
    };
    auto stmt = conn.prepare(
        "SELECT state,error_json,completed_bytes,total_bytes FROM module_operations WHERE id=?");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    auto row = stmt->query_row(
        [](const Row& r) -> DbResult<RowData> {
            RowData d;
            auto state = read_text_column(r, 0);
            if (!state) return db_fail(std::move(state.error()));
            d.state = std::move(*state);
            auto error = read_optional_text_column(r, 1);
            if (!error) return db_fail(std::move(error.error()));
            d.error = std::move(*error);
            auto completed = read_u64_column(r, 2);
            if (!completed) return db_fail(std::move(completed.error()));
            d.completed = *completed;
            auto total = read_u64_column(r, 3);
            if (!total) return db_fail(std::move(total.error()));
            d.total = *total;
            return d;
        },
        std::string(id));
    if (!row) {
        if (row.error().is_no_rows()) {
            return model::fail(code::module_operation_missing, "Операция модулей не найдена");
        }
        return std::unexpected(registry_db_error(row.error()));
    }
    auto state = contracts::read_registry_json_column<ModuleOperationState>(
        row->state, &contracts::module_operation_state_from_json);
    if (!state) return std::unexpected(std::move(state.error()));
    // Loads the whole snapshot although just the revision is used, so a stored version that cannot
    // be parsed makes this call fail too.
    auto active = select_active_set(conn);
    if (!active) return std::unexpected(std::move(active.error()));
    StoredOperation out;
    out.id = std::string(id);
    out.state = *state;
    // A null error_json leaves out.error unset, which means that no error was recorded with the
    // last state.
    if (row->error) {
        auto error = contracts::read_registry_json_column<AppError>(
            *row->error, &contracts::app_error_from_registry_json);
        if (!error) return std::unexpected(std::move(error.error()));
        out.error = std::move(*error);
    }
    out.completed_bytes = row->completed;
    out.total_bytes = row->total;
    // This is the revision of the active set at the time of the call, not the one the operation
    // started from or produced.
    out.revision = active->revision;
    return out;
}

// Finds operations whose state is not one of the four listed as final, oldest row first. A
// committed operation is still included, since committed is not in that list.
Result<std::vector<contracts::PendingOperation>> list_unfinished_operations(
    DatabaseConnection& conn) {
    auto stmt = conn.prepare(
        "SELECT id,plan_json,state FROM module_operations WHERE state NOT IN "
        "('\"ready\"','\"failed\"','\"cancelled\"','\"rolled_back\"') ORDER BY rowid");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    std::vector<contracts::PendingOperation> out;
    // Holds a plan or state parse error, which the callback cannot return in its own type. The
    // no_rows failure returned beside it merely ends the walk.
    std::optional<AppError> bad;
    auto walked = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto id = read_text_column(row, 0);
        if (!id) return db_fail(std::move(id.error()));
        auto plan_text = read_text_column(row, 1);
        if (!plan_text) return db_fail(std::move(plan_text.error()));
        auto state_text = read_text_column(row, 2);
        if (!state_text) return db_fail(std::move(state_text.error()));
        auto plan =
            contracts::read_registry_json_column<UpdatePlan>(*plan_text, &UpdatePlan::from_json);
        if (!plan) {
            bad = std::move(plan.error());
            return db_fail(DatabaseFailure::of(storage::DatabaseFailureKind::no_rows));
        }
        auto state = contracts::read_registry_json_column<ModuleOperationState>(
            *state_text, &contracts::module_operation_state_from_json);
        if (!state) {
            bad = std::move(state.error());
            return db_fail(DatabaseFailure::of(storage::DatabaseFailureKind::no_rows));
        }
        out.push_back({std::move(*id), std::move(*plan), *state});
        return {};
    });
    // Comes before the check of `walked`, which in this case holds just the stop signal.
    if (bad) return std::unexpected(std::move(*bad));
    if (!walked) return std::unexpected(registry_db_error(walked.error()));
    return out;
}

// Builds the snapshot that the resolver plans from: the active set, its revision and the usable
// stored versions. The parts come from two queries, and this function opens no transaction of its
// own.
Result<ActiveSetSnapshot> select_active_set(DatabaseConnection& conn) {
    auto stmt = conn.prepare("SELECT revision,active_json FROM module_state WHERE singleton=1");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    auto state = stmt->query_row([](const Row& r) -> DbResult<StateRow> {
        auto revision = read_u64_column(r, 0);
        if (!revision) return db_fail(std::move(revision.error()));
        auto active = read_text_column(r, 1);
        if (!active) return db_fail(std::move(active.error()));
        return StateRow{*revision, std::move(*active), {}};
    });
    if (!state) return std::unexpected(registry_db_error(state.error()));

    auto versions = conn.prepare(
        "SELECT entry_json FROM module_versions WHERE status!='quarantined' ORDER BY ref_key");
    if (!versions) return std::unexpected(registry_db_error(versions.error()));
    ActiveSetSnapshot out;
    std::optional<AppError> bad;
    auto walked = versions->for_each_row([&](const Row& row) -> DbResult<void> {
        auto text = read_text_column(row, 0);
        if (!text) return db_fail(std::move(text.error()));
        auto entry = contracts::read_registry_json_column<CatalogEntry>(
            *text, &CatalogEntry::from_registry_json);
        if (!entry) {
            bad = std::move(entry.error());
            return db_fail(DatabaseFailure::of(storage::DatabaseFailureKind::no_rows));
        }
        out.versions.push_back(std::move(*entry));
        return {};
    });
    if (bad) return std::unexpected(std::move(*bad));
    if (!walked) return std::unexpected(registry_db_error(walked.error()));
    auto active = read_set(state->active_json);
    if (!active) return std::unexpected(std::move(active.error()));
    out.revision = state->revision;
    out.active = std::move(*active);
    return out;
}

// Reads the active set alone, without loading versions, so it works even when some stored entry
// cannot be parsed. A module that is not active gives an empty optional.
Result<std::optional<contracts::ModuleRef>> select_active_module_ref(DatabaseConnection& conn,
                                                                     std::string_view module_id) {
    auto stmt = conn.prepare("SELECT active_json FROM module_state WHERE singleton=1");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    auto text = stmt->query_row([](const Row& r) { return read_text_column(r, 0); });
    if (!text) return std::unexpected(registry_db_error(text.error()));
    auto set = read_set(*text);
    if (!set) return std::unexpected(std::move(set.error()));
    auto it = set->find(std::string(module_id));
    if (it == set->end()) return std::optional<contracts::ModuleRef>();
    return std::optional<contracts::ModuleRef>(std::move(it->second));
}

// Makes plan.next the active set. The checks and writes share one transaction, and the operation
// row is marked committed in it, so the set and the operation's state change together.
Result<ActivationReceipt> commit_activation(DatabaseConnection& conn, std::string_view id,
                                            const UpdatePlan& plan) {
    ActivationReceipt receipt;
    auto done = in_registry_transaction(conn, [&]() -> Result<void> {
        auto stmt = conn.prepare(
            "SELECT revision,active_json,previous_per_module_json FROM module_state "
            "WHERE singleton=1");
        if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
        auto state = stmt->query_row([](const Row& r) -> DbResult<StateRow> {
            auto revision = read_u64_column(r, 0);
            if (!revision) return db_fail(std::move(revision.error()));
            auto active = read_text_column(r, 1);
            if (!active) return db_fail(std::move(active.error()));
            auto per_module = read_text_column(r, 2);
            if (!per_module) return db_fail(std::move(per_module.error()));
            return StateRow{*revision, std::move(*active), std::move(*per_module)};
        });
        if (!state) return std::unexpected(registry_db_error(state.error()));
        // The row has been copied into `state`, so the read statement is closed before the same
        // table is written.
        stmt->finalize();
        auto active = read_set(state->active_json);
        if (!active) return std::unexpected(std::move(active.error()));
        // Both parts must match what the plan was computed from. For a plan based on revision 7, a
        // commit that has since moved the registry to 8 makes it stale, and a new plan is needed.
        if (state->revision != plan.base_revision || *active != plan.previous) {
            return model::fail(code::module_plan_stale, "Активный набор изменился");
        }
        // Tested before one is added, so the new revision never exceeds kMaxRegistryInteger.
        if (state->revision >= kMaxRegistryInteger) {
            return model::fail(code::module_revision_overflow, "Переполнен номер набора модулей");
        }
        auto per_module = read_set(state->previous_per_module_json);
        if (!per_module) return std::unexpected(std::move(per_module.error()));
        // Remembers the last different ref of each module that changes or disappears. With a at
        // 1.0 and b at 1.0 active and a moving to 2.0, a's entry becomes 1.0 while b's older entry
        // stays as it was. Newly added modules get no entry, as they had no earlier ref.
        for (const auto& [module_id, ref] : *active) {
            auto kept = plan.next.find(module_id);
            if (kept != plan.next.end() && kept->second == ref) continue;
            (*per_module)[module_id] = ref;
        }
        const auto revision = static_cast<std::int64_t>(state->revision + 1);
        const std::string next_json = set_json(plan.next);
        auto updated = conn.execute(
            "UPDATE module_state SET revision=?1,inventory_revision=inventory_revision+1,"
            "previous_json=active_json,active_json=?2,previous_per_module_json=?3 "
            "WHERE singleton=1",
            revision, next_json, set_json(*per_module));
        if (!updated) return std::unexpected(registry_db_error(updated.error()));
        // Uses the same next_json string as the update, so the history row for this revision holds
        // exactly the text that became active.
        auto history = conn.execute(
            "INSERT INTO module_history(revision,active_json) VALUES(?1,?2)", revision, next_json);
        if (!history) return std::unexpected(registry_db_error(history.error()));
        auto marked = conn.execute("UPDATE module_operations SET state=?2 WHERE id=?1",
                                   std::string(id), state_json(ModuleOperationState::committed));
        if (!marked) return std::unexpected(registry_db_error(marked.error()));
        receipt.operation_id = std::string(id);
        // The receipt lives outside the lambda but is returned only after the transaction has
        // reported success, so a failed commit never hands out a new revision.
        receipt.revision = state->revision + 1;
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return receipt;
}

// Fetches the set that became active at a given revision, as written by commit_activation.
Result<ModuleSet> read_history_active_set(DatabaseConnection& conn, std::uint64_t revision) {
    auto key = registry_integer(revision);
    if (!key) return std::unexpected(std::move(key.error()));
    auto stmt = conn.prepare("SELECT active_json FROM module_history WHERE revision=?");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    auto text = stmt->query_row([](const Row& r) { return read_text_column(r, 0); }, *key);
    if (!text) {
        // A revision without a history row is reported as an unavailable rollback, which keeps it
        // apart from a real database failure.
        if (text.error().is_no_rows()) {
            return model::fail(code::module_rollback_unavailable, "Набор для отката не сохранён");
        }
        return std::unexpected(registry_db_error(text.error()));
    }
    return read_set(*text);
}

}  // namespace wordmere::modules
