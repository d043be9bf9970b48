/*
 * Runs the program named by WORDMERE_FAKE_WORKER as a real child process and speaks the framed
 * protocol with it over two pipes. Child owns the process and our ends of the pipes; FrameReader
 * and FrameWriter work on the descriptors it hands out, so it is declared first and outlives them.
 * worker_args picks the behaviour through the mode argument. Each test reads until the expected
 * error or the end of the stream, then takes the exit code from wait.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "wordmere/base/random.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/wire/frames.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/contracts/wire/worker_rules.hpp"

extern char** environ;

namespace wordmere::contracts::wire {
namespace {

// The worker as a child process: its standard input and output are our pipes, every other
// descriptor is close-on-exec, and it runs in a process group of its own.
class Child {
  public:
    // SIGPIPE is ignored for the whole test process, so a write to a worker that has gone fails
    // with EPIPE instead of ending the tests. args[0] must be a path, as posix_spawn does not
    // search PATH.
    explicit Child(std::vector<std::string> args) {
        ::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        // Without O_CLOEXEC the child would inherit the write end of its own input and would not
        // see end of input after close_input.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // These locals close the child's ends in the parent on return; a write end left open here
        // would keep output() from reaching end of file.
        base::UniqueFd child_in(in[0]);
        base::UniqueFd child_out(out[1]);
        to_child_.reset(in[1]);
        from_child_.reset(out[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 leaves close-on-exec off on the new descriptor, so 0 and 1 survive the exec.
        posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes a new group whose id is the child's pid, which kill(-pid_) in the
        // destructor relies on.
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // Runs before the pipe members close. After a successful wait pid_ is -1, so a child already
    // reaped is not signalled.
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            wait();
        }
    }
    // Blocks until the child ends; death by a signal gives -1 instead of an exit code.
    int wait() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int input() const { return to_child_.get(); }
    int output() const { return from_child_.get(); }
    void close_input() { to_child_.reset(); }

  private:
    pid_t pid_ = -1;
    base::UniqueFd to_child_;
    base::UniqueFd from_child_;
};

std::vector<std::string> worker_args(const std::string& job, const std::string& nonce,
                                     const char* mode) {
    return {WORDMERE_FAKE_WORKER, "--job",        job,      "--nonce", nonce,
            "--module-root",      "/nonexistent", "--mode", mode};
}

TEST(FakeWorker, ExchangesHelloStartAndCancel) {
    const auto job = base::new_uuid_v4().value();
    const auto nonce = base::new_uuid_v4().value();
    Child worker(worker_args(job, nonce, "normal"));
    FrameReader from_worker(worker.output());
    FrameWriter to_worker(job, worker.input());
    std::uint64_t last = 0;
    // Reads one frame and checks it against the job and the last sequence number, which it then
    // moves on. A failed read or an early end is recorded and yields an empty envelope, so the
    // test goes on.
    auto next = [&] {
        auto frame = read_worker_frame(from_worker);
        EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error().to_text());
        auto envelope = frame.value_or(std::nullopt).value_or(WireEnvelopeV1{});
        auto n = check_worker_envelope(envelope, job, last);
        EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().to_text());
        last = n.value_or(last);
        return envelope;
    };

    const auto hello = next();
    const ModuleRef pinned{"xq.fenowl.import.dsl", Version::parse("1.0.0").value(),
                           std::string(kCoreTarget), ""};
    EXPECT_TRUE(check_worker_hello(hello.type, hello.body, pinned, nonce, std::string(64, '0'),
                                   "import_contract")
                    .has_value());

    ImportStartBody start;
    start.main = NativePathV1::from_path("/src/a.dsl");
    ASSERT_TRUE(to_worker.write("start", start.to_json_value()).has_value());
    const auto beat = next();
    EXPECT_EQ(beat.type, "heartbeat");
    // The heartbeat echoes the start body, which shows that it reached the worker intact.
    EXPECT_EQ(beat.body["seen"], start.to_json_value());

    ASSERT_TRUE(to_worker.write_control("cancel").has_value());
    const auto error = next();
    EXPECT_EQ(error.type, "error");
    // Hello, heartbeat and error are the first, second and third frames; the number travels as a
    // string.
    EXPECT_EQ(error.sequence, "3");
    const auto sent = app_error_from_worker_value(error.body);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(worker_error_for_run(*sent, job, true).to_text(), "cancelled: Операция отменена");
    // nullopt means the stream ended between frames, unlike an end inside one, which is an error.
    EXPECT_EQ(read_worker_frame(from_worker).value(), std::nullopt);
    EXPECT_EQ(worker.wait(), 0);
}

// The job and nonce can be dummies, since this test checks no envelope or hello.
TEST(FakeWorker, GarbageOnItsOutputIsRefused) {
    Child worker(worker_args("j", "n", "garbage"));
    FrameReader from_worker(worker.output());
    const auto r = read_worker_frame(from_worker);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Мусор в управляющем канале worker");
    EXPECT_EQ(worker.wait(), 0);
}

TEST(FakeWorker, AnOutputThatEndsInsideAFrameIsUnfinished) {
    Child worker(worker_args("j", "n", "unfinished"));
    FrameReader from_worker(worker.output());
    const auto r = from_worker.next_frame();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Незавершённый frame worker");
    EXPECT_EQ(worker.wait(), 0);
}

TEST(FakeWorker, ClosingItsInputEndsTheWorker) {
    Child worker(worker_args("j", "n", "normal"));
    FrameReader from_worker(worker.output());
    // The first frame comes unprompted; taking it first means the next read can only meet the end
    // of the stream.
    ASSERT_TRUE(from_worker.next_frame().value().has_value());
    worker.close_input();
    EXPECT_EQ(from_worker.next_frame().value(), std::nullopt);
    EXPECT_EQ(worker.wait(), 0);
}

}  // namespace
}  // namespace wordmere::contracts::wire
