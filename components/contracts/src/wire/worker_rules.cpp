/*
 * Holds the rules for what a worker may report during a run. Artifacts must arrive in an unbroken
 * numbering, and error codes must stay within the names left to workers. An error passes through
 * worker_error_for_run, which ties it to the job, limits its details and replaces a code that is
 * malformed or reserved.
 */
#include "wordmere/contracts/wire/worker_rules.hpp"

#include "wordmere/contracts/wire/frames.hpp"
#include "wordmere/model/cancel.hpp"

namespace wordmere::contracts::wire {

namespace {

constexpr std::size_t kMaxWorkerDetailsBytes = 65536;
constexpr std::size_t kMaxWorkerCodeBytes = 64;

// Codes the Core raises itself and that the page, modules or jobs act on.
constexpr std::string_view kReservedPrefixes[] = {"worker_", "module_",  "core_",
                                                  "trust_",  "profile_", "working_folder_"};
constexpr std::string_view kReservedCodes[] = {
    model::code::cancelled,
    model::code::disk_full,
    model::code::database_error,
    model::code::io_error,
    model::code::invalid_data,
    model::code::internal_error,
    model::code::file_not_found,
    model::code::permission_denied,
    model::code::queue_full,
    model::code::search_busy,
    model::code::capability_unavailable,
    model::code::unsupported_api_version,
    model::code::unsupported_schema_version,
    model::code::invalid_native_path,
    model::code::invalid_module_id,
    model::code::export_result_invalid,
    model::code::export_output_invalid,
};

// The first character must be a letter, so "_x" and "1x" fail while "x_1" passes.
bool well_formed_code(std::string_view code) {
    if (code.empty() || code.size() > kMaxWorkerCodeBytes) return false;
    if (code[0] < 'a' || code[0] > 'z') return false;
    for (const char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

}  // namespace

// The counter holds the last accepted ordinal and moves only on success, so a refused artifact
// leaves it as it was.
model::Result<void> check_artifact_ordinal(std::uint64_t& counter, const OutboxRefV1& ref) {
    if (counter == UINT64_MAX)
        return model::fail(model::code::worker_sequence_invalid, "Исчерпан ordinal");
    // Comparing text makes the spelling strict: with counter 4 only "5" passes, not "05" or "+5".
    // The test above keeps counter + 1 from wrapping to "0".
    if (ref.ordinal != std::to_string(counter + 1)) {
        return model::fail(model::code::worker_sequence_invalid, "Нарушен порядок batch");
    }
    ++counter;
    return {};
}

bool is_core_reserved_error_code(std::string_view code) {
    for (const auto prefix : kReservedPrefixes) {
        if (code.starts_with(prefix)) return true;
    }
    for (const auto reserved : kReservedCodes) {
        if (code == reserved) return true;
    }
    return false;
}

model::AppError worker_error_for_run(model::AppError from_worker, std::string_view job_id,
                                     bool cancel_requested) {
    // The one reserved code a worker may answer with: confirming the cancel it was sent.
    if (cancel_requested && from_worker.code == model::code::cancelled) {
        auto cancelled = model::CancelToken::cancelled_error();
        cancelled.job_id = std::string(job_id);
        return cancelled;
    }
    model::AppError out = std::move(from_worker);
    // Whatever job the worker named is overwritten.
    out.job_id = std::string(job_id);
    if (!out.details.is_null()) {
        std::string text;
        frame_json_write_value(out.details.value(), text);
        // The limit applies to the serialized bytes. Details over it are dropped whole, since JSON
        // cut in the middle could not be read.
        if (text.size() > kMaxWorkerDetailsBytes) out.details = {};
    }
    // A worker's "disk_full" becomes worker_failed with details {"worker_code":"disk_full"}. The
    // message stays, the former details are replaced, and the error is no longer retryable.
    if (!well_formed_code(out.code) || is_core_reserved_error_code(out.code)) {
        nlohmann::json details = nlohmann::json::object();
        details["worker_code"] = std::move(out.code);
        out.code = model::code::worker_failed;
        out.details = std::move(details);
        out.retryable = false;
    }
    return out;
}

}  // namespace wordmere::contracts::wire
