// The executable's command line, without any display: the restore road never touches the
// toolkit, and the run road fails cleanly when there is no display to open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_executable.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

using wordmere::app_testing::run_executable;

// Without a display, and with no data folder to find.
wordmere::app_testing::Outcome run(std::vector<std::string> args) {
    return run_executable(std::move(args), wordmere::app_testing::environment_without(
                                               {"DISPLAY", "WAYLAND_DISPLAY"},
                                               {"XDG_DATA_HOME=/nonexistent/wordmere-cli-test"}));
}

TEST(CommandLine, RestoreRoadWithoutADisplay) {
    const wordmere::storage::testing::TempFolder folder;
    const std::string dir = folder.path();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--restore-profile"}, 101, "Укажите текущий profile\n"},
        {{"--restore-profile", "/tmp/p"}, 101, "Укажите совместимый backup\n"},
        // The profile folder does not exist, so host.lock cannot be opened inside it.
        {{"--restore-profile", dir + "/p", dir + "/b"},
         1,
         "file_not_found: Не удалось прочитать или записать локальные данные\n"},
        {{"--restore-profile", dir + "/p", dir + "/b", dir + "/third"},
         1,
         "file_not_found: Не удалось прочитать или записать локальные данные\n"},
        {{"--restore-profile", "", ""},
         1,
         "profile_backup_invalid: Некорректный backup или путь профиля\n"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.size() << " " << r.err;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CommandLine, AnyOtherFirstArgumentRunsTheApplication) {
    // Without a display the run road stops while building the shell.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--Restore-Profile", "/p", "/b"}, {"--restore-profile=x"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.status, 101) << r.err;
        EXPECT_NE(r.err.find("Не удалось запустить Wordmere: "), std::string::npos) << r.err;
    }
}

}  // namespace
