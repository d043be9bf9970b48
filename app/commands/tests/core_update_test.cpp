#include "wordmere/commands/core_update.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feed_fixture.hpp"
#include "support/fake_shell.hpp"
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

struct Service final : shell::DesktopService {};

// A library without jobs whose writes the install stops.
class IdleLibrary final : public update::LibraryAccess {
  public:
    std::uint64_t core_job_count() const override { return 0; }
    model::Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string>,
                                                                    std::uint32_t) override {
        return std::vector<records::JobSnapshot>{};
    }
    model::Result<void> ensure_no_active_jobs() override { return {}; }
    void resume_writes() override {}
};
struct Resources final : shell::ResourceServer {};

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
        runtime_.shutdown();
        update::set_restart_executable("/proc/self/exe");
    }

    Outcome call(std::string_view command, json data = nullptr, int version = 1) {
        auto sink = std::make_shared<RecordingSink>();
        shell::Call c;
        c.command = std::string(command);
        c.args = json{{"request", json{{"api_version", version}, {"data", std::move(data)}}}};
        c.app = &shell_;
        c.reply = shell::Reply(sink);
        EXPECT_TRUE(dispatcher_.invoke_dispatch(std::move(c)));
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
    void use(const std::shared_ptr<update::CoreUpdateRuntime>& runtime) {
        state_->runtime.set(std::make_shared<CoreUpdateHandle>(runtime));
    }

    shell::CommandRuntime runtime_{2, 4};
    shell::Dispatcher dispatcher_{runtime_};
    FakeShell shell_;
    std::shared_ptr<shell::CoreUpdateState> state_ = std::make_shared<shell::CoreUpdateState>();
    std::shared_ptr<shell::ResourceSlot> resources_ =
        std::make_shared<shell::ResourceSlot>(std::make_shared<Resources>());
    std::shared_ptr<shell::DesktopSlot> desktop_ =
        std::make_shared<shell::DesktopSlot>(std::make_shared<Service>());
};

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
    EXPECT_EQ(code_of(call("validation_core_files", json{{"previous", ""}, {"candidate", ""}})),
              code::validation_disabled);
}

TEST_F(CoreUpdateCommands, TheRefusingRouteWithARuntime) {
    update::testing::Feed feed;
    use(feed.runtime);
    const auto status = data_of(call("core_update_status"));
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
    EXPECT_EQ(data_of(call("install_online_core_update", "0.4.99")), "0.5.0");
    EXPECT_EQ(shell_.restarts, 0);

    const auto installed = call("install_online_core_update", "0.5.0");
    EXPECT_EQ(data_of(installed), "0.5.0");
    EXPECT_EQ(shell_.restarts, 1);
    EXPECT_EQ(update::restart_executable(), feed.folder / "install" / "wordmere-zuno");
    EXPECT_EQ(update::testing::read_file(feed.folder / "install" / "wordmere-zuno"),
              feed.installer);
    // The profile's services are closed for good: library commands meet the empty slot.
    EXPECT_FALSE(desktop_->get());
    EXPECT_FALSE(resources_->get());
}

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
