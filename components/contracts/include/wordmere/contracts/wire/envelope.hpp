#pragma once

// The envelope of one worker protocol frame and its strict reading: every message between the
// Core and a worker travels in one.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts::wire {

inline constexpr std::uint32_t kWorkerProtocolVersion = 1;

// One frame of the worker protocol. `sequence` is the sender's counter as decimal text.
struct WireEnvelopeV1 {
    std::uint32_t protocol_version = kWorkerProtocolVersion;
    std::string job_id;
    std::string sequence;
    std::string type;
    nlohmann::json body;  // null for a type without one

    friend bool operator==(const WireEnvelopeV1&, const WireEnvelopeV1&) = default;

    // The bytes of one frame, which may still end with its line feed (or CR LF): the object form
    // or the five-element array form; `body` is required (null is a present body) and keeps the
    // last value of a name repeated inside it; 127 levels of nesting, the envelope's own counting.
    static json::Read<WireEnvelopeV1> from_json_slice(std::string_view bytes);

    friend auto describe(json::of<WireEnvelopeV1>) {
        using E = WireEnvelopeV1;
        return json::record(
            "WireEnvelopeV1", json::required("protocol_version", &E::protocol_version),
            json::required("job_id", &E::job_id), json::required("sequence", &E::sequence),
            json::required("type", &E::type), json::required("body", &E::body));
    }
};

// Checks a received envelope against its run: protocol version, job id, and a sequence that is
// the canonical decimal text of `previous` + 1. Gives the envelope's number, which becomes the
// new previous one; the check itself keeps no state.
model::Result<std::uint64_t> check_worker_envelope(const WireEnvelopeV1& envelope,
                                                   std::string_view job_id, std::uint64_t previous);

}  // namespace wordmere::contracts::wire
