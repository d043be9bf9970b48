// The starter installation on the road of the module commands: the first module list or reader
// lookup of a fresh profile installs and activates the starter packages, once, and a failed
// installation is what both commands answer.

#include <future>

#include "commands_fixture.hpp"
#include "install_fixture.hpp"
#include "modules_test_support.hpp"
#include "signing.hpp"
#include "wmmod_builder.hpp"
#include "wordmere/commands/module_operations.hpp"
#include "wordmere/commands/module_panels.hpp"
#include "wordmere/commands/starter.hpp"
#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::commands::testing {
namespace {

using modules::testing::PackageBuilder;

class StarterCommands : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        shell_.states().manage(ui_);
        shell_.states().manage(control_);
        auto opened = modules::ModuleManager::open(dir_.path() / "modules", trust_.state,
                                                   modules::testing::core());
        ASSERT_TRUE(opened) << opened.error().to_text();
        manager_ = std::shared_ptr<modules::ModuleManager>(std::move(*opened));
        fs::create_directories(starter_);
    }

    // The services as start-up wires them: one installer held by the panel service and handed
    // on to the operation controller by the module operations' hook.
    void start_services() {
        module_host::ModuleServiceConfig c;
        c.manager = manager_;
        c.library = module_host::make_host_library(library_, "http://127.0.0.1:4555/");
        c.assets = module_host::ModuleAssetServer::start().value();
        c.resource_base = "http://127.0.0.1:4555/";
        c.searches = panel_search_admissions(desktop_);
        auto host = std::make_shared<module_host::ModuleService>(std::move(c));
        auto starter = make_starter_installer(
            starter_, manager_, std::shared_ptr<modules::ModuleProber>(&prober_, [](auto*) {}));
        panels_ = std::make_shared<PanelService>(std::move(host), std::move(starter));
        ui_->service.set(panels_);

        shell::StartupServices services;
        add_module_operation_services(services);
        services.desktop_service(library_, library::LibraryResourceServer{});
        auto controller = services.operation_controller(panels_);
        ASSERT_TRUE(controller);
        control_->controller.set(controller);
    }

    // A signed starter package under its file name in the starter folder.
    void put_panel(const std::string& file, const std::string& id, const std::string& provides,
                   const std::string& version = "1.0.0") {
        PackageBuilder b(trust_, id, version);
        b.manifest.kind = contracts::ModuleKind::ui;
        b.manifest.target = "any";
        b.manifest.requires_.worker_protocol.reset();
        b.manifest.requires_.import_contract.reset();
        b.manifest.requires_.ui_sdk = "^1";
        b.manifest.provides = {provides};
        b.manifest.permissions = {"library.read"};
        b.manifest.source_filters.clear();
        b.manifest.entrypoint = "payload/panel.js";
        b.files = {{"payload/panel.js", "(function(){})();", false}};
        b.write(starter_ / file);
    }
    void put_importer(const std::string& file, const std::string& id, const std::string& provides) {
        PackageBuilder b(trust_, id);
        b.manifest.provides = {provides};
        b.write(starter_ / file);
    }
    void put_required() {
        put_panel("reader.wmmod", "xq.fenowl.reader", "panel.reader");
        put_importer("dsl.wmmod", "xq.fenowl.import.dsl", "import.dsl");
        put_importer("mdx.wmmod", "xq.fenowl.import.mdx", "import.mdx");
    }

    json managed_list() { return data_of("list_modules", envelope({{"include", "managed"}})); }

    modules::testing::TrustFixture trust_;
    modules::testing::FakeProber prober_;
    std::shared_ptr<modules::ModuleManager> manager_;
    std::shared_ptr<shell::ModuleUiState> ui_ = std::make_shared<shell::ModuleUiState>();
    std::shared_ptr<shell::ModuleControlState> control_ =
        std::make_shared<shell::ModuleControlState>();
    std::shared_ptr<PanelService> panels_;
    fs::path starter_ = dir_.path() / "starter";
};

TEST_F(StarterCommands, TheHookHandsThePanelServicesInstallerToTheController) {
    start_services();
    const auto controller =
        std::dynamic_pointer_cast<OperationController>(control_->controller.get());
    ASSERT_TRUE(controller);
    ASSERT_TRUE(panels_->starter());
    EXPECT_EQ(controller->starter(), panels_->starter());
}

TEST_F(StarterCommands, TheFirstReaderLookupInstallsTheStartersOnce) {
    put_required();
    start_services();
    // The page's first calls on a fresh profile come together; one installation serves both.
    auto lookup =
        std::async(std::launch::async, [&] { return data_of("module_reader", envelope(nullptr)); });
    const json page = managed_list();
    const json reader = lookup.get();

    ASSERT_TRUE(reader.is_object()) << reader.dump();
    EXPECT_EQ(reader.at("id"), "xq.fenowl.reader");
    EXPECT_EQ(reader.at("version"), "1.0.0");
    ASSERT_EQ(page.at("items").size(), 3u) << page.dump();
    for (const auto& item : page.at("items")) {
        EXPECT_EQ(item.at("active"), true) << item.dump();
        EXPECT_EQ(item.at("status"), "installed") << item.dump();
    }
    EXPECT_EQ(prober_.probed.size(), 3u);
    EXPECT_EQ(manager_->read_active_set().value().revision, 1);

    // With an active set the folder is not read again: a package that would not verify now
    // changes nothing.
    std::ofstream(starter_ / "reader.wmmod", std::ios::trunc) << "not a package";
    EXPECT_EQ(data_of("module_reader", envelope(nullptr)).at("id"), "xq.fenowl.reader");
    EXPECT_EQ(managed_list().at("items").size(), 3u);
    EXPECT_EQ(prober_.probed.size(), 3u);
    EXPECT_EQ(manager_->read_active_set().value().revision, 1);
}

TEST_F(StarterCommands, AFailedInstallationIsTheAnswerAndTheNextCallTriesAgain) {
    put_importer("dsl.wmmod", "xq.fenowl.import.dsl", "import.dsl");
    put_importer("mdx.wmmod", "xq.fenowl.import.mdx", "import.mdx");
    start_services();
    // The required reader is missing: both commands answer the installer's failure.
    EXPECT_EQ(code_of(call("module_reader", envelope(nullptr))), model::code::file_not_found);
    EXPECT_EQ(code_of(call("list_modules", envelope({{"include", "managed"}}))),
              model::code::file_not_found);
    EXPECT_TRUE(manager_->read_active_set().value().active.empty());

    // A reader package that is another panel stops the plan at its row.
    put_panel("reader.wmmod", "xq.fenowl.reader", "panel.converter", "0.9.0");
    EXPECT_EQ(code_of(call("module_reader", envelope(nullptr))),
              model::code::starter_module_mismatch);
    EXPECT_TRUE(manager_->read_active_set().value().active.empty());
    EXPECT_TRUE(prober_.probed.empty());

    // Once the packages are sound the next call installs them.
    put_required();
    EXPECT_EQ(data_of("module_reader", envelope(nullptr)).at("id"), "xq.fenowl.reader");
    EXPECT_EQ(manager_->read_active_set().value().active.size(), 3u);
}

TEST_F(StarterCommands, AStarterThatFailsItsProbeActivatesNothing) {
    put_required();
    prober_.answer = [](const modules::InstalledModuleVersion&)
        -> std::optional<model::Result<modules::ProbeReport>> {
        return model::Result<modules::ProbeReport>(
            std::unexpected(model::AppError::make("probe_failed", "the panel did not start")));
    };
    start_services();
    const auto answer = call("module_reader", envelope(nullptr));
    EXPECT_EQ(answer.kind, Outcome::Kind::error) << answer.text;
    EXPECT_TRUE(manager_->read_active_set().value().active.empty());
    EXPECT_FALSE(prober_.probed.empty());
}

TEST_F(StarterCommands, WithoutAStarterFolderNothingIsInstalled) {
    fs::remove_all(starter_);
    start_services();
    EXPECT_TRUE(data_of("module_reader", envelope(nullptr)).is_null());
    EXPECT_EQ(managed_list().at("items"), json::array());
    EXPECT_TRUE(prober_.probed.empty());
}

}  // namespace
}  // namespace wordmere::commands::testing
