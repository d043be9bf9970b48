/*
 * Carries JSON messages to and from a worker, one per line. FrameWriter numbers each message,
 * limits its size and waits for room in the pipe; FrameReader collects bytes in pending_ and cuts
 * them at the line feed, and read_worker_frame parses the result. On the reading side an empty
 * optional means that the stream ended or a stop was asked for, while broken or oversized input is
 * an error.
 */
#include "wordmere/worker/frames.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "wordmere/model/codes/worker.hpp"

namespace wordmere::worker {

namespace {

constexpr std::size_t kInitialFrameBuffer = 128;

// Rounded up, so 0.4 ms left gives 1 and 0 means the deadline has really come. Capped at 1000:
// with 5 s left the caller polls for one second and asks again.
int millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
}

model::AppError input_timeout() {
    return model::AppError::make(model::code::worker_input_timeout,
                                 "Worker не принимает сообщения");
}

}  // namespace

model::Result<void> FrameWriter::write(std::string_view type, const nlohmann::json& body,
                                       std::optional<Clock::time_point> deadline) {
    // Checked before the increment, which would wrap to 0.
    if (last_sequence_ == UINT64_MAX)
        return model::fail(model::code::worker_sequence_invalid, "Исчерпан sequence");
    WireEnvelopeV1 envelope;
    envelope.job_id = job_id_;
    envelope.sequence = std::to_string(last_sequence_ + 1);
    envelope.type = std::string(type);
    envelope.body = body;
    std::string text;
    text.reserve(kInitialFrameBuffer);
    contracts::wire::to_worker_frame_json(envelope, text);
    // `>=`, because the line feed is still to come: a text of kMaxFrameBytes - 1 just fits, in
    // line with the reader's limit, which counts the line feed.
    if (text.size() >= kMaxFrameBytes) {
        return std::unexpected(contracts::wire::frame_too_large_error());
    }
    text += '\n';
    // The number is used once the frame is formed; a frame refused above leaves no gap.
    ++last_sequence_;
    // From here on an error may leave part of the frame in the pipe with its number spent, so the
    // stream cannot be continued after it.
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Reached only with a non-blocking descriptor; a blocking write() would wait by itself and
        // pay no heed to the deadline.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full pipe: the worker is not reading. Wait for room, within the deadline only.
            pollfd p{fd_, POLLOUT, 0};
            // Without a deadline this waits a second at a time, without end, until the worker
            // reads or the write fails.
            const int wait = deadline ? millis_until(*deadline) : 1000;
            if (deadline && wait == 0) return std::unexpected(input_timeout());
            if (::poll(&p, 1, wait) < 0 && errno != EINTR) {
                return std::unexpected(model::AppError::from_errno(errno));
            }
            continue;
        }
        // Seen only where SIGPIPE is ignored or blocked; otherwise the signal comes first.
        if (n < 0 && errno == EPIPE) reader_gone_ = true;
        // A write that took no byte is a failure of its own.
        return std::unexpected(model::AppError::from_errno(n == 0 ? EIO : errno));
    }
    return {};
}

// False only for a stop, noticed within about one poll interval. Without a stop flag the waiting
// is left to read().
bool FrameReader::wait_readable() {
    if (stop_ == nullptr) return true;
    for (;;) {
        if (stop_->load(std::memory_order_acquire)) return false;
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(kReaderPollInterval.count()));
        if (n > 0) return true;  // readable, closed or failed: read() says which
        if (n < 0 && errno != EINTR) return true;
    }
}

model::Result<std::optional<std::string>> FrameReader::next_frame() {
    // How far pending_ was searched without finding a line feed, so a long frame arriving in
    // pieces is not searched from its start each time.
    std::size_t scanned = 0;
    for (;;) {
        // Searched before any read or stop check: one read may bring several frames, and those
        // already complete are still handed out after a stop.
        const auto lf = pending_.find('\n', scanned);
        if (lf != std::string::npos) {
            if (lf + 1 > kMaxFrameBytes) {
                return std::unexpected(contracts::wire::frame_too_large_error());
            }
            std::string frame = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return frame;
        }
        // Also keeps `room` below at 1 or more. With a room of 0, read() would return 0 and pass
        // for the end of the stream.
        if (pending_.size() > kMaxFrameBytes) {
            return std::unexpected(contracts::wire::frame_too_large_error());
        }
        scanned = pending_.size();
        if (eof_) {
            // An end between frames is a regular one; bytes without their line feed are a frame
            // cut short.
            if (pending_.empty()) return std::nullopt;
            return model::fail(model::code::worker_invalid_json, "Незавершённый frame worker");
        }
        if (!wait_readable()) return std::nullopt;
        char buf[kFrameReadBuffer];
        // Never read past the byte that would break the limit.
        const std::size_t room = kMaxFrameBytes + 1 - pending_.size();
        const auto n = ::read(fd_, buf, std::min(room, sizeof buf));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        // Kept in the object, so later calls do not read again. The loop goes round once more to
        // judge what is left in pending_.
        if (n == 0) {
            eof_ = true;
            continue;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

model::Result<std::optional<WireEnvelopeV1>> read_worker_frame(FrameReader& reader) {
    auto frame = reader.next_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return std::nullopt;
    auto envelope = WireEnvelopeV1::from_json_slice(**frame);
    if (!envelope)
        return model::fail(model::code::worker_invalid_json, "Мусор в управляющем канале worker");
    return std::move(*envelope);
}

}  // namespace wordmere::worker
