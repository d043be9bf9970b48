/*
 * Checks the life of a module operation in the registry, from its insertion as planned through
 * progress and state changes to the activation that commits it. commit_activation compares a plan
 * with the stored revision and active set, and on success moves the registry to the next revision.
 * The tests then read the result back through the history, the active set and the raw state row.
 * Plans are built by hand, so base revision and previous set can be made right or stale at will.
 */
#include "wordmere/modules/registry_operations.hpp"

#include <gtest/gtest.h>

#include "modules_test_support.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using contracts::ModuleOperationState;
using contracts::ModuleSet;
using contracts::UpdatePlan;
using storage::testing::TempFolder;
using testing::entry;

class Operations : public ::testing::Test {
  protected:
    TempFolder dir;
    DatabaseConnection conn = open_registry(dir / "registry.sqlite").value();

    // Reads the stored JSON text itself, so the tests also pin how the columns are written. The
    // bar joins the previous set and the per-module memory into one string for a single
    // comparison.
    std::string state_text() {
        auto stmt = conn.prepare(
                            "SELECT previous_json||'|'||previous_per_module_json FROM "
                            "module_state")
                        .value();
        return stmt.query_row([](const Row& r) { return read_text_column(r, 0); }).value();
    }
};

// Sets just the fields these tests depend on; the rest of the plan keeps its defaults. The base
// revision and the previous set must both match the registry for an activation to pass.
UpdatePlan plan_from(std::uint64_t base, ModuleSet previous, ModuleSet next,
                     std::uint64_t bytes = 0) {
    UpdatePlan p;
    p.base_revision = base;
    p.previous = std::move(previous);
    p.next = std::move(next);
    p.download_bytes = bytes;
    return p;
}

TEST_F(Operations, ANewOperationIsPlannedWithItsTotal) {
    ASSERT_TRUE(insert_module_operation(conn, "op-1", plan_from(0, {}, {}, 500)));
    auto op = select_module_operation(conn, "op-1").value();
    EXPECT_EQ(op.state, ModuleOperationState::planned);
    EXPECT_FALSE(op.error);
    EXPECT_EQ(op.completed_bytes, 0u);
    EXPECT_EQ(op.total_bytes, 500u);
    EXPECT_EQ(op.revision, 0u);
    // A second insert under the same id is refused as a database error, whereas looking up an
    // unknown id has an error code of its own.
    EXPECT_EQ(insert_module_operation(conn, "op-1", UpdatePlan{}).error().code,
              code::module_database_error);
    EXPECT_EQ(select_module_operation(conn, "op-2").error().code, code::module_operation_missing);
}

TEST_F(Operations, ProgressStaysWithinTheTotal) {
    ASSERT_TRUE(insert_module_operation(conn, "op", plan_from(0, {}, {}, 10)));
    EXPECT_TRUE(update_operation_progress(conn, "op", 10));
    // The total is an inclusive bound: 10 of 10 passed above, 11 is refused, and the stored
    // progress stays at 10.
    EXPECT_EQ(update_operation_progress(conn, "op", 11).error().code,
              code::module_progress_invalid);
    EXPECT_EQ(select_module_operation(conn, "op").value().completed_bytes, 10u);
    // Progress may also go back, here from 10 to 3, so a caller must not rely on it only growing.
    EXPECT_TRUE(update_operation_progress(conn, "op", 3));
    // An unknown operation gives the same code as a count beyond the total; the code alone does
    // not tell the two apart.
    EXPECT_EQ(update_operation_progress(conn, "unknown", 0).error().code,
              code::module_progress_invalid);
}

TEST_F(Operations, StatesAndErrorsAreWrittenAndCleared) {
    ASSERT_TRUE(insert_module_operation(conn, "op", UpdatePlan{}));
    auto error = model::AppError::make(code::cancelled, model::message::cancelled);
    ASSERT_TRUE(update_module_operation_state(conn, "op", ModuleOperationState::cancelled, error));
    auto op = select_module_operation(conn, "op").value();
    EXPECT_EQ(op.state, ModuleOperationState::cancelled);
    EXPECT_EQ(op.error, error);
    // An empty error clears the one stored before instead of leaving it. The change from cancelled
    // to failed is accepted too, so this function does not guard the order of states.
    ASSERT_TRUE(
        update_module_operation_state(conn, "op", ModuleOperationState::failed, std::nullopt));
    EXPECT_FALSE(select_module_operation(conn, "op").value().error);
    // No row has this id, and the call still succeeds. A caller that needs the operation to exist
    // has to look it up.
    EXPECT_TRUE(update_module_operation_state(conn, "none", ModuleOperationState::ready, error));
}

TEST_F(Operations, UnfinishedOperationsAreListedInInsertionOrder) {
    // The ids are out of alphabetical order on purpose: the expected result c, b differs from the
    // sorted b, c.
    for (const char* id : {"c", "a", "b", "d"}) {
        ASSERT_TRUE(insert_module_operation(conn, id, UpdatePlan{}));
    }
    ASSERT_TRUE(update_module_operation_state(conn, "a", ModuleOperationState::ready, {}));
    // A committed operation still counts as unfinished, while ready and rolled_back ones leave the
    // list. Of the four, c stays because it is planned and b because it is committed.
    ASSERT_TRUE(update_module_operation_state(conn, "b", ModuleOperationState::committed, {}));
    ASSERT_TRUE(update_module_operation_state(conn, "d", ModuleOperationState::rolled_back, {}));
    auto pending = list_unfinished_operations(conn).value();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, "c");
    EXPECT_EQ(pending[0].state, ModuleOperationState::planned);
    EXPECT_EQ(pending[1].id, "b");
    EXPECT_EQ(pending[1].state, ModuleOperationState::committed);
}

TEST_F(Operations, TheFirstActivationOfANewRegistry) {
    auto a = entry("xq.fenowl.a", "1.0.0", 'a').module_ref;
    ASSERT_TRUE(insert_module_operation(conn, "op", UpdatePlan{}));
    auto receipt = commit_activation(conn, "op", plan_from(0, {}, {{a.id, a}})).value();
    EXPECT_EQ(receipt.operation_id, "op");
    EXPECT_EQ(receipt.revision, 1u);
    // An activation raises the inventory revision as well as the revision of the active set.
    EXPECT_EQ(select_inventory_revision(conn).value(), 1u);
    // Nothing was active before, so both the previous set and the per-module memory are empty
    // objects.
    EXPECT_EQ(state_text(), "{}|{}");
    EXPECT_EQ(read_history_active_set(conn, 1).value(), (ModuleSet{{a.id, a}}));
    // Revision 0 stands for the registry before any activation and reads as an empty set; revision
    // 2 does not exist yet and is an error.
    EXPECT_EQ(read_history_active_set(conn, 0).value(), ModuleSet{});
    EXPECT_EQ(read_history_active_set(conn, 2).error().code, code::module_rollback_unavailable);
    // The activation itself moved the operation from planned to committed; no separate state
    // update was made.
    EXPECT_EQ(select_module_operation(conn, "op").value().state, ModuleOperationState::committed);
    EXPECT_EQ(select_active_module_ref(conn, a.id).value(), a);
    EXPECT_FALSE(select_active_module_ref(conn, "xq.fenowl.none").value());
}

TEST_F(Operations, AStalePlanChangesNothing) {
    auto a = entry("xq.fenowl.a", "1.0.0", 'a').module_ref;
    auto b = entry("xq.fenowl.b", "1.0.0", 'b').module_ref;
    // No operation named "first" was inserted, and the activation succeeds all the same.
    ASSERT_TRUE(commit_activation(conn, "first", plan_from(0, {}, {{a.id, a}})));
    // This plan still names revision 0, but the activation before it moved the registry to 1.
    auto stale = commit_activation(conn, "second", plan_from(0, {}, {{b.id, b}}));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, code::module_plan_stale);
    // The right revision with another previous set is just as stale.
    EXPECT_EQ(commit_activation(conn, "third", plan_from(1, {}, {})).error().code,
              code::module_plan_stale);
    auto snapshot = select_active_set(conn).value();
    EXPECT_EQ(snapshot.revision, 1u);
    EXPECT_EQ(snapshot.active, (ModuleSet{{a.id, a}}));
    // The inventory revision stays at 1 too, so neither stale attempt left a trace there.
    EXPECT_EQ(select_inventory_revision(conn).value(), 1u);
}

TEST_F(Operations, ReplacedAndDroppedModulesAreRememberedPerModule) {
    auto a1 = entry("xq.fenowl.a", "1.0.0", 'a').module_ref;
    auto a2 = entry("xq.fenowl.a", "2.0.0", 'b').module_ref;
    auto b = entry("xq.fenowl.b", "1.0.0", 'c').module_ref;
    auto c = entry("xq.fenowl.c", "1.0.0", 'd').module_ref;
    ModuleSet first{{a1.id, a1}, {b.id, b}, {c.id, c}};
    ASSERT_TRUE(commit_activation(conn, "1", plan_from(0, {}, first)));
    ModuleSet second{{a2.id, a2}, {b.id, b}, {c.id, c}};
    // Replaces a1 by a2, so a1 becomes the remembered version of that module. The unchanged b and
    // c are not remembered.
    ASSERT_TRUE(commit_activation(conn, "2", plan_from(1, first, second)));
    ModuleSet third{{a2.id, a2}, {b.id, b}};
    // Drops c, which is now remembered as well. The entry for a1 survives this step although
    // module a did not change in it.
    ASSERT_TRUE(commit_activation(conn, "3", plan_from(2, second, third)));

    std::string expected_previous, expected_per_module;
    // The previous set is the one active just before the last activation, while the per-module
    // memory has gathered a1 from the second activation and c from the third.
    contracts::module_set_to_json(second, expected_previous);
    contracts::module_set_to_json(ModuleSet{{a1.id, a1}, {c.id, c}}, expected_per_module);
    EXPECT_EQ(state_text(), expected_previous + "|" + expected_per_module);
}

TEST_F(Operations, TheRevisionCannotOverflow) {
    // 2^63 - 1 is the largest integer SQLite stores. The plan below names that revision and the
    // empty active set, so it is not stale and only the step to the next revision can fail.
    ASSERT_TRUE(conn.execute_batch("UPDATE module_state SET revision=9223372036854775807"));
    auto r = commit_activation(conn, "op", plan_from(kMaxRegistryInteger, {}, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_revision_overflow);
}

TEST_F(Operations, AQuarantinedActiveVersionLeavesTheSnapshotEntries) {
    auto a = entry("xq.fenowl.a", "1.0.0", 'a');
    auto b = entry("xq.fenowl.b", "1.0.0", 'b');
    ASSERT_TRUE(record_module_version(conn, a, "author"));
    ASSERT_TRUE(record_module_version(conn, b, "author"));
    ASSERT_TRUE(
        commit_activation(conn, "op", plan_from(0, {}, {{a.manifest.module_id, a.module_ref}})));
    ASSERT_TRUE(set_module_version_status(conn, a.module_ref, kStatusQuarantined));
    auto snapshot = select_active_set(conn).value();
    // The quarantined a is left out of the entries although the active set still names it, so code
    // that reads a snapshot must not expect an entry for each active module. Entry b is listed
    // without being active.
    EXPECT_EQ(snapshot.versions, std::vector{b});
    EXPECT_TRUE(snapshot.active.contains(a.manifest.module_id));
}

}  // namespace
}  // namespace wordmere::modules
