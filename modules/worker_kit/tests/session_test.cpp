// The worker's session on a clock of the test's own, over pipes that stand for the host.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/worker_kit/outbox_writer.hpp"
#include "wordmere/worker_kit/session.hpp"
#include "worker_root.hpp"

namespace wordmere::worker_kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pipe {
    base::UniqueFd read;
    base::UniqueFd write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read.reset(fds[0]);
            write.reset(fds[1]);
        }
    }
};

class Session : public ::testing::Test {
  protected:
    WorkerArgs args() const { return {"job-1", "nonce-1", root_.module(), std::nullopt}; }
    fs::path outbox() const { return root_.outbox(); }

    // The types of every frame the worker wrote, once its end of the pipe is closed.
    static std::vector<std::string> frame_types(Pipe& from_worker) {
        from_worker.write.reset();
        worker::FrameReader reader(from_worker.read.get());
        std::vector<std::string> out;
        for (;;) {
            auto frame = worker::read_worker_frame(reader);
            if (!frame || !*frame) return out;
            out.push_back((*frame)->type);
        }
    }

    testing::WorkerRoot root_{"worker-session-", "xq.test.session", "1.0.0"};
};

TEST_F(Session, HeartbeatsKeepTheirOwnClockWhileBatchesFlow) {
    // A fast import: an entry every 10 ms, so a batch of 128 goes out every 1.28 s, more often
    // than heartbeats are due. The host counts only heartbeats, so they must go out regardless.
    Pipe to_worker, from_worker;
    Clock::time_point now{};
    WorkerSession session(args(), to_worker.read.get(), from_worker.write.get(),
                          [&] { return now; });
    constexpr int kBatches = 20;
    // The host's start and its acknowledgement of every batch, waiting in the pipe.
    worker::FrameWriter host("job-1", to_worker.write.get());
    ASSERT_TRUE(
        host.write("start", testing::import_start_body(root_.path() / "a.dsl", {}, outbox())));
    for (int i = 1; i <= kBatches; ++i)
        ASSERT_TRUE(host.write("ack", std::to_string(i)));

    ASSERT_TRUE(session.handshake("import_contract").has_value());
    {
        OutboxWriter out(session, outbox());
        model::ImportedEntry entry;
        entry.source_id = "1";
        entry.source_name = "a.dsl";
        entry.raw_headwords = {"word"};
        entry.headwords = {{"word", "word", model::HeadwordKind::primary}};
        entry.display_headword = "word";
        entry.source_fingerprint = std::string(64, 'a');
        for (std::size_t i = 0; i < kBatches * kBatchLines; ++i) {
            now += 10ms;
            ASSERT_TRUE(out.entry(entry).has_value());
        }
        ASSERT_TRUE(out.finish().has_value());
    }

    const auto types = frame_types(from_worker);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "hello");
    std::size_t artifacts = 0, heartbeats = 0;
    for (const auto& type : types) {
        artifacts += type == "artifact";
        heartbeats += type == "heartbeat";
    }
    EXPECT_EQ(artifacts, std::size_t{kBatches});
    // 25.6 s of the worker's clock: one heartbeat every 2 s.
    EXPECT_EQ(heartbeats, 12u);
}

TEST_F(Session, AnIdleSessionBeatsOnlyWhenDue) {
    Pipe to_worker, from_worker;
    Clock::time_point now{};
    WorkerSession session(args(), to_worker.read.get(), from_worker.write.get(),
                          [&] { return now; });
    ASSERT_TRUE(session.tick().has_value());  // nothing due yet
    now += kHeartbeatEvery - 1ms;
    ASSERT_TRUE(session.tick().has_value());
    now += 1ms;
    ASSERT_TRUE(session.tick().has_value());
    ASSERT_TRUE(session.tick().has_value());  // just sent
    now += kHeartbeatEvery;
    ASSERT_TRUE(session.tick().has_value());
    EXPECT_EQ(frame_types(from_worker), (std::vector<std::string>{"heartbeat", "heartbeat"}));
}

}  // namespace
}  // namespace wordmere::worker_kit
