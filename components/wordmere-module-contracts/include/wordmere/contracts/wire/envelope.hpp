#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
};

// Checks a received envelope against its run: protocol version, job id, and a sequence that is
// the canonical decimal text of `previous` + 1. Gives the envelope's number, which becomes the
// new previous one; the check itself keeps no state.
model::Result<std::uint64_t> check_worker_envelope(const WireEnvelopeV1& envelope,
                                                   std::string_view job_id, std::uint64_t previous);

}  // namespace wordmere::contracts::wire
