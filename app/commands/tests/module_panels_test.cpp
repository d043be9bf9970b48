/*
 * Tests the commands through which a page runs module panels: opening a session, reading its
 * payload and events, calling the host, and closing. The fixture registers an empty service slot,
 * start_service fills it, and panel installs a signed package and commits it to the active set, so
 * a test can open it by its reference. The session id returned by module_open_ui then ties the
 * later commands together. Other tests cover the empty slot, the choice of converter, closed
 * exports and a build without native dialogs.
 */
#include "wordmere/commands/module_panels.hpp"

#include <atomic>
#include <future>
#include <thread>

#include "commands_fixture.hpp"
#include "modules_test_support.hpp"
#include "signing.hpp"
#include "wmmod_builder.hpp"
#include "wordmere/commands/install.hpp"
#include "wordmere/model/codes/exporter.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/modules/registry_operations.hpp"

namespace wordmere::commands::testing {
namespace {

using modules::testing::PackageBuilder;

class ModulePanels : public CommandsTest {
  protected:
    // The shell gets the state with an unset service; tests that never call start_service rely on
    // it staying that way.
    void SetUp() override {
        CommandsTest::SetUp();
        ui_ = std::make_shared<shell::ModuleUiState>();
        shell_.states().manage(ui_);
    }

    // Opens the manager that panel later installs into, so it has to be called first.
    void start_service() {
        auto opened = modules::ModuleManager::open(dir_.path() / "modules", trust_.state,
                                                   modules::testing::core());
        ASSERT_TRUE(opened) << opened.error().to_text();
        manager_ = std::shared_ptr<modules::ModuleManager>(std::move(*opened));
        module_host::ModuleServiceConfig c;
        c.manager = manager_;
        // The same address is given here and as resource_base below; change the two together.
        c.library = module_host::make_host_library(library_, "http://127.0.0.1:4555/");
        c.assets = module_host::ModuleAssetServer::start().value();
        c.resource_base = "http://127.0.0.1:4555/";
        c.searches = panel_search_admissions(desktop_);
        // Uses c.library, so it must come after the library is set and before the configuration is
        // moved away.
        c.exports = module_host::make_panel_exports(manager_, c.library);
        ui_->service.set(std::make_shared<PanelService>(
            std::make_shared<module_host::ModuleService>(std::move(c))));
    }

    // A panel package of `id` providing `provides`, installed and made active with the others.
    contracts::ModuleRef panel(const std::string& id, const std::string& provides,
                               bool with_css = true,
                               std::vector<std::string> permissions = {"library.read",
                                                                       "jobs.read"}) {
        // The builder starts from a worker manifest. The lines below turn it into a panel: the
        // worker protocol and import contract requirements are dropped, a UI SDK range takes their
        // place, and the entry point becomes a script.
        PackageBuilder b(trust_, id, "1.2.0");
        b.manifest.kind = contracts::ModuleKind::ui;
        b.manifest.target = "any";
        b.manifest.requires_.worker_protocol.reset();
        b.manifest.requires_.import_contract.reset();
        b.manifest.requires_.ui_sdk = "^1";
        b.manifest.provides = {provides};
        b.manifest.permissions = std::move(permissions);
        b.manifest.source_filters.clear();
        b.manifest.entrypoint = "payload/panel.js";
        b.files = {{"payload/panel.js", "(function(){})();", false}};
        // Without this file the payload command answers null for "css", which the session test
        // checks.
        if (with_css) b.files.push_back({"payload/panel.css", "body{}", false});
        // Each call overwrites the same archive file, which is harmless because the package is
        // imported into the store straight afterwards.
        b.write(dir_.path() / "in.wmmod");
        auto t = manager_->copy_trust_state();
        auto imported = manager_->store()
                            .import_archive(dir_.path() / "in.wmmod", t, manager_->capabilities())
                            .value();
        // Staging unpacks the imported version into a folder of its own; it becomes the installed
        // version when that folder is renamed to the version path below.
        auto staged =
            manager_->store().stage(imported.module_ref, "op", t, manager_->capabilities()).value();
        const fs::path target = manager_->store().version_path(imported.module_ref).value();
        // Renaming does not create missing parents, so the parent of the version folder is made
        // first.
        fs::create_directories(target.parent_path());
        fs::rename(staged.folder, target);
        contracts::CatalogEntry e{imported.module_ref, imported.manifest, 1, "https://x/p.wmmod"};
        // One registry handle serves the steps from recording to activation: the version is
        // recorded, marked installed, and then named in a committed plan.
        auto db = manager_->lock_module_registry();
        EXPECT_TRUE(modules::record_module_version(*db, e, "author"));
        EXPECT_TRUE(
            modules::set_module_version_status(*db, e.module_ref, modules::kStatusInstalled));
        // The set grows with each call, so a later panel is activated together with the earlier
        // ones and does not replace them.
        active_[e.module_ref.id] = e.module_ref;
        // Base revision and previous set come from one snapshot, so the plan describes the
        // registry exactly as it is before the commit.
        auto snap = modules::select_active_set(*db).value();
        contracts::UpdatePlan plan;
        plan.base_revision = snap.revision;
        plan.previous = snap.active;
        plan.next = active_;
        // The name follows the size of the set: op-1 for the first panel, op-2 for the second.
        // Installing the same module id twice in a test would not grow the set and would repeat
        // the name.
        const std::string op = "op-" + std::to_string(active_.size());
        EXPECT_TRUE(modules::insert_module_operation(*db, op, plan));
        EXPECT_TRUE(modules::commit_activation(*db, op, plan));
        return e.module_ref;
    }

    // Goes through the type's own serialization, so a reference sent in a request or compared with
    // an answer has the form the commands use.
    json ref_json(const contracts::ModuleRef& ref) {
        std::string text;
        ref.to_json(text);
        return json::parse(text);
    }

    modules::testing::TrustFixture trust_;
    std::shared_ptr<modules::ModuleManager> manager_;
    std::shared_ptr<shell::ModuleUiState> ui_;
    // Mirrors what this fixture has activated so far; panel uses it as the next set of each plan.
    contracts::ModuleSet active_;
};

TEST_F(ModulePanels, AnEmptySlotAnswersUnconfiguredOrNothing) {
    EXPECT_EQ(code_of(call("module_ui_payload", envelope("s"))),
              model::code::module_runtime_unconfigured);
    EXPECT_EQ(message_of(call("module_close", envelope("s"))),
              "Для модулей не настроено доверие сборки");
    EXPECT_EQ(code_of(call("module_call", envelope({{"session", "s"},
                                                    {"call_id", "1"},
                                                    {"method", "host_info"},
                                                    {"args", nullptr}}))),
              model::code::module_runtime_unconfigured);
    // These two queries treat an empty slot as nothing to report, an empty list and null, where
    // the commands above fail.
    EXPECT_EQ(data_of("module_probe_requests", envelope(nullptr)), json::array());
    EXPECT_TRUE(data_of("module_converter", envelope(nullptr)).is_null());
    // Version 1 reaches the validation switch; version 2 is refused before it.
    EXPECT_EQ(code_of(call("validation_probe_module", envelope("x"))),
              model::code::validation_disabled);
    EXPECT_EQ(code_of(call("validation_probe_module", envelope("x", 2))),
              model::code::unsupported_api_version);
}

TEST_F(ModulePanels, ASessionThroughThePageCommands) {
    start_service();
    // Built without a style sheet, to see the missing file come back as null.
    const auto ref = panel("xq.fenowl.reader", "panel.reader", false);
    const json info = data_of("module_open_ui", envelope({{"module_ref", ref_json(ref)}}));
    const std::string session = info.at("session");
    EXPECT_EQ(info.at("moduleRef"), ref_json(ref));
    const json payload = data_of("module_ui_payload", envelope(session));
    EXPECT_EQ(payload.at("javascript"), "(function(){})();");
    EXPECT_TRUE(payload.at("css").is_null());
    // The module id and version sent here match the installed package.
    const auto ready = call("module_ready", envelope({{"session", session},
                                                      {"module_id", ref.id},
                                                      {"version", "1.2.0"},
                                                      {"state", nullptr}}));
    // The time is read from the whole reply because it stands beside "data", not inside it.
    EXPECT_EQ(json::parse(ready.text).at("t_service_ms"), 0.0);
    EXPECT_TRUE(data_of("module_save_state", envelope({{"session", session}, {"state", nullptr}}))
                    .is_null());
    EXPECT_TRUE(data_of("module_view_state", envelope(session)).is_null());
    EXPECT_EQ(data_of("module_events", envelope(session)), json::array());
    // Neither the session nor the call exists, and cancelling still answers null.
    EXPECT_TRUE(
        data_of("module_cancel_call", envelope({{"session", "x"}, {"call_id", "1"}})).is_null());
    const json host = data_of(
        "module_call",
        envelope(
            {{"session", session}, {"call_id", "1"}, {"method", "host_info"}, {"args", nullptr}}));
    EXPECT_EQ(host.at("name"), "Wordmere");
    // The reader is found by what the active package provides, without naming a module or a
    // session.
    EXPECT_EQ(data_of("module_reader", envelope(nullptr)), ref_json(ref));
    EXPECT_TRUE(data_of("module_close", envelope(session)).is_null());
    // The page closes a session again after its panel has closed it: no error, nothing changes.
    EXPECT_TRUE(data_of("module_close", envelope(session)).is_null());
    // Closing twice is accepted, but asking a closed session for its events is an error, so a page
    // that keeps polling learns that the session has ended.
    EXPECT_EQ(code_of(call("module_events", envelope(session))),
              model::code::module_session_closed);
}

// An idle panel polls its events ten times a second. While its session is settled the poll
// takes no thread from the pool for blocking work: with every one of them held, it is answered.
TEST_F(ModulePanels, AnIdleEventPollNeedsNoThreadForBlockingWork) {
    start_service();
    // Opening the session comes before the pool is filled, so that only the poll has to do without
    // a free thread.
    const auto ref = panel("xq.fenowl.reader", "panel.reader", false);
    const std::string session =
        data_of("module_open_ui", envelope({{"module_ref", ref_json(ref)}})).at("session");
    std::promise<void> release;
    const std::shared_future<void> held = release.get_future().share();
    std::atomic<int> holding{0};
    for (int i = 0; i < 4; ++i) {  // the fixture's pool has four threads
        // The shared future is captured by value, so each task keeps its own copy to wait on. The
        // counter is captured by reference and is touched just before the wait; the loop below
        // sees all four increments before the test goes on.
        runtime_.blocking().post([held, &holding] {
            ++holding;
            held.wait();
        });
    }
    // Polling before the fourth task has started could find a free thread and prove nothing.
    while (holding.load() < 4)
        std::this_thread::yield();
    EXPECT_EQ(data_of("module_events", envelope(session)), json::array());
    // Frees the four threads; without it they would go on waiting.
    release.set_value();
}

TEST_F(ModulePanels, TheExitClosesThePanelsExports) {
    start_service();
    auto service = std::static_pointer_cast<PanelService>(ui_->service.get());
    // Called directly on the service, since this step belongs to the exit and not to a page
    // command.
    service->close_export_jobs();
    // The retry names no job, so the refusal comes from the closed exports and not from an unknown
    // id.
    auto retry = service->host()->config().exports->retry_export_job(std::nullopt, dir_.path());
    ASSERT_FALSE(retry);
    EXPECT_EQ(retry.error().code, model::code::export_closed);
}

TEST_F(ModulePanels, TheConverterIsTheSmallestModuleIdProvidingItExactly) {
    start_service();
    // Installed first on purpose: with nothing else to choose from it is the converter, and it
    // must give way once a smaller id arrives.
    panel("xq.fenowl.zz", "panel.converter");
    EXPECT_TRUE(data_of("module_converter", envelope(nullptr)).is_object());
    const auto first = panel("xq.fenowl.aa", "panel.converter");
    // By id alone this one would win, as "a0" sorts before "aa". It provides the name in different
    // letter case, so it does not count, and "aa" stays the converter.
    panel("xq.fenowl.a0", "Panel.Converter");
    EXPECT_EQ(data_of("module_converter", envelope(nullptr)), ref_json(first));
}

// A build without native dialogs (the test host): a panel's dialog fails, its other calls run.
TEST_F(ModulePanels, WithoutADialogHostOnlyTheDialogCallsFail) {
    // The null argument is the absent dialog host; the panel commands are installed with it before
    // any session is opened.
    install_module_panel_bodies(dispatcher_, nullptr);
    start_service();
    // The panel holds export.run, so the failing folder dialog is put down to the missing host and
    // not to a missing permission.
    const auto ref = panel("xq.fenowl.converter", "panel.converter", false,
                           {"library.read", "source.select", "export.run"});
    const std::string session =
        data_of("module_open_ui", envelope({{"module_ref", ref_json(ref)}})).at("session");
    // An ASSERT, because the calls that follow are made by a panel that has reported itself ready.
    ASSERT_EQ(call("module_ready", envelope({{"session", session},
                                             {"module_id", ref.id},
                                             {"version", "1.2.0"},
                                             {"state", nullptr}}))
                  .kind,
              Outcome::Kind::value);
    // Each call gets its own id, so no refusal below can stem from a repeated one.
    const auto request = [&](const std::string& id, const std::string& method) {
        return envelope(
            {{"session", session}, {"call_id", id}, {"method", method}, {"args", nullptr}});
    };
    EXPECT_EQ(data_of("module_call", request("1", "host_info")).at("name"), "Wordmere");
    EXPECT_EQ(code_of(call("module_call", request("2", "choose_export_folder"))),
              model::code::internal_error);
    // The dialog's call let go of what it held: the next one runs, and fails the same way.
    EXPECT_EQ(code_of(call("module_call", request("3", "choose_export_folder"))),
              model::code::internal_error);
    // An ordinary call after two failed dialogs shows that the session is still usable.
    EXPECT_EQ(data_of("module_call", request("4", "host_info")).at("name"), "Wordmere");
    EXPECT_TRUE(data_of("module_close", envelope(session)).is_null());
}

}  // namespace
}  // namespace wordmere::commands::testing
