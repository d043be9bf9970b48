#pragma once

// The rules of an import or export run that go beyond shape: artifact ordinals, the hello
// checks, and what a worker's error becomes.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts::wire {

// The artifact ordinal of an import run: `counter` (0 at the start of the run) moves on by one,
// and `ref.ordinal` must be its canonical decimal text. The counter is left as it was on failure.
model::Result<void> check_artifact_ordinal(std::uint64_t& counter, const OutboxRefV1& ref);

// The hello rules for the first message that reaches a run: its type, its identity against the
// pinned module, the run's nonce and the digest of the installed module.json, and the run's
// contract member ("import_contract" or "export_contract") holding the JSON integer 1.
model::Result<void> check_worker_hello(std::string_view type, const nlohmann::json& body,
                                       const ModuleRef& pinned, std::string_view nonce,
                                       std::string_view manifest_sha256,
                                       std::string_view contract_member);

// What an "error" message from a worker becomes as the run's failure. The worker chooses the
// code and message, but it speaks only for its own run and cannot pose as the Core:
// - after a cancellation of the run, a worker that answers "cancelled" confirms it: the outcome
//   is the Core's own "cancelled" "Операция отменена"; any other error of its own stays its own;
// - `job_id` is always the run's own;
// - a code that is not [a-z][a-z0-9_]{0,63}, or that the Core itself reports (its own prefixes
//   and shared codes such as "cancelled" or "disk_full"), becomes "worker_failed" with the
//   worker's code under details.worker_code and the worker's message kept;
// - `details` larger than 64 KiB of compact JSON are dropped.
model::AppError worker_error_for_run(model::AppError from_worker, std::string_view job_id,
                                     bool cancel_requested);

bool is_core_reserved_error_code(std::string_view code);

}  // namespace wordmere::contracts::wire
