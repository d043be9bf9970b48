// The process layer on its own: the group, the pipes and teardown.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/frames.hpp"
#include "wordmere/worker/process.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;

TEST(WorkerProcess, RunsInAGroupOfItsOwnUntilTerminated) {
    TempDir dir;
    // The shell leaves one sleep in the background, so the group has members besides its leader
    // and killing the leader alone would not empty it.
    auto process = spawn_worker_process({"/bin/sh", {"-c", "sleep 30 & sleep 30"}, dir.path()});
    ASSERT_TRUE(process.has_value()) << process.error().to_text();
    const pid_t pid = process->pid();
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    EXPECT_EQ(::kill(pid, 0), 0);
    // Signal 0 delivers nothing but still succeeds for members that are dead and not yet reaped,
    // so the loop below allows them about two seconds.
    process->terminate();
    // The whole group is gone: signalling it finds nobody.
    for (int i = 0; i < 200 && ::kill(-pid, 0) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(-pid, 0), 0);
    process->terminate();  // a second time does nothing
}

TEST(WorkerProcess, AProgramThatCannotStartIsASpawnFailure) {
    TempDir dir;
    // First the program is missing, then /bin/true is there but the working folder is not. Both
    // must come back as the same spawn failure to the caller.
    auto missing = spawn_worker_process({dir / "none", {}, dir.path()});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_text(), "worker_spawn_failed: Не удалось запустить worker");
    auto no_folder = spawn_worker_process({"/bin/true", {}, dir / "none"});
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().code, model::code::worker_spawn_failed);
}

TEST(WorkerProcess, ItsInputNeverBlocksTheCore) {
    TempDir dir;
    auto process = spawn_worker_process({"/bin/sh", {"-c", "sleep 30"}, dir.path()});
    ASSERT_TRUE(process.has_value());
    FrameWriter writer("job", process->input().get());
    const std::string body(60000, 'x');
    // Starts out as success, so the loop runs until the first failed write. The sleeping shell
    // reads nothing and ten bodies come to 600000 bytes, far beyond the 65536 a Linux pipe holds
    // by default, so some write has to reach its 200 ms deadline.
    Result<void> r;
    for (int i = 0; i < 10 && r; ++i)
        r = writer.write("ack", body, Clock::now() + 200ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::worker_input_timeout);
}

}  // namespace
}  // namespace wordmere::worker
