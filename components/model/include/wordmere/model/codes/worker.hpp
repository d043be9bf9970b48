#pragma once

// The codes of the worker processes: launch, frames, outbox, supervision, probes and canaries.
// Part of the codes table (see error_codes.hpp): each code once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

// A worker sent no accepted hello in time.
inline constexpr std::string_view worker_handshake_timeout = "worker_handshake_timeout";
// A worker stopped sending heartbeats after its start.
inline constexpr std::string_view worker_heartbeat_timeout = "worker_heartbeat_timeout";
// A worker's output ended (or its reader went away) before its result.
inline constexpr std::string_view worker_exited = "worker_exited";
// A message the run does not accept in its state.
inline constexpr std::string_view worker_protocol_invalid = "worker_protocol_invalid";
// An import run without a job folder to work in.
inline constexpr std::string_view worker_grant_invalid = "worker_grant_invalid";
// A worker's entrypoint resolves outside its module folder.
inline constexpr std::string_view worker_entrypoint_invalid = "worker_entrypoint_invalid";
// The worker process (or one of its reading threads) could not be started.
inline constexpr std::string_view worker_spawn_failed = "worker_spawn_failed";
// A worker did not take a message from the Core within its time limit.
inline constexpr std::string_view worker_input_timeout = "worker_input_timeout";
// A probe's canary thread ended without an outcome.
inline constexpr std::string_view worker_probe_failed = "worker_probe_failed";
// A diagnostic: the run's worker went without some of its namespaces (the kernel or the user's
// namespace quota refused them), so it was isolated less than usual.
inline constexpr std::string_view worker_isolation_reduced = "worker_isolation_reduced";
// An archive member was chosen, but the importer cannot choose one.
inline constexpr std::string_view archive_selection_unavailable = "archive_selection_unavailable";

}  // namespace code

}  // namespace wordmere::model
