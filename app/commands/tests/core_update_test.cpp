/*
 * Drives the core update commands through the real dispatcher, with a fake shell and a feed
 * prepared by the test. Each test starts without an update runtime; `use()` puts one into the
 * shared state, and the commands called afterwards work with it. The tests follow the commands
 * from refusals without a runtime to a full install with its restart, check that a running module
 * operation holds the update back, and confirm a start after an update. The stub libraries stand
 * in for the user's library, one idle and one with an export that does not end.
 */
#include "wordmere/commands/core_update.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "feed_fixture.hpp"
#include "support/fake_shell.hpp"
#include "wordmere/commands/module_operations.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/update/build_info.hpp"
#include "wordmere/update/minisign.hpp"
#include "wordmere/update/restart.hpp"
#include "wordmere/update/state_file.hpp"

namespace wordmere::commands {
namespace {

namespace code = model::code;
using nlohmann::json;
using shell::testing::FakeShell;
using shell::testing::Outcome;
using shell::testing::RecordingSink;

// Empty, as no test calls it: it only fills the desktop slot, so that a test can see the install
// empty that slot.
struct Service final : shell::DesktopService {};

// A library without jobs whose writes the install stops.
class IdleLibrary final : public update::LibraryAccess {
  public:
    // No jobs here, in the job list or in `ensure_no_active_jobs`, so the install has no work of
    // the library to wait for.
    std::uint64_t core_job_count() const override { return 0; }
    model::Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string>,
                                                                    std::uint32_t) override {
        return std::vector<records::JobSnapshot>{};
    }
    model::Result<void> ensure_no_active_jobs() override { return {}; }
    void resume_writes() override {}
};
struct Resources final : shell::ResourceServer {};

// An export runs until the test ends it, so that an operation started after the jobs waits.
class ExportingLibrary final : public module_host::OperationLibrary {
  public:
    // As long as this is above zero, an operation started after the jobs keeps waiting.
    std::uint64_t core_job_count() override { return exports.load(); }
    model::Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string>,
                                                                    std::uint32_t) override {
        return std::vector<records::JobSnapshot>{};
    }
    model::Result<modules::ModuleRefSet> job_pinned_modules() override { return {}; }
    // Runs the body at once and passes its result on, as this library never refuses writes.
    model::Result<void> while_writable(const std::function<model::Result<void>()>& body) override {
        return body();
    }
    // Atomic because the operation service may read it from another thread. No test lowers it, so
    // the waiting operation ends by being cancelled.
    std::atomic<std::uint64_t> exports = 1;
};

// Registers the states the commands look up in the shell, but installs only the core update
// bodies. `state_` begins without a runtime, which is the case the first test relies on.
class CoreUpdateCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        shell_.states().manage(state_);
        shell_.states().manage(std::make_shared<shell::ModuleControlState>());
        shell_.states().manage(std::make_shared<shell::ModuleUiState>());
        shell_.states().manage(resources_);
        shell_.states().manage(desktop_);
        install_core_update_bodies(dispatcher_);
    }
    void TearDown() override {
        // The runtime is shut down first, so that no command still runs while the rest is put
        // back.
        runtime_.shutdown();
        // The restart executable belongs to the whole process and an install changes it; without
        // this a later test would inherit the path of a feed folder.
        update::set_restart_executable("/proc/self/exe");
    }

    // `data` defaults to null for commands without an argument, and `version` can be changed to
    // test the refusal of another interface version.
    Outcome call(std::string_view command, json data = nullptr, int version = 1) {
        auto sink = std::make_shared<RecordingSink>();
        shell::Call c;
        c.command = std::string(command);
        c.args = json{{"request", json{{"api_version", version}, {"data", std::move(data)}}}};
        c.app = &shell_;
        c.reply = shell::Reply(sink);
        EXPECT_TRUE(dispatcher_.invoke_dispatch(std::move(c)));
        // No answer in time becomes a refusal, so the test fails on its expectation instead of
        // reading an empty optional.
        return sink->wait(60000).value_or(Outcome{Outcome::Kind::refusal, "no answer"});
    }
    static std::string code_of(const Outcome& o) {
        return o.kind == Outcome::Kind::error ? json::parse(o.text).at("code").get<std::string>()
                                              : "";
    }
    static json data_of(const Outcome& o) {
        EXPECT_EQ(o.kind, Outcome::Kind::value) << o.text;
        return o.kind == Outcome::Kind::value ? json::parse(o.text).at("data") : json();
    }
    // Has to come before the first command that is meant to see the runtime.
    void use(const std::shared_ptr<update::CoreUpdateRuntime>& runtime) {
        state_->runtime.set(std::make_shared<CoreUpdateHandle>(runtime));
    }

    shell::CommandRuntime runtime_{2, 4};
    // Takes `runtime_` in its initialiser and so must be declared after it.
    shell::Dispatcher dispatcher_{runtime_};
    FakeShell shell_;
    std::shared_ptr<shell::CoreUpdateState> state_ = std::make_shared<shell::CoreUpdateState>();
    std::shared_ptr<shell::ResourceSlot> resources_ =
        std::make_shared<shell::ResourceSlot>(std::make_shared<Resources>());
    std::shared_ptr<shell::DesktopSlot> desktop_ =
        std::make_shared<shell::DesktopSlot>(std::make_shared<Service>());
};

// Without a runtime, status and the health confirmation still succeed, and status reports the
// version and build compiled into the program. The commands that would check, plan or install are
// refused with one common code.
TEST_F(CoreUpdateCommands, WithoutARuntime) {
    const auto status = data_of(call("core_update_status"));
    EXPECT_EQ(status, (json{{"version", update::compiled_core_version()},
                            {"build_id", update::compiled_build_id()},
                            {"configured", false},
                            {"online", false},
                            {"recovery", nullptr}}));
    EXPECT_EQ(data_of(call("confirm_core_health")), nullptr);
    for (const char* command : {"check_core_update", "plan_core_update", "cancel_core_update"}) {
        EXPECT_EQ(code_of(call(command)), code::core_updater_unconfigured) << command;
    }
    EXPECT_EQ(code_of(call("prepare_core_update", "token")), code::core_updater_unconfigured);
    EXPECT_EQ(code_of(call("install_core_update", "id")), code::core_updater_unconfigured);
    EXPECT_EQ(code_of(call("install_online_core_update", "0.5.0")),
              code::core_updater_unconfigured);
    // The interface version comes first.
    EXPECT_EQ(code_of(call("prepare_core_update", "token", 2)), code::unsupported_api_version);
    // This command has a refusal of its own, and does not report the missing updater.
    EXPECT_EQ(code_of(call("validation_core_files", json{{"previous", ""}, {"candidate", ""}})),
              code::validation_disabled);
}

// With a runtime the same commands get past the check for an updater, and each fails for its own
// reason: planning because the feed is online, preparing for an unknown plan, installing for a
// missing receipt.
TEST_F(CoreUpdateCommands, TheRefusingRouteWithARuntime) {
    update::testing::Feed feed;
    use(feed.runtime);
    const auto status = data_of(call("core_update_status"));
    // The version comes from the feed's runtime here, not from the one compiled in.
    EXPECT_EQ(status["version"], "0.4.20");
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(status["online"], true);
    EXPECT_EQ(code_of(call("plan_core_update")), code::core_update_online);
    EXPECT_EQ(code_of(call("prepare_core_update", "")), code::core_plan_stale);
    EXPECT_EQ(code_of(call("install_core_update", "any")), code::core_receipt_missing);
    EXPECT_EQ(data_of(call("cancel_core_update")), nullptr);
    EXPECT_EQ(data_of(call("confirm_core_health")), nullptr);
    // A version with a v is refused while the request is read.
    EXPECT_NE(call("install_online_core_update", "v0.5.0").kind, Outcome::Kind::value);
}

TEST_F(CoreUpdateCommands, CheckAndInstallThroughTheFeed) {
    update::testing::Feed feed;
    feed.runtime->library = [library = std::make_shared<IdleLibrary>()] { return library; };
    use(feed.runtime);
    feed.publish_release();
    EXPECT_EQ(data_of(call("check_core_update")), "0.5.0");
    // Asking for a version other than the published one installs nothing: the answer names the
    // version on offer, 0.5.0, and the restart count stays 0. Only the next call, which names
    // 0.5.0 itself, goes through.
    EXPECT_EQ(data_of(call("install_online_core_update", "0.4.99")), "0.5.0");
    EXPECT_EQ(shell_.restarts, 0);

    const auto installed = call("install_online_core_update", "0.5.0");
    EXPECT_EQ(data_of(installed), "0.5.0");
    EXPECT_EQ(shell_.restarts, 1);
    // The restart has to start the file just installed, whose content is compared with the feed's
    // installer below.
    EXPECT_EQ(update::restart_executable(), feed.folder / "install" / "wordmere-zuno");
    EXPECT_EQ(update::testing::read_file(feed.folder / "install" / "wordmere-zuno"),
              feed.installer);
    // The profile's services are closed for good: library commands meet the empty slot.
    EXPECT_FALSE(desktop_->get());
    EXPECT_FALSE(resources_->get());
}

// Follows one module operation from waiting to cancelled, and shows that the update commands are
// refused exactly as long as it runs.
TEST_F(CoreUpdateCommands, AModuleOperationRunsUntilItIsDone) {
    update::testing::Feed feed;
    feed.runtime->library = [library = std::make_shared<IdleLibrary>()] { return library; };
    use(feed.runtime);
    module_host::ModuleOperationConfig config;
    config.manager = feed.trusted.manager;
    config.library = std::make_shared<ExportingLibrary>();
    // A short interval between looks at the jobs keeps the test quick.
    config.job_poll = std::chrono::milliseconds(5);
    const auto service = std::make_shared<module_host::ModuleOperationService>(config);
    auto controller = std::make_shared<OperationController>(service);
    // Through this link the update asks whether a module operation is running.
    feed.runtime->module_operations = module_operation_link(controller);

    // Started after the jobs, the operation waits for the export and holds no permit yet.
    const auto active = feed.trusted.manager->read_active_set().value();
    contracts::UpdatePlan unchanged;
    // Previous and next are the same active set, so the plan changes no module; the test needs
    // only an operation that is running.
    unchanged.base_revision = active.revision;
    unchanged.previous = active.active;
    unchanged.next = active.active;
    const auto planned = service->register_module_plan(unchanged);
    ASSERT_TRUE(planned) << planned.error().to_text();
    const auto id = service->begin_module_operation(planned->token, true);
    ASSERT_TRUE(id) << id.error().to_text();
    // The permit can be taken, so the refusals below come from the running operation and not from
    // a held permit. It is a temporary here and is not kept for the rest of the test.
    ASSERT_TRUE(feed.trusted.manager->try_lock_module_operations());
    feed.publish_release();
    for (const char* command : {"prepare_core_update", "install_core_update"}) {
        // The running operation is checked before the argument: in the test above,
        // `install_core_update` with the same "any" got as far as `core_receipt_missing`.
        EXPECT_EQ(code_of(call(command, "any")), code::module_operation_active) << command;
    }
    EXPECT_EQ(code_of(call("install_online_core_update", "0.5.0")), code::module_operation_active);

    ASSERT_TRUE(service->cancel_module_operation(*id));
    // Cancelling only asks the operation to end, so the test waits until the service reports that
    // none is running.
    while (service->any_module_operation_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The same call as before now gets past the operation check and fails on its unknown plan.
    EXPECT_EQ(code_of(call("prepare_core_update", "any")), code::core_plan_stale);
    // The install takes the permit itself before it asks again, and goes through.
    EXPECT_EQ(data_of(call("install_online_core_update", "0.5.0")), "0.5.0");
    EXPECT_EQ(shell_.restarts, 1);

    // A controller that is gone, or of another kind, answers that nothing runs.
    controller.reset();
    // An empty weak pointer stands for a controller that has been destroyed.
    EXPECT_FALSE(module_operation_link(std::weak_ptr<OperationController>())());
    // Implements the shell's interface but is no `OperationController`, so the link has no service
    // to ask.
    struct Other final : shell::ModuleOperationController {};
    const auto other = std::make_shared<Other>();
    EXPECT_FALSE(module_operation_link(other)());
}

// The command answers null whether or not there is something to confirm, as the tests above show,
// so the proof is the stored state: "booting" is written before the call and "healthy" is read
// back after it.
TEST_F(CoreUpdateCommands, HealthIsConfirmedOnceBooting) {
    update::testing::Feed feed;
    use(feed.runtime);
    update::RecoveryReceipt record;
    record.id = "u1";
    record.state = "booting";
    ASSERT_TRUE(update::save_core_state(feed.runtime->recovery_folder, record));
    EXPECT_EQ(data_of(call("confirm_core_health")), nullptr);
    EXPECT_EQ(update::load_core_state(feed.runtime->recovery_folder).value()->state, "healthy");
}

// Reads the key the program is built with, so a key that cannot be parsed fails here and not at
// the first update. The malformed texts below show that the parser does refuse, which gives the
// first check its meaning.
TEST(UpdaterKey, TheCompiledInKeyReads) {
    const auto config = shell::generated_context(shell::PageFiles{});
    ASSERT_TRUE(config);
    EXPECT_TRUE(update::MinisignPublicKey::from_base64_file(config->updater_pubkey));
    for (const char* bad :
         {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj" /* short key */}) {
        EXPECT_FALSE(update::MinisignPublicKey::from_base64_file(bad)) << bad;
    }
}

}  // namespace
}  // namespace wordmere::commands
