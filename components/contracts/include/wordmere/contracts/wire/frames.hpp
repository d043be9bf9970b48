#pragma once

// The text of a frame on the worker's pipes: one envelope as compact JSON, and the frame's size
// limit. Reading and writing frames on the pipes themselves is the worker runtime's.

#include <cstdint>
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

model::AppError frame_too_large_error();

}  // namespace wordmere::contracts::wire
