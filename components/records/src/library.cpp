/*
 * Provides small conversions for library records: page limits, enum names and job events.
 */
#include "wordmere/records/library.hpp"

namespace wordmere::records {

// Forces the limit into 1 to 100: 0 becomes 1 and 500 becomes 100.
std::uint32_t clamp_page_limit(std::uint32_t limit) {
    if (limit == 0) return 1;
    return limit > 100 ? 100 : limit;
}

// Uses the JSON codec's names, so logs or messages built from them match the JSON.
std::string_view to_string(JobStage stage) {
    return json::Codec<JobStage>::name(stage);
}
std::string_view to_string(JobKind kind) {
    return json::Codec<JobKind>::name(kind);
}
std::string_view to_string(JobUnit unit) {
    return json::Codec<JobUnit>::name(unit);
}

// Copies the job's state and error from the snapshot; the diagnostic comes from the caller and may
// be empty.
JobEvent JobEvent::from_snapshot(const JobSnapshot& snapshot,
                                 std::optional<ImportDiagnostic> diagnostic) {
    JobEvent e;
    e.api_version = snapshot.api_version;
    e.job_id = snapshot.job_id;
    e.sequence = snapshot.sequence;
    e.stage = snapshot.stage;
    e.completed = snapshot.completed;
    e.total = snapshot.total;
    e.unit = snapshot.unit;
    e.diagnostic = std::move(diagnostic);
    e.error = snapshot.error;
    return e;
}

}  // namespace wordmere::records
