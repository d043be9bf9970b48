// The executable's failed start-up, under an X server: no window, one line on standard error
// and exit status 1.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_executable.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/module_host_config.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

using namespace wordmere;
namespace fs = std::filesystem;
using storage::testing::TempFolder;
using storage::testing::write_file;

// Runs the executable with its data and cache folders under `home`.
app_testing::Outcome run(const fs::path& home) {
    return app_testing::run_executable(
        {}, app_testing::environment_without({"XDG_DATA_HOME", "XDG_CACHE_HOME"},
                                             {"XDG_DATA_HOME=" + (home / "data").string(),
                                              "XDG_CACHE_HOME=" + (home / "cache").string()}));
}

// The toolkit may log lines of its own; the start-up writes exactly one starting so.
std::vector<std::string> startup_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Не удалось открыть Wordmere: ")) lines.push_back(line);
    }
    return lines;
}

TEST(StartupExecutable, AnUnreadableLocationRecordStopsWithStatusOne) {
    const TempFolder home;
    const auto app_data = home / "data" / std::string(shell::kIdentifier);
    fs::create_directories(app_data);
    write_file(app_data / "profile.location.json", "{\"encoding\":");
    const auto out = run(home.path());
    EXPECT_EQ(out.status, 1) << out.err;
    EXPECT_EQ(startup_lines(out.err),
              std::vector<std::string>{
                  "Не удалось открыть Wordmere: invalid_data: Некорректные данные пакета или API"})
        << out.err;
    // Nothing of the profile was opened.
    EXPECT_FALSE(fs::exists(app_data / "profile"));
}

TEST(StartupExecutable, ASecondInstanceStopsAtTheModuleRoot) {
    const TempFolder home;
    const auto app_data = home / "data" / std::string(shell::kIdentifier);
    // This test process is the first instance: it holds manager.lock.
    auto first =
        shell::module_host_config(app_data, app_data / "profile", shell::builtin_trust_root());
    ASSERT_TRUE(first) << first.error().to_text();
    const auto out = run(home.path());
    EXPECT_EQ(out.status, 1) << out.err;
    EXPECT_EQ(startup_lines(out.err),
              std::vector<std::string>{"Не удалось открыть Wordmere: module_registry_in_use: "
                                       "Registry уже открыт другим экземпляром Wordmere"})
        << out.err;
    EXPECT_FALSE(fs::exists(app_data / "profile"));
}

}  // namespace
