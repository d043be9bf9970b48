/*
 * Builds the JSON text of a worker envelope by appending to a string the caller owns. Nothing here
 * clears that string or adds a line end or length, so both are left to the caller.
 */
#include "wordmere/contracts/wire/frames.hpp"

#include "wordmere/json/writer.hpp"

namespace wordmere::contracts::wire {

model::AppError frame_too_large_error() {
    return model::AppError::make(model::code::worker_frame_too_large,
                                 "Превышен предел frame worker");
}

void frame_json_write_escaped_str(std::string_view text, std::string& out) {
    json::write_string(out, text);
}

void frame_json_write_number(const nlohmann::json& number, std::string& out) {
    json::write_value(out, number);
}

void frame_json_write_value(const nlohmann::json& value, std::string& out) {
    json::write_value(out, value);
}

// The literals fix the member order; a default nlohmann::json object would sort the names and put
// body first.
void to_worker_frame_json(const WireEnvelopeV1& envelope, std::string& out) {
    out += "{\"protocol_version\":";
    json::write_unsigned(out, envelope.protocol_version);
    out += ",\"job_id\":";
    frame_json_write_escaped_str(envelope.job_id, out);
    out += ",\"sequence\":";
    // The sequence goes out as a JSON string, which lets check_worker_envelope see its exact
    // spelling.
    frame_json_write_escaped_str(envelope.sequence, out);
    out += ",\"type\":";
    frame_json_write_escaped_str(envelope.type, out);
    out += ",\"body\":";
    frame_json_write_value(envelope.body, out);
    out += '}';
}

}  // namespace wordmere::contracts::wire
