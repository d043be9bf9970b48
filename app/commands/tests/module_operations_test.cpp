/*
 * Drives the module management commands through the dispatcher, from planning an update to
 * removing a module. The fixture registers an empty controller slot with the shell, and
 * start_service fills it with a real operation service over a temporary module store and a fake
 * prober. A test then offers a signed package, asks for a plan, hands the plan's token to a
 * command that starts the operation, and polls by operation id until it is done. Tests that skip
 * start_service see how the commands answer while the slot is empty.
 */
#include "wordmere/commands/module_operations.hpp"

#include <thread>

#include "catalog_fixture.hpp"
#include "commands_fixture.hpp"
#include "install_fixture.hpp"
#include "modules_test_support.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/modules/registry_inventory.hpp"

namespace wordmere::commands::testing {
namespace {

using modules::testing::PackageBuilder;

class ModuleOperationCommands : public CommandsTest {
  protected:
    // The state is registered with the shell while its controller is still unset; start_service
    // sets the controller later through the same shared object.
    void SetUp() override {
        CommandsTest::SetUp();
        control_ = std::make_shared<shell::ModuleControlState>();
        shell_.states().manage(control_);
    }

    // Must run before offer, which writes into the store and registry of the manager opened here.
    // The ASSERT leaves just this helper on failure, not the calling test.
    void start_service() {
        auto opened = modules::ModuleManager::open(dir_.path() / "modules", trust_.state,
                                                   modules::testing::core());
        ASSERT_TRUE(opened) << opened.error().to_text();
        manager_ = std::shared_ptr<modules::ModuleManager>(std::move(*opened));
        module_host::ModuleOperationConfig c;
        c.manager = manager_;
        c.library = module_host::make_operation_library(library_);
        // The prober is a member of the fixture, so the empty deleter keeps the shared pointer
        // from freeing it.
        c.prober = std::shared_ptr<modules::ModuleProber>(&prober_, [](auto*) {});
        control_->controller.set(std::make_shared<OperationController>(
            std::make_shared<module_host::ModuleOperationService>(std::move(c))));
    }

    // A signed worker package of `id` in the download cache, listed alone in the catalog.
    contracts::CatalogEntry offer(const std::string& id) {
        PackageBuilder b(trust_, id, "1.0.0");
        // The reference carries the hash of exactly these bytes, and the same bytes are written to
        // the archive path below. Building the package a second time for either step could break
        // that match.
        const std::string bytes = b.bytes();
        contracts::CatalogEntry e;
        e.manifest = b.manifest;
        e.module_ref = b.manifest.module_ref(modules::testing::sha256_of(bytes));
        e.archive_bytes = bytes.size();
        e.url = "https://127.0.0.1:9/" + id + ".wmmod";
        // Placing the archive where the store expects it lets an operation find the package
        // without fetching the catalog address, which points at the local machine.
        PackageBuilder::write_bytes(manager_->store().archive_path(e.module_ref).value(), bytes);
        // The signature is made over this very text, so the document must be stored unchanged
        // together with it.
        const std::string doc = modules::testing::catalog_json(1, {e});
        auto db = manager_->lock_module_registry();
        EXPECT_TRUE(
            modules::store_module_catalog(*db, doc, modules::testing::catalog_sig(trust_, doc)));
        return e;
    }
    json version_plan(const std::string& id) {
        return envelope({{"kind", "version"}, {"request", {{"module_id", id}}}});
    }
    // Polls the operation until it is done (bounded, so that a fault fails instead of hanging).
    json wait_done(const std::string& id) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            json status = data_of("get_module_operation", envelope(id));
            if (status.value("done", false) || std::chrono::steady_clock::now() > until) {
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    modules::testing::TrustFixture trust_;
    modules::testing::FakeProber prober_;
    std::shared_ptr<modules::ModuleManager> manager_;
    std::shared_ptr<shell::ModuleControlState> control_;
};

TEST_F(ModuleOperationCommands, AnEmptySlotAnswersUnconfigured) {
    // None of these requests reaches a service, so made-up tokens, ids and addresses are enough:
    // the empty slot is reported before any of them is looked up.
    const std::pair<const char*, json> calls[] = {
        {"list_modules", envelope(json::object())},
        {"check_module_updates",
         envelope({{"url", "https://x/c"}, {"signature_url", "https://x/s"}})},
        {"plan_module_update", envelope({{"kind", "discard"}, {"token", "t"}})},
        {"start_module_operation", envelope({{"token", "t"}})},
        {"disable_module", envelope({{"token", "t"}})},
        {"rollback_modules", envelope({{"token", "t"}})},
        {"get_module_operation", envelope("id")},
        {"cancel_module_operation", envelope("id")},
        {"rollback_module_activation", envelope("id")},
        {"remove_module", envelope("xq.fenowl.a")},
    };
    for (const auto& [command, request] : calls) {
        const auto o = call(command, request);
        EXPECT_EQ(code_of(o), model::code::module_runtime_unconfigured) << command;
        EXPECT_EQ(message_of(o), "В этой сборке не настроен публичный корень доверия модулей")
            << command;
    }
    // The address length is checked before the slot.
    const auto long_url =
        call("check_module_updates", envelope({{"url", "https://x/" + std::string(4090, 'a')},
                                               {"signature_url", "https://x/s"}}));
    EXPECT_EQ(code_of(long_url), model::code::module_catalog_url_invalid);
    // The same command with version 2 reports the version instead, so the version is checked ahead
    // of the validation switch.
    EXPECT_EQ(code_of(call("validation_module_package", envelope("x"))),
              model::code::validation_disabled);
    EXPECT_EQ(code_of(call("validation_module_package", envelope("x", 2))),
              model::code::unsupported_api_version);
}

TEST_F(ModuleOperationCommands, PlanStartFollowAndList) {
    start_service();
    offer("xq.fenowl.a");

    // Discarding a token that no plan holds answers null and not an error, so a page may discard
    // without knowing whether its plan still exists.
    const json discarded =
        data_of("plan_module_update", envelope({{"kind", "discard"}, {"token", "unknown"}}));
    EXPECT_TRUE(discarded.is_null());

    const json planned = data_of("plan_module_update", version_plan("xq.fenowl.a"));
    ASSERT_TRUE(planned.contains("token")) << planned.dump();
    EXPECT_EQ(planned.at("active_jobs"), 0);
    EXPECT_TRUE(planned.at("plan").at("next").contains("xq.fenowl.a"));

    // `disable_module` carries out whatever plan its token holds.
    const json id = data_of("disable_module", envelope({{"token", planned.at("token")}}));
    ASSERT_TRUE(id.is_string());
    const json status = wait_done(id.get<std::string>());
    EXPECT_EQ(status.at("done"), true) << status.dump();
    EXPECT_EQ(status.at("progress").at("state"), "ready") << status.dump();
    EXPECT_EQ(status.at("receipt").at("operation_id"), id);
    EXPECT_TRUE(status.at("error").is_null());
    // Cancelling an operation that has already finished is accepted and answers null.
    EXPECT_TRUE(data_of("cancel_module_operation", envelope(id)).is_null());
    // A plan is used up by the command that starts it. The second use of the token is refused,
    // even through a different command.
    EXPECT_EQ(code_of(call("start_module_operation", envelope({{"token", planned.at("token")}}))),
              model::code::module_plan_unavailable);

    const json page = data_of("list_modules", envelope({{"include", "managed"}}));
    ASSERT_EQ(page.at("items").size(), 1u) << page.dump();
    EXPECT_EQ(page.at("items")[0].at("active"), true);
    EXPECT_EQ(page.at("items")[0].at("status"), "installed");
    EXPECT_TRUE(page.at("catalog_error").is_null());
    // The operation left the module active, and an active module cannot be removed; the refusal is
    // module_enabled.
    EXPECT_EQ(code_of(call("remove_module", envelope("xq.fenowl.a"))), model::code::module_enabled);
    EXPECT_EQ(code_of(call("get_module_operation", envelope("nope"))),
              model::code::module_operation_unavailable);
}

TEST_F(ModuleOperationCommands, RemovalIsRefusedOnceACoreUpdateStoppedTheWrites) {
    start_service();
    auto guard = library_->ensure_writable();
    ASSERT_TRUE(guard);
    // The stop is marked on the write guard and stays in force after the guard is released in the
    // next scope, which is the state the command has to notice.
    guard->set_core_update_prepared();
    { auto released = std::move(*guard); }
    // The module was never installed, but the answer is about the stopped writes.
    EXPECT_EQ(code_of(call("remove_module", envelope("xq.fenowl.a"))),
              model::code::core_update_prepared);
    // Releasing the guard did not lift the stop, so writing is resumed by hand before the test
    // ends.
    library_->resume_writes();
}

TEST_F(ModuleOperationCommands, TheProberChoosesByTheVersionsKind) {
    // An empty weak pointer stands for a panel service that is gone or was never started.
    const auto prober = make_module_prober(std::weak_ptr<module_host::ModuleService>());
    modules::InstalledModuleVersion version;
    version.manifest = modules::testing::worker_manifest("xq.fenowl.a", "1.0.0");
    // The reference needs something shaped like a SHA-256 digest; these 64 letters are no hash of
    // real content.
    version.module_ref = version.manifest.module_ref(std::string(64, 'a'));
    version.folder = dir_.path() / "absent";
    // Two results are nested: the outer one tells whether the probe ended within the minute, the
    // inner one whether it succeeded. Just a finished, failed probe yields a code; a timeout or a
    // success yields an empty string. Since the kind is all that changes between calls, a
    // different code comes from the choice of prober.
    const auto outcome = [&](contracts::ModuleKind kind) {
        version.manifest.kind = kind;
        auto pending = prober->probe(version, modules::testing::core());
        auto result =
            pending->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        EXPECT_TRUE(result);
        return result && !*result ? (*result).error().code : std::string();
    };
    // No panel service: a panel cannot be probed; a worker is started (and fails on its folder).
    EXPECT_EQ(outcome(contracts::ModuleKind::ui), model::code::module_runtime_unconfigured);
    // The exact failure of a worker without a folder is left open. What matters is that it fails,
    // and not with the code for the absent panel service.
    const auto worker = outcome(contracts::ModuleKind::worker);
    EXPECT_FALSE(worker.empty());
    EXPECT_NE(worker, model::code::module_runtime_unconfigured);
}

}  // namespace
}  // namespace wordmere::commands::testing
