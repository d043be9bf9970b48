// The executable's failed start-up, under an X server: no window, one line on standard error
// and exit status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/module_host_config.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

extern char** environ;

namespace {

using namespace wordmere;
namespace fs = std::filesystem;
using storage::testing::TempFolder;
using storage::testing::write_file;

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the executable with its data and cache folders under `home`.
Outcome run(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_CACHE_HOME=")) {
            env.emplace_back(v);
        }
    }
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = WORDMERE_ZUNO_EXE;
    char* argv[] = {exe.data(), nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Outcome out;
    if (rc != 0) return out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return out;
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
