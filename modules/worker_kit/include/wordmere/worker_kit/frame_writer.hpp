#pragma once

// Frames as a worker writes them: one envelope of compact JSON and a line feed per message, each
// side numbering its own frames from 1. Also what the importers' tests use to speak as the Core.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/model/error.hpp"

namespace wordmere::worker_kit {

// A frame is at most this many bytes, its line feed included.
inline constexpr std::size_t kMaxFrameBytes = 1048576;

// JSON string text of `text` (quotes included), as every JSON writer escapes it.
void append_json_string(std::string& out, std::string_view text);

class FrameWriter {
  public:
    // `fd` is borrowed and stays open as long as the writer is used.
    FrameWriter(std::string job_id, int fd) : job_id_(std::move(job_id)), fd_(fd) {}

    // One frame, written whole. A frame of 1 MiB or more is refused before anything is written.
    model::Result<void> write(std::string_view type, const nlohmann::json& body);

  private:
    std::string job_id_;
    int fd_;
    std::uint64_t sequence_ = 0;
};

}  // namespace wordmere::worker_kit
