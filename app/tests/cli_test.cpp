// The executable's command line, without any display: the restore road never touches the
// toolkit, and the run road fails cleanly when there is no display to open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wordmere/storage/testing/temp_folder.hpp"

extern char** environ;

namespace {

struct Result {
    int status = -1;
    std::string err;
};

Result run(std::vector<std::string> args) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=")) env.emplace_back(v);
    }
    env.push_back("XDG_DATA_HOME=/nonexistent/wordmere-cli-test");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), WORDMERE_ZUNO_EXE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Result r;
    if (rc != 0) return r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return r;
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
