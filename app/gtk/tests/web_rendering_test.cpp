// The web view's drawing choice: from the device folder's names and the override.
#include "web_rendering.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using wordmere::gtk::choose_web_rendering;
using wordmere::gtk::GpuDevices;
using wordmere::gtk::read_gpu_devices;
using wordmere::gtk::WebRendering;

// One table row. The two values in the inner braces of `devices` are the names found under `dri`
// and the NVIDIA flag.
struct Case {
    const char* name;
    GpuDevices devices;
    // `std::nullopt` means no override was given. An empty string is a separate input with its own
    // row, and it must lead to the same choice as no override.
    std::optional<std::string_view> forced;
    WebRendering expected;
};

TEST(WebRendering, ChoosesFromDevicesAndOverride) {
    const Case cases[] = {
        {"a render node",
         {{"by-path", "card0", "renderD128"}, false},
         std::nullopt,
         WebRendering::gpu},
        {"no dri folder (a virtual X server)", {{}, false}, std::nullopt, WebRendering::cpu},
        {"a display card without a render node",
         {{"card0", "by-path"}, false},
         std::nullopt,
         WebRendering::cpu},
        {"a name that only starts like a render node",
         {{"renderD", "renderDx1"}, false},
         std::nullopt,
         WebRendering::cpu},
        {"an NVIDIA node without dri", {{}, true}, std::nullopt, WebRendering::gpu},
        {"forced to the CPU beside a render node",
         {{"renderD128"}, true},
         "cpu",
         WebRendering::cpu},
        {"forced to the GPU without any device", {{}, false}, "gpu", WebRendering::gpu},
        {"an unknown override is ignored", {{}, false}, "GPU", WebRendering::cpu},
        {"an empty override is ignored", {{"renderD129"}, false}, "", WebRendering::gpu},
    };
    // `EXPECT_EQ` lets the loop go on after a failing row, and the streamed name tells which row
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(choose_web_rendering(c.devices, c.forced), c.expected) << c.name;
    }
}

// The functions under test have no using-declaration here: argument-dependent lookup finds them
// through the namespace of `WebRendering`.
TEST(WebRendering, OnlyTheCpuAsksTheEngineForItsCpuPainterOnTwoThreads) {
    EXPECT_TRUE(web_engine_environment(WebRendering::gpu).empty());
    // Vector equality compares position by position, so the order of the variables is checked as
    // well as their values.
    const std::vector<std::pair<std::string, std::string>> cpu = {
        {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
        {"WEBKIT_SKIA_CPU_PAINTING_THREADS", "2"},
        {"LP_NUM_THREADS", "2"}};
    EXPECT_EQ(web_engine_environment(WebRendering::cpu), cpu);
}

TEST(WebRendering, OnlyTheCpuChangesTheEngineFeaturesAndScrollBars) {
    EXPECT_TRUE(web_engine_features(WebRendering::gpu).empty());
    // No value and `false` are different answers: an empty optional never equals `false`, so the
    // CPU check below would fail if nothing were returned.
    EXPECT_EQ(overlay_scrolling(WebRendering::gpu), std::nullopt);
    std::vector<std::pair<std::string, bool>> cpu;
    // Each feature is reduced to an owned name and its flag, so the comparison goes by text.
    for (const auto& f : web_engine_features(WebRendering::cpu)) {
        cpu.emplace_back(std::string(f.identifier), f.enabled);
    }
    const std::vector<std::pair<std::string, bool>> expected = {
        {"AsyncOverflowScrolling", false}, {"UseDamagingInformationForCompositing", true}};
    EXPECT_EQ(cpu, expected);
    EXPECT_EQ(overlay_scrolling(WebRendering::cpu), false);
}

// Gives each test a temporary folder that stands in for the device folder, so the results don't
// depend on the machine's own devices.
class DeviceFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, and the test name keeps the tests of one
        // process apart.
        dev_ = std::filesystem::temp_directory_path() /
               ("wordmere-dev-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dev_);
    }
    void TearDown() override { std::filesystem::remove_all(dev_); }
    // Makes a regular one-byte file, not a device node, so these tests rely on names alone.
    // Missing parent folders, such as `dri`, are made first.
    void touch(const std::filesystem::path& relative) {
        std::filesystem::create_directories((dev_ / relative).parent_path());
        std::ofstream(dev_ / relative).put('\0');
    }
    std::filesystem::path dev_;
};

TEST_F(DeviceFolder, ReadsRenderNodesAndNvidia) {
    touch("dri/card0");
    touch("dri/renderD128");
    touch("nvidiactl");
    const auto found = read_gpu_devices(dev_);
    EXPECT_TRUE(found.nvidia);
    // Both names count: `card0` is kept in the list, and picking out the render node is left to
    // `choose_web_rendering`.
    ASSERT_EQ(found.dri.size(), 2u);
    EXPECT_EQ(choose_web_rendering(found, std::nullopt), WebRendering::gpu);
}

TEST_F(DeviceFolder, AnEmptyFolderMeansTheCpu) {
    // A file outside `dri` with another name than `nvidiactl` must leave both results empty.
    touch("null");
    const auto found = read_gpu_devices(dev_);
    EXPECT_FALSE(found.nvidia);
    EXPECT_TRUE(found.dri.empty());
    EXPECT_EQ(choose_web_rendering(found, std::nullopt), WebRendering::cpu);
}

TEST_F(DeviceFolder, AMissingFolderReadsAsNoDevices) {
    // `absent` is never created, so this covers a path that doesn't exist, where the test above
    // has a folder without `dri`.
    const auto found = read_gpu_devices(dev_ / "absent");
    EXPECT_FALSE(found.nvidia);
    EXPECT_TRUE(found.dri.empty());
}

}  // namespace
