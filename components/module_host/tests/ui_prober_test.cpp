#include "wordmere/module_host/ui_prober.hpp"

#include "panel_fixture.hpp"

namespace wordmere::module_host::testing {
namespace {

using namespace std::chrono_literals;

class UiProbe : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        prober = make_ui_prober(service);
    }
    modules::InstalledModuleVersion version() {
        const auto e = install(panel_package(trust));
        return {e.manifest, e.module_ref, manager->store().version_path(e.module_ref).value()};
    }
    std::shared_ptr<modules::ModuleProber> prober;
};

TEST_F(UiProbe, AReadyPanelConfirmsItsVersion) {
    const auto v = version();
    auto pending = prober->probe(v, manager->capabilities());
    EXPECT_FALSE(pending->wait_until(std::chrono::steady_clock::now() + 10ms));
    const auto requests = service->take_probe_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].read_only);
    ready(requests[0]);
    auto report = pending->wait_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(report);
    ASSERT_TRUE(*report) << (*report).error().to_text();
    EXPECT_EQ((*report)->reported_ref, v.module_ref);
    EXPECT_EQ((*report)->confirmed_capabilities, std::vector<std::string>{"panel.reader"});
    EXPECT_EQ(service->open_session_count(), 0u);
    EXPECT_FALSE(pending->wait_until(std::chrono::steady_clock::now()));
}

TEST_F(UiProbe, AnAbandonedProbeLeavesNothing) {
    auto pending = prober->probe(version(), manager->capabilities());
    EXPECT_EQ(service->open_session_count(), 1u);
    pending.reset();
    EXPECT_EQ(service->open_session_count(), 0u);
    EXPECT_EQ(service->assets().registration_count(), 0u);
    EXPECT_TRUE(service->take_probe_requests().empty());
}

TEST_F(UiProbe, APanelClosedBeforeReadyFailsTheProbe) {
    auto pending = prober->probe(version(), manager->capabilities());
    const auto requests = service->take_probe_requests();
    ASSERT_EQ(requests.size(), 1u);
    service->close_ui_session(requests[0].session);
    auto report = pending->wait_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(report);
    ASSERT_FALSE(*report);
    EXPECT_EQ((*report).error().code, code::module_session_closed);
}

TEST_F(UiProbe, AProbeOfABrokenPackageEndsAtOnce) {
    auto v = version();
    std::filesystem::remove(v.folder / "module.sig");
    auto pending = prober->probe(v, manager->capabilities());
    auto report = pending->wait_until(std::chrono::steady_clock::now());
    ASSERT_TRUE(report);
    ASSERT_FALSE(*report);
    EXPECT_EQ((*report).error().code, code::file_not_found);
}

}  // namespace
}  // namespace wordmere::module_host::testing
