#include "wordmere/module_host/ui_prober.hpp"

#include <optional>
#include <thread>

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

// The window closed: the page that would mount the panels is gone. A probe waiting for its panel,
// taken by the page or still queued, ends at once without a verdict on the module (the installer
// then fails it as past its limit and leaves the version's status alone), and so does every probe
// started afterwards. The deadlines are far off: only the end of the page can end these waits.
TEST_F(UiProbe, WhenThePageIsGoneEveryProbeEndsAtOnceWithoutAVerdict) {
    const auto v = version();
    auto taken = prober->probe(v, manager->capabilities());
    ASSERT_EQ(service->take_probe_requests().size(), 1u);
    auto queued = prober->probe(v, manager->capabilities());
    const auto far = std::chrono::steady_clock::now() + 1h;
    std::optional<std::optional<Result<modules::ProbeReport>>> waited;
    std::thread waiter([&] { waited = taken->wait_until(far); });
    service->end_ui_probes();
    waiter.join();
    ASSERT_TRUE(waited);
    EXPECT_FALSE(*waited);
    EXPECT_FALSE(queued->wait_until(far));
    EXPECT_TRUE(service->take_probe_requests().empty());

    auto later = prober->probe(v, manager->capabilities());
    EXPECT_FALSE(later->wait_until(far));
    EXPECT_TRUE(service->take_probe_requests().empty());
    taken.reset();
    queued.reset();
    later.reset();
    EXPECT_EQ(service->open_session_count(), 0u);
    EXPECT_EQ(service->assets().registration_count(), 0u);
}

// A panel that reported ready before the page went keeps its verdict.
TEST_F(UiProbe, AReadyReportedBeforeThePageWentStands) {
    const auto v = version();
    auto pending = prober->probe(v, manager->capabilities());
    const auto requests = service->take_probe_requests();
    ASSERT_EQ(requests.size(), 1u);
    ready(requests[0]);
    service->end_ui_probes();
    auto report = pending->wait_until(std::chrono::steady_clock::now() + 1h);
    ASSERT_TRUE(report);
    ASSERT_TRUE(*report) << (*report).error().to_text();
    EXPECT_EQ((*report)->reported_ref, v.module_ref);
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
