/*
 * Runs the fake worker program as a real child process and speaks the frame protocol with it over
 * two pipes. Each test starts a worker, reads its frames, and then expects exit code 0. Between
 * them they cover a full exchange ending in a cancel, an output cut off inside a frame, and a
 * worker whose input is closed. If an assertion leaves a test early, the destructor of the child
 * object kills and reaps the process.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "wordmere/contracts/random.hpp"
#include "wordmere/contracts/wire/frames.hpp"
#include "wordmere/contracts/wire/unique_fd.hpp"

extern char** environ;

namespace wordmere::contracts::wire {
namespace {

// The worker as a child process: its standard input and output are our pipes, every other
// descriptor is close-on-exec, and it runs in a process group of its own.
class Child {
  public:
    // The arguments are taken by value because argv needs writable pointers that stay valid until
    // the spawn call returns.
    explicit Child(std::vector<std::string> args) {
        ::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // These two own the child's ends and close them when the constructor returns. Had the
        // parent kept the write end of the child's output, reading would never reach end of file.
        UniqueFd child_in(in[0]);
        UniqueFd child_out(out[1]);
        to_child_.reset(in[1]);
        from_child_.reset(out[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates made by dup2 lose the close-on-exec flag, so descriptors 0 and 1 survive
        // the exec while the originals do not.
        posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group whose id is its pid, which lets the
        // destructor signal the negative pid and reach the whole group.
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            wait();
        }
    }
    int wait() {
        int status = 0;
        // Forgetting the pid once it is reaped keeps the destructor from signalling a number the
        // system may have reused.
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        // A worker ended by a signal gives -1, so it cannot pass for a clean exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int input() const { return to_child_.get(); }
    int output() const { return from_child_.get(); }
    void close_input() { to_child_.reset(); }

  private:
    pid_t pid_ = -1;
    UniqueFd to_child_;
    UniqueFd from_child_;
};

std::vector<std::string> worker_args(const std::string& job, const std::string& nonce,
                                     const char* mode) {
    return {WORDMERE_FAKE_WORKER, "--job",        job,      "--nonce", nonce,
            "--module-root",      "/nonexistent", "--mode", mode};
}

// A missing frame is recorded as a failure and parsed as JSON null, so the empty optional is never
// dereferenced.
nlohmann::json parse(const std::optional<std::string>& frame) {
    EXPECT_TRUE(frame.has_value());
    return nlohmann::json::parse(frame.value_or("null"));
}

TEST(FakeWorker, ExchangesHelloStartAndCancel) {
    const auto job = new_uuid_v4().value();
    const auto nonce = new_uuid_v4().value();
    Child worker(worker_args(job, nonce, "normal"));
    FrameReader from_worker(worker.output());
    FrameWriter to_worker(job, worker.input());
    std::uint64_t last = 0;
    // Checks each frame against the last accepted number and moves that number on; a refused frame
    // leaves it unchanged.
    auto accept = [&](const nlohmann::json& frame) {
        WireEnvelopeV1 e{frame["protocol_version"].get<std::uint32_t>(),
                         frame["job_id"].get<std::string>(), frame["sequence"].get<std::string>(),
                         frame["type"].get<std::string>(), frame["body"]};
        auto n = check_worker_envelope(e, job, last);
        EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().to_text());
        last = n.value_or(last);
        return e;
    };

    const auto hello = accept(parse(from_worker.next_frame().value()));
    EXPECT_EQ(hello.type, "hello");
    EXPECT_EQ(hello.body["nonce"], nonce);
    EXPECT_EQ(hello.body["import_contract"], 1);

    ASSERT_TRUE(to_worker.write("start", {{"main", "x"}}).has_value());
    const auto beat = accept(parse(from_worker.next_frame().value()));
    EXPECT_EQ(beat.type, "heartbeat");
    EXPECT_EQ(beat.body["seen"]["main"], "x");

    ASSERT_TRUE(to_worker.write_control("cancel").has_value());
    const auto error = accept(parse(from_worker.next_frame().value()));
    EXPECT_EQ(error.type, "error");
    // The hello was 1 and the heartbeat 2, so the reply to the cancel is 3.
    EXPECT_EQ(error.sequence, "3");
    EXPECT_EQ(error.body["code"], "cancelled");
    EXPECT_EQ(from_worker.next_frame().value(), std::nullopt);
    EXPECT_EQ(worker.wait(), 0);
}

TEST(FakeWorker, AnOutputThatEndsInsideAFrameIsUnfinished) {
    Child worker(worker_args("j", "n", "unfinished"));
    FrameReader from_worker(worker.output());
    // An output that stops inside a frame is an error, unlike a clean end, which is a success
    // holding no frame.
    const auto r = from_worker.next_frame();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Незавершённый frame worker");
    EXPECT_EQ(worker.wait(), 0);
}

TEST(FakeWorker, ClosingItsInputEndsTheWorker) {
    Child worker(worker_args("j", "n", "normal"));
    FrameReader from_worker(worker.output());
    ASSERT_TRUE(from_worker.next_frame().value().has_value());
    // This is the only open write end, since the child's copy closed on exec, so the worker now
    // sees end of file.
    worker.close_input();
    EXPECT_EQ(from_worker.next_frame().value(), std::nullopt);
    EXPECT_EQ(worker.wait(), 0);
}

}  // namespace
}  // namespace wordmere::contracts::wire
