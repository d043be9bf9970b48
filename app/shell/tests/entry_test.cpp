#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "support/fake_shell.hpp"
#include "wordmere/shell/entry.hpp"
#include "wordmere/shell/startup.hpp"

namespace {

using namespace wordmere;
using namespace wordmere::shell;

// Puts a program name in front, so the arguments a test passes begin at index 1 as they do in a
// real argv.
Road road(std::vector<const char*> args) {
    args.insert(args.begin(), "/usr/bin/wordmere-zuno");
    return read_command_line(args);
}

TEST(CommandLine, Roads) {
    EXPECT_TRUE(std::holds_alternative<RunRoad>(road({})));
    // The restore flag counts when it matches exactly, case included; near misses and an empty
    // first argument fall through to a normal run even with two paths after them.
    for (const char* first :
         {"--Restore-Profile", "--restore-profile=x", "--restore", "-r", "run", ""}) {
        EXPECT_TRUE(std::holds_alternative<RunRoad>(road({first, "/p", "/b"}))) << first;
    }
    const auto none = road({"--restore-profile"});
    ASSERT_TRUE(std::holds_alternative<StopRoad>(none));
    EXPECT_EQ(std::get<StopRoad>(none).message, "Укажите текущий profile");
    EXPECT_EQ(std::get<StopRoad>(none).status, 101);
    const auto one = road({"--restore-profile", "/p"});
    EXPECT_EQ(std::get<StopRoad>(one).message, "Укажите совместимый backup");
    EXPECT_EQ(std::get<StopRoad>(one).status, 101);
    // An empty argument is present; a third path is ignored; bytes pass unchanged.
    const auto two = road({"--restore-profile", "", "/b\xff", "/ignored"});
    ASSERT_TRUE(std::holds_alternative<RestoreRoad>(two));
    EXPECT_EQ(std::get<RestoreRoad>(two).profile, "");
    EXPECT_EQ(std::get<RestoreRoad>(two).backup.native(), "/b\xff");
}

// Collects what run_restore writes to its error stream through a temporary file. The rewind is
// needed because the writes leave the position at the end, where a read would return nothing.
std::string run_and_capture(const RestoreRoad& r, const RestoreFn& fn, int& status) {
    std::FILE* err = std::tmpfile();
    status = run_restore(r, fn, err);
    std::rewind(err);
    std::string text;
    char buf[256];
    while (const auto n = std::fread(buf, 1, sizeof buf, err))
        text.append(buf, n);
    std::fclose(err);
    return text;
}

TEST(CommandLine, RestoreOutcome) {
    // Starts at a value neither outcome yields, so a status that was never assigned cannot pass
    // for success.
    int status = -1;
    std::filesystem::path got_profile, got_backup;
    const auto ok = [&](const std::filesystem::path& p,
                        const std::filesystem::path& b) -> model::Result<void> {
        got_profile = p;
        got_backup = b;
        return {};
    };
    EXPECT_EQ(run_and_capture({"/p", "/b"}, ok, status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got_profile, "/p");
    EXPECT_EQ(got_backup, "/b");

    const auto refused = [](const std::filesystem::path&,
                            const std::filesystem::path&) -> model::Result<void> {
        return model::fail(model::code::profile_in_use, "Профиль занят другой операцией");
    };
    EXPECT_EQ(run_and_capture({"/p", "/b"}, refused, status),
              "profile_in_use: Профиль занят другой операцией\n");
    EXPECT_EQ(status, 1);
}

struct ClosingUi : ModuleUiService {
    void close_export_jobs() override { ++closed; }
    // Notes whether any export had been closed by the time the page's work ended; the optional
    // stays empty if this call never comes.
    void page_closed() override { page_closed_before_exports = closed == 0; }
    int closed = 0;
    std::optional<bool> page_closed_before_exports;
};

TEST(ExitEvent, SetsTheFlagEndsThePagesWorkAndClosesExports) {
    std::atomic<bool> flag{false};
    shell::testing::FakeShell before_startup;
    on_exit_event(before_startup, flag);
    EXPECT_TRUE(flag.load());

    // Here the state is managed but its service was never set, unlike the shell above, which has
    // no state at all. Neither may make the exit event fail.
    shell::testing::FakeShell emptied;
    emptied.states().manage(std::make_shared<ModuleUiState>());
    on_exit_event(emptied, flag);

    shell::testing::FakeShell running;
    auto ui = std::make_shared<ClosingUi>();
    auto state = std::make_shared<ModuleUiState>();
    state->service.set(ui);
    running.states().manage(state);
    on_exit_event(running, flag);
    EXPECT_EQ(ui->closed, 1);
    // The page's work goes first: ending it never waits, closing the exports may.
    EXPECT_EQ(ui->page_closed_before_exports, true);
}

}  // namespace
