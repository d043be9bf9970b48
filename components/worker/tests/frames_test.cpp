/*
 * Drives the frame writer and the frame reader over real pipes and checks the exact bytes, the
 * sequence numbers, the size limit and the errors. A test usually fills a pipe, closes its write
 * end so that the reader can see the end, and then reads. Frames near the limit do not fit in a
 * pipe's buffer, so there one side runs on a second thread, which must be joined before the test
 * returns.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/worker/frames.hpp"

namespace wordmere::worker {
using namespace contracts::wire;
namespace {

constexpr const char* kJob = "0e5c3b9a-1d2f-4c6b-8a7e-3f1b2c4d5e6f";

// Owns both ends, and a test closes one early with reset. The constructor uses EXPECT because a
// fatal ASSERT contains a return that a constructor does not allow.
struct Pipe {
    base::UniqueFd read;
    base::UniqueFd write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// A pipe may take only part of a large buffer, so the rest is offered again until nothing is left.
// A failed ASSERT here leaves this helper, not the calling test.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Returns at end of file or on a read error. While a write end is still open it keeps waiting, so
// the caller has to close that end.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(FrameWriter, WritesTheCancelOfTheThirdFrameExactly) {
    Pipe p;
    FrameWriter writer(kJob, p.write.get());
    ASSERT_TRUE(writer.write("ack", "1").has_value());
    ASSERT_TRUE(writer.write("ack", "2").has_value());
    ASSERT_TRUE(writer.write_control("cancel").has_value());
    EXPECT_EQ(writer.last_sequence(), 3u);
    p.write.reset();
    const std::string job(kJob);
    EXPECT_EQ(drain(p.read.get()),
              "{\"protocol_version\":1,\"job_id\":\"" + job +
                  "\",\"sequence\":\"1\",\"type\":\"ack\",\"body\":\"1\"}\n"
                  "{\"protocol_version\":1,\"job_id\":\"" +
                  job +
                  "\",\"sequence\":\"2\",\"type\":\"ack\",\"body\":\"2\"}\n"
                  "{\"protocol_version\":1,\"job_id\":\"" +
                  job + "\",\"sequence\":\"3\",\"type\":\"cancel\",\"body\":null}\n");
}

TEST(FrameWriter, RefusesTooLargeFramesAndAnExhaustedCounter) {
    Pipe p;
    FrameWriter writer(kJob, p.write.get());
    std::string envelope_overhead;
    // Measures the frame around an empty body. Each 'a' then adds one byte, as it needs no JSON
    // escaping, so the body length brings the text to the limit exactly.
    to_worker_frame_json(WireEnvelopeV1{1, kJob, "1", "ack", ""}, envelope_overhead);
    // Text of exactly 0x100000 bytes is refused; one byte less passes.
    const std::size_t body_len = kMaxFrameBytes - envelope_overhead.size();
    auto big = writer.write("ack", std::string(body_len, 'a'));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().to_text(), "worker_frame_too_large: Превышен предел frame worker");
    // A refused frame uses up no number. The next one is therefore again "1", and the measured
    // overhead still holds for it.
    EXPECT_EQ(writer.last_sequence(), 0u);
    // The frame is larger than a pipe's usual buffer, so without a concurrent reader the write
    // would block for good. Closing the write end before the join is what lets the drain finish.
    std::thread reader([&] { drain(p.read.get()); });
    EXPECT_TRUE(writer.write("ack", std::string(body_len - 1, 'a')).has_value());
    p.write.reset();
    reader.join();

    Pipe q;
    // The counter starts at its highest value, so there is no next number. The writer must fail
    // instead of wrapping round to 0.
    FrameWriter last(kJob, q.write.get(), UINT64_MAX);
    const auto exhausted = last.write_control("cancel");
    ASSERT_FALSE(exhausted.has_value());
    EXPECT_EQ(exhausted.error().to_text(), "worker_sequence_invalid: Исчерпан sequence");
}

TEST(FrameWriter, ReportsAClosedPipeAsAnIoFailure) {
    ::signal(SIGPIPE, SIG_IGN);
    Pipe p;
    // With no read end left, a write raises SIGPIPE, which would kill the test process if it were
    // not ignored. Ignored, it becomes an ordinary write error.
    p.read.reset();
    FrameWriter writer(kJob, p.write.get());
    const auto r = writer.write_control("cancel");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::io_error);
}

TEST(FrameReader, CutsFramesAtLineFeeds) {
    Pipe p;
    // The second frame ends in a carriage return and a line feed. Both stay in the returned text,
    // since only the line feed cuts and nothing is stripped.
    write_all(p.write.get(), "{\"a\":1}\n{\"b\":2}\r\n");
    p.write.reset();
    FrameReader reader(p.read.get());
    EXPECT_EQ(reader.next_frame().value(), std::optional<std::string>("{\"a\":1}\n"));
    EXPECT_EQ(reader.next_frame().value(), std::optional<std::string>("{\"b\":2}\r\n"));
    EXPECT_EQ(reader.next_frame().value(), std::nullopt);  // clean end right after a line feed
    EXPECT_EQ(reader.next_frame().value(), std::nullopt);
}

TEST(FrameReader, EndInsideAFrameIsUnfinished) {
    Pipe p;
    write_all(p.write.get(), "{\"a\":1}\n{\"b\"");
    p.write.reset();
    FrameReader reader(p.read.get());
    ASSERT_TRUE(reader.next_frame().value().has_value());
    // The remaining bytes have no line feed before the end, so the result is an error and not the
    // empty optional that marks a clean end.
    const auto r = reader.next_frame();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_text(), "worker_invalid_json: Незавершённый frame worker");
}

TEST(FrameReader, EmptyOutputIsACleanEnd) {
    Pipe p;
    p.write.reset();
    FrameReader reader(p.read.get());
    EXPECT_EQ(reader.next_frame().value(), std::nullopt);
}

TEST(FrameReader, TakesAFrameOfExactlyTheLimit) {
    Pipe p;
    // The limit counts the line feed: one byte less than the limit plus '\n' is exactly the limit.
    // The short frame sent after it shows that the reader finds the next boundary correctly.
    std::string frame(kMaxFrameBytes - 1, 'x');
    frame += '\n';
    std::thread writer([&] {
        write_all(p.write.get(), frame);
        write_all(p.write.get(), "next\n");
        p.write.reset();
    });
    FrameReader reader(p.read.get());
    const auto first = reader.next_frame();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->size(), kMaxFrameBytes);
    EXPECT_EQ(reader.next_frame().value(), std::optional<std::string>("next\n"));
    writer.join();
}

TEST(FrameReader, FailsAtTheByteBeyondTheLimitWithoutReadingOn) {
    Pipe p;
    // The writer keeps the pipe open: the reader must fail on the byte past the limit, not wait
    // for more.
    const std::string long_frame(kMaxFrameBytes + 1, 'x');
    std::thread writer([&] { write_all(p.write.get(), long_frame); });
    FrameReader reader(p.read.get());
    const auto r = reader.next_frame();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::worker_frame_too_large);
    // The write end is still open here. The join returns only because the bytes the reader left
    // unread fit in the pipe.
    writer.join();

    Pipe q;
    // The line feed is itself the byte past the limit, so a properly ended frame is refused as
    // well.
    std::string too_long(kMaxFrameBytes, 'x');
    too_long += '\n';
    std::thread writer2([&] {
        write_all(q.write.get(), too_long);
        q.write.reset();
    });
    FrameReader reader2(q.read.get());
    EXPECT_FALSE(reader2.next_frame().has_value());
    writer2.join();
}

TEST(EnvelopeJson, GarbageOnTheControlChannel) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    base::UniqueFd r(fds[0]);
    base::UniqueFd w(fds[1]);
    // Both lines end in a line feed, so the reader cuts two frames without complaint. The second
    // fails later, when its text is parsed as an envelope.
    const std::string bytes =
        std::string(
            R"({"protocol_version":1,"job_id":"j","sequence":"1","type":"hello","body":{}})") +
        "\nnot json\n";
    ASSERT_EQ(::write(w.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    w.reset();
    FrameReader reader(r.get());
    const auto first = read_worker_frame(reader);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)->type, "hello");
    const auto second = read_worker_frame(reader);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_text(), "worker_invalid_json: Мусор в управляющем канале worker");
}

}  // namespace
}  // namespace wordmere::worker
