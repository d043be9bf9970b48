/*
 * Drives check_worker_envelope through a table of envelopes, each paired with the sequence number
 * accepted before it. The check takes a protocol version, a job id and a sequence given as text,
 * and returns either the new sequence or an error. Rows with an empty code must succeed; the rest
 * must give the exact code and message.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/wire/envelope.hpp"

namespace wordmere::contracts::wire {
namespace {

constexpr const char* kJob = "0e5c3b9a-1d2f-4c6b-8a7e-3f1b2c4d5e6f";
// This message is for text that does not parse as a u64, the next one for text that parses but is
// not the plain decimal form of previous + 1. So after 0, 1.0 gets the first and +1 the second.
constexpr const char* kSyntax = "Некорректный sequence";
constexpr const char* kOrder = "Нарушен порядок сообщений worker";

struct Case {
    std::uint32_t version;
    const char* job;
    const char* sequence;
    std::uint64_t previous;
    std::string_view code;  // empty: accepted
    const char* message;
};

TEST(CheckWorkerEnvelope, FollowsTheRulesInOrder) {
    // 18446744073709551615 is the largest u64 and is accepted after its predecessor; once it is
    // the previous value, a following 1 is an order error. The row with version 2, job other and
    // sequence x has three faults and reports the protocol. An upper-case spelling of the job id
    // counts as a different job.
    const Case cases[] = {
        {1, kJob, "1", 0, {}, nullptr},
        {1, kJob, "6", 5, {}, nullptr},
        {1, kJob, "18446744073709551615", 18446744073709551614u, {}, nullptr},
        {1, kJob, "2", 0, model::code::worker_sequence_invalid, kOrder},
        {1, kJob, "5", 5, model::code::worker_sequence_invalid, kOrder},
        {1, kJob, "01", 0, model::code::worker_sequence_invalid, kOrder},
        {1, kJob, "+1", 0, model::code::worker_sequence_invalid, kOrder},
        {1, kJob, "+2", 1, model::code::worker_sequence_invalid, kOrder},
        {1, kJob, "02", 1, model::code::worker_sequence_invalid, kOrder},
        {1, kJob, "1", 18446744073709551615u, model::code::worker_sequence_invalid, kOrder},
        {1, kJob, "", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "+", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "-", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "-1", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "-2", 1, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "1.0", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "2.0", 1, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "1 ", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, " 1", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "++1", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "1e0", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "18446744073709551616", 0, model::code::worker_sequence_invalid, kSyntax},
        {1, kJob, "100000000000000000000", 0, model::code::worker_sequence_invalid, kSyntax},
        {2, kJob, "1", 0, model::code::worker_protocol_incompatible, "Неизвестный протокол worker"},
        {2, "other", "x", 0, model::code::worker_protocol_incompatible,
         "Неизвестный протокол worker"},
        {1, "0E5C3B9A-1D2F-4C6B-8A7E-3F1B2C4D5E6F", "1", 0, model::code::worker_job_mismatch,
         "Worker ответил другой задаче"},
        {1, "", "1", 0, model::code::worker_job_mismatch, "Worker ответил другой задаче"},
    };
    for (const auto& c : cases) {
        WireEnvelopeV1 e{c.version, c.job, c.sequence, "heartbeat", nullptr};
        const auto result = check_worker_envelope(e, kJob, c.previous);
        if (c.code.empty()) {
            ASSERT_TRUE(result.has_value()) << c.sequence << ": " << result.error().to_text();
            EXPECT_EQ(*result, c.previous + 1);
        } else {
            ASSERT_FALSE(result.has_value()) << c.sequence;
            EXPECT_EQ(result.error().code, c.code) << c.sequence;
            EXPECT_EQ(result.error().message, c.message) << c.sequence;
            // The error carries no job id, even on a job mismatch, so a caller wanting one must
            // add it.
            EXPECT_FALSE(result.error().job_id.has_value());
        }
    }
}

}  // namespace
}  // namespace wordmere::contracts::wire
