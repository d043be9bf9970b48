/*
 * Parses the JSON text of a worker envelope and decides whether the envelope is the next message
 * of a job. Parsing checks none of the values; protocol version, job and sequence are judged
 * afterwards, in that order, and the first failure is returned. The check keeps no state: the
 * caller passes the last accepted number and has to carry the returned one into the next call.
 */
#include "wordmere/contracts/wire/envelope.hpp"

#include <charconv>

namespace wordmere::contracts::wire {

json::Read<WireEnvelopeV1> WireEnvelopeV1::from_json_slice(std::string_view bytes) {
    return json::from_text<WireEnvelopeV1>(bytes);
}

model::Result<std::uint64_t> check_worker_envelope(const WireEnvelopeV1& envelope,
                                                   std::string_view job_id,
                                                   std::uint64_t previous) {
    if (envelope.protocol_version != kWorkerProtocolVersion) {
        return model::fail(model::code::worker_protocol_incompatible,
                           "Неизвестный протокол worker");
    }
    if (envelope.job_id != job_id) {
        return model::fail(model::code::worker_job_mismatch, "Worker ответил другой задаче");
    }
    // Syntax: one optional "+", then one or more digits, at most 2^64 - 1.
    std::string_view digits = envelope.sequence;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t number = 0;
    // from_chars stops quietly at a non-digit, so "12a" would give 12; comparing end and scanning
    // for digits rule that out. A value of 2^64 is all digits and is caught by ec.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!all_digits || ec != std::errc{} || end != digits.data() + digits.size()) {
        return model::fail(model::code::worker_sequence_invalid, "Некорректный sequence");
    }
    // Order: exactly the next number, written canonically (no sign, no leading zeros).
    const bool canonical =
        envelope.sequence.size() == digits.size() && (digits.size() == 1 || digits.front() != '0');
    // With previous 0 the text must be "1". The maximum is tested first because previous + 1 would
    // wrap to 0 and let "0" pass.
    if (previous == UINT64_MAX || number != previous + 1 || !canonical) {
        return model::fail(model::code::worker_sequence_invalid,
                           "Нарушен порядок сообщений worker");
    }
    return number;
}

}  // namespace wordmere::contracts::wire
