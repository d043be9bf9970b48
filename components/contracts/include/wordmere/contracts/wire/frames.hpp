#pragma once

// Frames on the worker's pipes: writing one envelope per line with its size limit and sequence
// counter, and cutting the incoming bytes into lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/wire/envelope.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts::wire {

// A frame is at most this many bytes, its line feed included; the writer refuses envelope text
// of this size or more.
inline constexpr std::size_t kMaxFrameBytes = 0x100000;

// Compact JSON of an envelope, without the line feed: members in the order protocol_version,
// job_id, sequence, type, body; body objects with their keys in ascending byte order.
void to_worker_frame_json(const WireEnvelopeV1& envelope, std::string& out);
// Compact JSON of a value, as the JSON writer writes every value (a float that is not finite
// as null).
void frame_json_write_value(const nlohmann::json& value, std::string& out);
void frame_json_write_escaped_str(std::string_view text, std::string& out);
void frame_json_write_number(const nlohmann::json& number, std::string& out);

// The writing side of one run: the run's job id, its sequence counter and the worker's standard
// input. Not thread-safe: one run writes from one thread.
class FrameWriter {
  public:
    // `fd` is borrowed; the caller keeps it open for the writer's lifetime.
    FrameWriter(std::string job_id, int fd, std::uint64_t counter = 0)
        : job_id_(std::move(job_id)), fd_(fd), counter_(counter) {}

    // One frame: the envelope's text and a line feed, written whole. "worker_sequence_invalid"
    // when the counter is exhausted, "worker_frame_too_large" for text of 1 MiB or more (nothing is
    // written and the counter is kept in both cases), the I/O failure of a failed write.
    model::Result<void> write(std::string_view type, const nlohmann::json& body);
    // A frame whose body is null ("cancel").
    model::Result<void> write_control(std::string_view type) { return write(type, nullptr); }

    std::uint64_t counter() const { return counter_; }
    const std::string& job_id() const { return job_id_; }

  private:
    std::string job_id_;
    int fd_;
    std::uint64_t counter_;
};

// Cuts a worker's standard output into frames through an 8192-byte buffer.
class FrameReader {
  public:
    explicit FrameReader(int fd) : fd_(fd) {}

    // The next frame's bytes, line feed included; nothing when the output ended cleanly (right
    // after a line feed, or before any byte). A frame longer than 1 MiB fails as soon as the byte
    // past the limit arrives, without reading further; the end of the output inside a frame fails
    // with "Незавершённый frame worker".
    model::Result<std::optional<std::string>> next_frame();

  private:
    int fd_;
    std::string pending_;  // bytes read past the last frame handed out
    bool eof_ = false;
};

model::AppError frame_too_large_error();

// The next envelope from a worker's standard output: nothing when the worker closed its output
// cleanly; "worker_invalid_json" "Мусор в управляющем канале worker" for a frame that is no
// envelope (the reader's own message dropped), and the failures of FrameReader::next_frame.
model::Result<std::optional<WireEnvelopeV1>> read_worker_frame(FrameReader& reader);

}  // namespace wordmere::contracts::wire
