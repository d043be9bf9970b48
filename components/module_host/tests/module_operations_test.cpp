#include "wordmere/module_host/module_operations.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "operations_fixture.hpp"
#include "wordmere/model/codes/module_host.hpp"

namespace wordmere::module_host {
namespace {

namespace code = model::code;
using contracts::ModuleOperationState;
using modules::testing::entry;

class ModuleOperations : public testing::ClockedOperationsFixture {
  protected:
    // A signed package of `id` in the download cache and in a catalog of its own.
    Package offer(const std::string& id, const std::string& version = "1.0.0",
                  std::uint64_t revision = 1) {
        Package p = package(id, version);
        cache(p);
        publish_catalog(revision, {p.entry});
        return p;
    }
    std::string plan(const std::string& id) {
        auto planned = service->plan_module_set_update({id, std::nullopt, false}, false);
        EXPECT_TRUE(planned) << planned.error().to_text();
        return planned ? planned->token : std::string();
    }
    ModuleOperationStatus status(const std::string& id) {
        auto s = service->get_module_operation_status(id);
        EXPECT_TRUE(s) << s.error().to_text();
        return s ? std::move(*s) : ModuleOperationStatus{};
    }
    // Waits (bounded, so that a fault fails rather than hangs) until the runner has finished.
    ModuleOperationStatus wait_done(const std::string& id) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto s = status(id);
            if (s.done || std::chrono::steady_clock::now() > until) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string start(const std::string& token, bool after_jobs = false) {
        auto id = service->begin_module_operation(token, after_jobs);
        EXPECT_TRUE(id) << id.error().to_text();
        return id ? *id : std::string();
    }
};

TEST_F(ModuleOperations, ACommittedOperationEndsReadyWithItsReceipt) {
    const auto p = offer("xq.fenowl.a");
    const std::string id = start(plan("xq.fenowl.a"));
    EXPECT_EQ(id.size(), 36u);
    const auto done = wait_done(id);
    ASSERT_TRUE(done.done);
    EXPECT_FALSE(done.error) << done.error->to_text();
    ASSERT_TRUE(done.receipt);
    EXPECT_EQ(done.receipt->operation_id, id);
    EXPECT_EQ(done.receipt->revision, manager->read_active_set()->revision);
    ASSERT_TRUE(done.progress);
    EXPECT_EQ(done.progress->state, ModuleOperationState::ready);
    EXPECT_EQ(done.next.at("xq.fenowl.a"), p.entry.module_ref);
    EXPECT_FALSE(service->any_module_operation_running());
    const auto text = json::to_text(done);
    EXPECT_TRUE(text.starts_with("{\"id\":\"" + id +
                                 "\",\"done\":true,\"waiting_jobs\":false,"
                                 "\"progress\":{\"operation_id\":\"" +
                                 id + "\",\"state\":\"ready\""))
        << text;
}

TEST_F(ModuleOperations, OneUnfinishedOperationAtATime) {
    offer("xq.fenowl.a");
    library->add_jobs(1, records::JobStage::building_package);
    const std::string first = plan("xq.fenowl.a");
    const std::string second = plan("xq.fenowl.a");
    const std::string id = start(first, true);
    EXPECT_TRUE(service->any_module_operation_running());
    auto busy = service->begin_module_operation(second, false);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, code::module_operation_busy);
    EXPECT_EQ(busy.error().message, "Дождитесь текущей операции");
    EXPECT_EQ(service->open_plan_count(), 1u) << "the refused start keeps its plan";

    // While it waits for the import: no row, no progress.
    const auto waiting = status(id);
    EXPECT_TRUE(waiting.waiting_jobs);
    EXPECT_FALSE(waiting.progress);
    EXPECT_FALSE(waiting.done);

    library->finish_jobs();
    EXPECT_TRUE(wait_done(id).receipt);
    // The next start removes the finished one, and the second plan runs.
    const std::string next = start(second);
    auto gone = service->get_module_operation_status(id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, code::module_operation_unavailable);
    EXPECT_TRUE(wait_done(next).done);
}

TEST_F(ModuleOperations, TokensAreTakenOnceAndExpireAfterTenMinutes) {
    offer("xq.fenowl.a");
    const std::string token = plan("xq.fenowl.a");
    const std::string old = plan("xq.fenowl.a");
    const std::string id = start(token);
    wait_done(id);
    // Reused token: refused, and the finished operation is forgotten all the same.
    auto again = service->begin_module_operation(token, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, code::module_plan_unavailable);
    EXPECT_EQ(again.error().message, "Пересчитайте план установки");
    EXPECT_EQ(service->get_module_operation_status(id).error().code,
              code::module_operation_unavailable);

    *now += std::chrono::seconds(600);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto expired = service->begin_module_operation(old, false);
        ASSERT_FALSE(expired);
        EXPECT_EQ(expired.error().code, code::module_plan_unavailable);
    }
    EXPECT_EQ(service->open_plan_count(), 0u);
}

TEST_F(ModuleOperations, CancellingWhileWaitingForJobsLeavesNoRow) {
    offer("xq.fenowl.a");
    library->add_jobs(1, records::JobStage::queued);
    const std::string id = start(plan("xq.fenowl.a"), true);
    ASSERT_TRUE(service->cancel_module_operation(id));
    const auto done = wait_done(id);
    ASSERT_TRUE(done.done);
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->code, code::cancelled);
    EXPECT_TRUE(done.waiting_jobs);
    EXPECT_FALSE(done.progress);
    EXPECT_FALSE(manager->load_module_operation(id));

    // Cancelling it again changes nothing; an unknown id is refused.
    EXPECT_TRUE(service->cancel_module_operation(id));
    EXPECT_EQ(json::to_text(status(id)), json::to_text(done));
    EXPECT_EQ(service->cancel_module_operation("nope").error().code,
              code::module_operation_unavailable);
}

TEST_F(ModuleOperations, AFailingJobCountEndsTheWait) {
    offer("xq.fenowl.a");
    const std::string token = plan("xq.fenowl.a");
    library->fail_jobs = model::AppError::make(model::code::database_error, "x");
    const auto done = wait_done(start(token, true));
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->code, model::code::database_error);
    EXPECT_TRUE(done.waiting_jobs);
}

TEST_F(ModuleOperations, APlanWhoseBaseMovedIsStaleAndWritesNoRow) {
    offer("xq.fenowl.a");
    const std::string token = plan("xq.fenowl.a");
    const auto other = entry("xq.fenowl.b", "1.0.0", 'b');
    store(other);
    activate({other.module_ref});
    const std::string id = start(token);
    const auto done = wait_done(id);
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->code, code::module_plan_stale);
    EXPECT_FALSE(done.progress);
    EXPECT_FALSE(manager->load_module_operation(id));
}

TEST_F(ModuleOperations, AFailedDownloadEndsTheRowFailedWithTheSameError) {
    // Not cached, and nothing listens at the release's address.
    Package p = package("xq.fenowl.a");
    publish_catalog(1, {p.entry});
    const std::string id = start(plan("xq.fenowl.a"));
    const auto done = wait_done(id);
    ASSERT_TRUE(done.error);
    ASSERT_TRUE(done.progress);
    EXPECT_EQ(done.progress->state, ModuleOperationState::failed);
    ASSERT_TRUE(done.progress->error);
    EXPECT_EQ(done.progress->error->code, done.error->code);
    EXPECT_TRUE(manager->read_active_set()->active.empty());
}

TEST_F(ModuleOperations, RollingBackACommittedOperationRestoresTheSetBeforeIt) {
    offer("xq.fenowl.a");
    const std::string first = start(plan("xq.fenowl.a"));
    ASSERT_TRUE(wait_done(first).receipt);
    const auto before = manager->read_active_set()->active;
    offer("xq.fenowl.a", "1.1.0", 2);
    const std::string second = start(plan("xq.fenowl.a"));
    ASSERT_TRUE(wait_done(second).receipt);
    ASSERT_NE(manager->read_active_set()->active, before);

    auto rolled = service->rollback_module_activation(second);
    ASSERT_TRUE(rolled) << rolled.error().to_text();
    EXPECT_EQ(rolled->operation_id.size(), 36u);
    EXPECT_NE(rolled->operation_id, second);
    EXPECT_EQ(manager->read_active_set()->active, before);
    EXPECT_EQ(manager->read_active_set()->revision, rolled->revision);

    // Since then the set has changed: the same rollback is stale.
    auto again = service->rollback_module_activation(second);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, code::module_plan_stale);
    EXPECT_EQ(service->rollback_module_activation("nope").error().code,
              code::module_operation_unavailable);
}

TEST_F(ModuleOperations, AFailedOperationHasNothingToRollBack) {
    offer("xq.fenowl.a");
    library->add_jobs(1, records::JobStage::queued);
    const std::string id = start(plan("xq.fenowl.a"), true);
    auto unfinished = service->rollback_module_activation(id);
    ASSERT_FALSE(unfinished);
    EXPECT_EQ(unfinished.error().code, code::module_plan_stale);
    ASSERT_TRUE(service->cancel_module_operation(id));
    wait_done(id);
    auto failed = service->rollback_module_activation(id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, code::module_plan_stale);
    EXPECT_EQ(failed.error().message, "Активный набор изменился");
}

TEST_F(ModuleOperations, ARunningOperationOutlivesTheService) {
    offer("xq.fenowl.a");
    library->add_jobs(1, records::JobStage::queued);
    const std::string token = plan("xq.fenowl.a");
    ASSERT_FALSE(start(token, true).empty());
    service.reset();
    library->finish_jobs();
    // The runner carries the plan out on its own: the set becomes active.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->read_active_set()->active.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(manager->read_active_set()->active.size(), 1u);
    // The permit is free again once it has finished.
    while (!manager->try_lock_module_operations() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(ModuleOperations, TwoStartsAtOnceGiveOneOperation) {
    offer("xq.fenowl.a");
    library->add_jobs(1, records::JobStage::queued);
    const std::string tokens[] = {plan("xq.fenowl.a"), plan("xq.fenowl.a")};
    model::Result<std::string> outcomes[2] = {std::unexpected(model::AppError::internal_error()),
                                              std::unexpected(model::AppError::internal_error())};
    {
        std::atomic<bool> go = false;
        std::vector<base::Thread<void>> starters;
        for (int i = 0; i < 2; ++i) {
            starters.push_back(base::spawn("test-start", [&, i] {
                                   while (!go)
                                       std::this_thread::yield();
                                   outcomes[i] = service->begin_module_operation(tokens[i], true);
                               }).value());
        }
        go = true;
        for (auto& t : starters)
            ASSERT_TRUE(t.wait());
    }
    const int started = (outcomes[0] ? 1 : 0) + (outcomes[1] ? 1 : 0);
    ASSERT_EQ(started, 1);
    const auto& refused = outcomes[0] ? outcomes[1] : outcomes[0];
    EXPECT_EQ(refused.error().code, code::module_operation_busy);
    EXPECT_EQ(service->open_plan_count(), 1u);
    const std::string id = outcomes[0] ? *outcomes[0] : *outcomes[1];
    ASSERT_TRUE(service->cancel_module_operation(id));
    EXPECT_TRUE(wait_done(id).error);
}

}  // namespace
}  // namespace wordmere::module_host
