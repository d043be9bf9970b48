#pragma once

// Frames on a worker's pipes: writing one envelope per line with its sequence counter, and
// cutting the incoming bytes into lines within the frame limit. Both sides use them: the Core
// on the worker's standard input and output, and a worker program on its own.
//
// Neither end may hang the Core: a write to a non-blocking descriptor waits for room only until
// its deadline, and a reader given a stop flag polls and gives up once the flag is set, so a
// worker that never reads its input, or a child that keeps the output open, cannot hold a run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/wire/envelope.hpp"
#include "wordmere/contracts/wire/frames.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::worker {

using contracts::wire::kMaxFrameBytes;
using contracts::wire::WireEnvelopeV1;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kFrameReadBuffer = 8192;
// How long a stopping reader sleeps in poll between two looks at its flag.
inline constexpr std::chrono::milliseconds kReaderPollInterval{20};

// The writing side of one run: the run's job id, its sequence counter and the descriptor the
// frames go to (borrowed: the caller keeps it open). Not thread-safe: one thread writes.
class FrameWriter {
  public:
    FrameWriter(std::string job_id, int fd, std::uint64_t last_sequence = 0)
        : job_id_(std::move(job_id)), fd_(fd), last_sequence_(last_sequence) {}

    // One frame: the envelope's text and a line feed. "worker_sequence_invalid" "Исчерпан
    // sequence" when the counter is used up (nothing written, counter kept);
    // "worker_frame_too_large" for text of 1 MiB or more (nothing written, the number kept);
    // the I/O failure of a failed write. On a non-blocking descriptor a full pipe is waited on
    // until `deadline`, then "worker_input_timeout"; without a deadline it is waited on for good.
    model::Result<void> write(std::string_view type, const nlohmann::json& body,
                              std::optional<Clock::time_point> deadline = std::nullopt);
    // A frame whose body is null ("cancel").
    model::Result<void> write_control(std::string_view type,
                                      std::optional<Clock::time_point> deadline = std::nullopt) {
        return write(type, nullptr, deadline);
    }

    std::uint64_t last_sequence() const { return last_sequence_; }
    const std::string& job_id() const { return job_id_; }
    // Whether a write failed because nobody reads the other end any more (the peer is gone).
    bool reader_gone() const { return reader_gone_; }

  private:
    std::string job_id_;
    int fd_;
    std::uint64_t last_sequence_;
    bool reader_gone_ = false;
};

// Cuts a worker's standard output into frames through an 8192-byte buffer.
class FrameReader {
  public:
    // `fd` is borrowed. With `stop`, every wait for bytes polls and ends once the flag is set.
    explicit FrameReader(int fd, const std::atomic<bool>* stop = nullptr) : fd_(fd), stop_(stop) {}

    // The next frame's bytes, line feed included; nothing when the output ended cleanly (right
    // after a line feed, or before any byte) or the stop flag was seen. A frame longer than
    // 1 MiB fails as soon as the byte past the limit arrives, without reading further; the end
    // of the output inside a frame fails with "Незавершённый frame worker".
    model::Result<std::optional<std::string>> next_frame();

  private:
    // Waits until the descriptor can be read; false when the stop flag was set meanwhile.
    bool wait_readable();

    int fd_;
    const std::atomic<bool>* stop_;
    std::string pending_;  // bytes read past the last frame handed out
    bool eof_ = false;
};

// The next envelope from a worker's standard output: nothing when the output ended cleanly (or
// the reader was stopped); "worker_invalid_json" "Мусор в управляющем канале worker" for a frame
// that is no envelope, and the failures of FrameReader::next_frame.
model::Result<std::optional<WireEnvelopeV1>> read_worker_frame(FrameReader& reader);

}  // namespace wordmere::worker
