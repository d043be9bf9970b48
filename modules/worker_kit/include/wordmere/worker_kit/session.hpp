#pragma once

// The worker's side of one run: its command line, the hello, the one start message, and the
// frames that follow (heartbeats out; acknowledgements and cancellation in). One thread owns a
// session; nothing here blocks for long without sending heartbeats. The Core counts only
// heartbeat frames as signs of life, so they go out on their own clock, however many other frames
// are sent. The frames themselves are cut and written by the worker runtime's frame reader and
// writer, the same code the Core uses.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/model/error.hpp"
#include "wordmere/worker/frames.hpp"

namespace wordmere::worker_kit {

// The command line the Core starts a worker with.
struct WorkerArgs {
    std::string job_id;
    std::string nonce;
    std::filesystem::path module_root;
    std::optional<std::string> operation;  // "inspect_archive"
};

// "--job J --nonce N --module-root R [--operation O]", in any order, each once.
model::Result<WorkerArgs> parse_worker_args(int argc, const char* const* argv);

// The start message as the worker reads it, its paths already native.
struct StartRequest {
    std::string type;  // "start" or "inspect_archive"
    std::filesystem::path main;
    std::vector<std::filesystem::path> attachments;
    std::filesystem::path job_root;
    std::filesystem::path scratch_dir;
    std::optional<std::string> encoding;  // none: automatic
    std::optional<std::string> archive_member;
};

// The body of a start message: refused when a member is missing or of the wrong kind, or a path
// does not decode.
model::Result<StartRequest> parse_start_body(std::string_view type, const nlohmann::json& body);

// The host's start message as it came: its type and body.
struct StartMessage {
    std::string type;
    nlohmann::json body;
};

inline constexpr std::chrono::milliseconds kHeartbeatEvery{2000};

// The time a session reads; tests give one of their own.
using SessionClock = std::function<std::chrono::steady_clock::time_point()>;

class WorkerSession {
  public:
    // `in` and `out` are the descriptors of the host's frames (standard input and output).
    WorkerSession(WorkerArgs args, int in, int out, SessionClock clock = {});

    const WorkerArgs& args() const { return args_; }

    // Reads module.json of the module root and sends the hello with the given contract member
    // ("import_contract", "export_contract"), then waits for the start message, which must be of
    // one of `start_types`.
    model::Result<StartMessage> handshake(std::string_view contract_member,
                                          std::vector<std::string> start_types);
    // An importer's handshake: "start" or "inspect_archive", its body read as the import start.
    model::Result<StartRequest> handshake(std::string_view contract_member);

    // Sends a heartbeat when the last one went out long enough ago, and takes in whatever the
    // host has sent meanwhile. A failure means the host is gone or broke the protocol.
    model::Result<void> tick();
    // Waits up to `timeout` for a host frame, returning as soon as one was taken in (heartbeats
    // still go out).
    model::Result<void> wait(std::chrono::milliseconds timeout);

    bool cancelled() const { return cancelled_; }
    // Ordinals the host has acknowledged and nobody has taken yet.
    bool take_ack(std::string_view ordinal);

    model::Result<void> send(std::string_view type, const nlohmann::json& body);
    model::Result<void> complete(const nlohmann::json& body) { return send("complete", body); }
    // Sends "error" with the failure's code, message and details.
    model::Result<void> fail(const model::AppError& error);

  private:
    model::Result<void> read_available(int timeout_ms);
    model::Result<void> handle(std::string_view frame);
    std::chrono::steady_clock::time_point now() const { return clock_(); }

    WorkerArgs args_;
    int in_;
    worker::FrameWriter writer_;
    // Set while only frames already read may be taken: the reader then never waits for bytes.
    std::atomic<bool> buffered_only_{true};
    worker::FrameReader reader_;
    bool eof_ = false;
    std::vector<std::string> start_types_;
    std::uint64_t last_host_sequence_ = 0;
    std::uint64_t frames_handled_ = 0;
    bool cancelled_ = false;
    std::optional<std::pair<std::string, nlohmann::json>> start_;  // type, body
    std::set<std::string, std::less<>> acks_;
    SessionClock clock_;
    std::chrono::steady_clock::time_point last_heartbeat_;
};

// The error a run ends with when the host cancelled it: "cancelled", the one code of the core's
// that a worker answers with, confirming the cancel it was sent. Any other code would end the
// job as failed whenever this answer reached the host before the host's own check of its token.
model::AppError cancelled_by_host();

}  // namespace wordmere::worker_kit
