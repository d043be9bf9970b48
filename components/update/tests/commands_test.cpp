#include "wordmere/update/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "update_test_support.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/update/build_info.hpp"
#include "wordmere/update/state_file.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using namespace std::chrono_literals;

class Operations : public ModuleOperationWatch {
  public:
    std::atomic<bool> running = false;
    bool any_module_operation_running() override { return running; }
};

struct Runtime {
    storage::testing::TempFolder folder;
    std::shared_ptr<Operations> operations = std::make_shared<Operations>();
    std::shared_ptr<CoreUpdateRuntime> runtime;
    Runtime(InstallLayout layout = InstallLayout::single_file) {
        RuntimeParts parts;
        parts.capabilities = testing::caps("0.4.20");
        parts.build_id = "zuno/0.4.20/" + std::string(40, 'a');
        parts.recovery_folder = folder / "data" / "core-recovery";
        parts.module_operations = [ops = operations] { return ops; };
        parts.settings.layout = layout;
        runtime = create_core_update_runtime(std::move(parts)).value();
    }
};

TEST(Commands, WithoutARuntime) {
    const auto status = core_update_status(nullptr);
    EXPECT_EQ(status.version, compiled_core_version());
    EXPECT_EQ(status.build_id, compiled_build_id());
    EXPECT_FALSE(status.configured);
    EXPECT_FALSE(status.online);
    EXPECT_EQ(json::to_text(status), R"({"version":")" + std::string(compiled_core_version()) +
                                         R"(","build_id":")" + compiled_build_id() +
                                         R"(","configured":false,"online":false,"recovery":null})");
    EXPECT_TRUE(confirm_core_health(nullptr));
    for (const auto& body :
         {plan_core_update, prepare_core_update, install_core_update, cancel_core_update}) {
        EXPECT_EQ(body(nullptr).error().code, code::core_updater_unconfigured);
    }
}

TEST(Commands, AShippedBuildTakesNoneOfItsSettingsFromTheEnvironment) {
    // Only the end-to-end test's own build of the executable reads these; in every other build
    // they change nothing.
    const std::string feed(compiled_feed_base());
    const auto layout = compiled_install_layout();
    ::setenv("WORDMERE_TEST_CORE_FEED_BASE", "https://127.0.0.1:1/Wordmere/core/zuno/", 1);
    ::setenv("WORDMERE_TEST_INSTALL_LAYOUT",
             layout == InstallLayout::folder ? "single_file" : "folder", 1);
    ::setenv("WORDMERE_TEST_CA_FILE", "/nonexistent/ca.pem", 1);
    EXPECT_EQ(compiled_feed_base(), feed);
    EXPECT_EQ(compiled_install_layout(), layout);
    EXPECT_EQ(compiled_extra_ca_file(), "");
    ::unsetenv("WORDMERE_TEST_CORE_FEED_BASE");
    ::unsetenv("WORDMERE_TEST_INSTALL_LAYOUT");
    ::unsetenv("WORDMERE_TEST_CA_FILE");
}

TEST(Commands, WithARuntime) {
    Runtime r;
    EXPECT_TRUE(std::filesystem::is_directory(r.folder / "data" / "core-recovery"));
    const auto status = core_update_status(r.runtime.get());
    EXPECT_EQ(status.version, "0.4.20");
    EXPECT_TRUE(status.configured);
    EXPECT_TRUE(status.online);
    EXPECT_FALSE(core_update_status(Runtime(InstallLayout::none).runtime.get()).configured);

    EXPECT_EQ(plan_core_update(r.runtime.get()).error().code, code::core_update_online);
    EXPECT_EQ(prepare_core_update(r.runtime.get()).error().code, code::core_plan_stale);
    EXPECT_EQ(install_core_update(r.runtime.get()).error().code, code::core_receipt_missing);
    EXPECT_TRUE(cancel_core_update(r.runtime.get()));
    EXPECT_TRUE(cancel_core_update(r.runtime.get()));
    EXPECT_TRUE(confirm_core_health(r.runtime.get()));
    EXPECT_FALSE(std::filesystem::exists(r.runtime->recovery_folder / "active.json"));

    r.operations->running = true;
    EXPECT_EQ(prepare_core_update(r.runtime.get()).error().code, code::module_operation_active);
    EXPECT_EQ(install_core_update(r.runtime.get()).error().code, code::module_operation_active);
}

TEST(Commands, PermitHoldersRunOneAfterTheOther) {
    Runtime r;
    auto held = r.runtime->permit->acquire();
    std::atomic<int> answered = 0;
    std::vector<base::Thread<void>> threads;
    for (const auto& body : {prepare_core_update, install_core_update, cancel_core_update}) {
        threads.push_back(base::spawn("wordmere-test", [&, body] {
                              (void)body(r.runtime.get());
                              ++answered;
                          }).value());
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answered.load(), 0);
    // Commands that take no permit answer meanwhile.
    EXPECT_EQ(plan_core_update(r.runtime.get()).error().code, code::core_update_online);
    held.release();
    for (auto& t : threads)
        ASSERT_TRUE(t.wait());
    EXPECT_EQ(answered.load(), 3);
}

}  // namespace
}  // namespace wordmere::update
