// The starter-module installation: when it plans, applies, and does nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modules_test_support.hpp"
#include "signing.hpp"
#include "wordmere/commands/starter.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::commands {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;

// A registry that has an active set once a plan was applied.
struct FakeModules {
    std::atomic<int> plans{0};
    std::atomic<int> applied{0};
    std::atomic<bool> active{false};
    std::optional<model::AppError> plan_error;

    StarterInstaller installer(std::optional<fs::path> folder) {
        return StarterInstaller(
            std::move(folder),
            [this](const fs::path&) -> model::Result<std::optional<contracts::UpdatePlan>> {
                ++plans;
                if (plan_error) return std::unexpected(*plan_error);
                if (active) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return contracts::UpdatePlan{};
            },
            [this](const std::string& id, const contracts::UpdatePlan&,
                   const model::CancelToken& cancel) -> model::Result<void> {
                EXPECT_EQ(id.size(), 36u);
                EXPECT_FALSE(cancel.is_cancelled());
                ++applied;
                active = true;
                return {};
            });
    }
};

TEST(StarterInstaller, WithoutAFolderNothingIsAsked) {
    storage::testing::TempFolder dir;
    FakeModules modules;
    EXPECT_TRUE(modules.installer(std::nullopt).install());
    EXPECT_TRUE(modules.installer(dir.path() / "starter").install());  // not there
    EXPECT_EQ(modules.plans, 0);
}

TEST(StarterInstaller, TwoCallsAtOnceInstallOnceAndLaterCallsFindNothingToDo) {
    storage::testing::TempFolder dir;
    fs::create_directories(dir.path() / "starter");
    FakeModules modules;
    auto installer = modules.installer(dir.path() / "starter");
    std::atomic<int> ok{0};
    std::thread a([&] { ok += installer.install().has_value(); });
    std::thread b([&] { ok += installer.install().has_value(); });
    a.join();
    b.join();
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(modules.applied, 1);
    EXPECT_TRUE(installer.install());
    EXPECT_EQ(modules.applied, 1);
    EXPECT_EQ(modules.plans, 3);
}

TEST(StarterInstaller, APlannerFailureIsTheAnswerAndTheNextCallTriesAgain) {
    storage::testing::TempFolder dir;
    fs::create_directories(dir.path() / "starter");
    FakeModules modules;
    modules.plan_error = model::AppError::make("starter_module_mismatch", "mismatch");
    auto installer = modules.installer(dir.path() / "starter");
    EXPECT_EQ(installer.install().error().code, "starter_module_mismatch");
    EXPECT_EQ(modules.applied, 0);
    modules.plan_error.reset();
    EXPECT_TRUE(installer.install());
    EXPECT_EQ(modules.applied, 1);

    StarterInstaller throwing(
        dir.path() / "starter",
        [](const fs::path&) -> model::Result<std::optional<contracts::UpdatePlan>> {
            throw std::runtime_error("lost");
        },
        [](const std::string&, const contracts::UpdatePlan&, const model::CancelToken&) {
            return model::Result<void>{};
        });
    EXPECT_EQ(throwing.install().error().code, code::internal_error);
}

// The window closed while the modules were being installed: the running installation is told to
// stop, and no later call plans or applies anything.
TEST(StarterInstaller, ClosingCancelsTheRunningInstallationAndEveryLaterOne) {
    storage::testing::TempFolder dir;
    fs::create_directories(dir.path() / "starter");
    std::atomic<int> plans{0};
    std::atomic<bool> applying{false};
    StarterInstaller installer(
        dir.path() / "starter",
        [&](const fs::path&) -> model::Result<std::optional<contracts::UpdatePlan>> {
            ++plans;
            return contracts::UpdatePlan{};
        },
        [&](const std::string&, const contracts::UpdatePlan&,
            const model::CancelToken& cancel) -> model::Result<void> {
            applying = true;
            // The installation's steps check the token; this one waits for it.
            while (!cancel.is_cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return cancel.check();
        });
    model::Result<void> running;
    std::thread installing([&] { running = installer.install(); });
    while (!applying)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    installer.close();
    installing.join();
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().code, code::cancelled);
    auto later = installer.install();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().code, code::cancelled);
    EXPECT_EQ(plans, 1);
}

// Over a real module manager: the starter table's planner, and the applier that waits for the
// operation permit another module operation holds.
class StarterOnManager : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = modules::ModuleManager::open(dir.path() / "modules", trust.state,
                                                   modules::testing::core());
        ASSERT_TRUE(opened) << opened.error().to_text();
        manager = std::shared_ptr<modules::ModuleManager>(std::move(*opened));
        fs::create_directories(dir.path() / "starter");
    }
    storage::testing::TempFolder dir;
    modules::testing::TrustFixture trust;
    std::shared_ptr<modules::ModuleManager> manager;
};

TEST_F(StarterOnManager, AMissingRequiredPackageIsTheAnswerAndNothingIsApplied) {
    std::atomic<int> applied{0};
    StarterInstaller installer(dir.path() / "starter", starter_planner(manager),
                               [&](const std::string&, const contracts::UpdatePlan&,
                                   const model::CancelToken&) -> model::Result<void> {
                                   ++applied;
                                   return {};
                               });
    auto r = installer.install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::file_not_found) << r.error().to_text();
    EXPECT_EQ(applied, 0);
}

TEST_F(StarterOnManager, ThePlanIsAppliedOnlyOnceTheRunningOperationEnds) {
    auto held = manager->try_lock_module_operations();
    ASSERT_TRUE(held);
    std::atomic<bool> applying{false};
    StarterInstaller installer(
        dir.path() / "starter",
        [](const fs::path&) -> model::Result<std::optional<contracts::UpdatePlan>> {
            return contracts::UpdatePlan{};
        },
        under_operation_permit(manager,
                               [&](const std::string&, const contracts::UpdatePlan&,
                                   const model::CancelToken&) -> model::Result<void> {
                                   applying = true;
                                   // The permit is held for the whole application.
                                   EXPECT_FALSE(manager->try_lock_module_operations());
                                   return {};
                               }));
    std::thread installing([&] { EXPECT_TRUE(installer.install()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(applying);
    held->release();
    installing.join();
    EXPECT_TRUE(applying);
    EXPECT_TRUE(manager->try_lock_module_operations());
}

}  // namespace
}  // namespace wordmere::commands
