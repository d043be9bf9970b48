/*
 * Runs the worker's end of the host protocol over two descriptors: arguments and manifest make the
 * hello, a start is awaited, then heartbeats go out while acknowledgements and cancellation come
 * in. Incoming frames are taken in by tick and wait; both go through read_available, which passes
 * each frame to handle. That method only records what arrived, as the start message, the cancel
 * flag or an acknowledged ordinal, and callers look at these afterwards. The handshake has to come
 * first, since until a start is stored any frame but a start or a cancel is refused.
 */
#include "wordmere/worker_kit/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/wire/envelope.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/model/error_json.hpp"

namespace wordmere::worker_kit {

namespace {

model::AppError protocol_error(std::string_view message) {
    return model::AppError::make(model::code::importer_protocol_failed, message);
}

model::AppError start_error() {
    return model::AppError::make(model::code::importer_start_invalid,
                                 "Некорректное сообщение начала импорта");
}

model::Result<std::filesystem::path> path_member(const nlohmann::json& body,
                                                 std::string_view name) {
    auto it = body.find(name);
    if (it == body.end()) return std::unexpected(start_error());
    auto native = json::from_value<contracts::wire::NativePathV1>(*it);
    if (!native) return std::unexpected(start_error());
    return contracts::wire::NativePathV1::to_path(*native);
}

model::Result<std::string> read_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A failed open need not set errno, so ENOENT stands in when it is 0.
    if (!in) return std::unexpected(model::AppError::from_errno(errno ? errno : ENOENT));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(model::AppError::from_errno(EIO));
    return text;
}

}  // namespace

model::AppError cancelled_by_host() {
    return model::AppError::make(model::code::cancelled, "Импорт отменён");
}

model::Result<WorkerArgs> parse_worker_args(int argc, const char* const* argv) {
    WorkerArgs out;
    bool job = false, nonce = false, root = false;
    auto bad = [] {
        return model::fail(model::code::importer_arguments_invalid,
                           "Некорректная командная строка worker");
    };
    // Arguments come as name and value pairs, so a name without a value is refused. The value is
    // taken as it stands: after "--job", even "--nonce" is read as the job id.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return bad();
        const std::string_view name = argv[i];
        const std::string_view value = argv[i + 1];
        bool* seen = nullptr;
        if (name == "--job") {
            seen = &job;
            out.job_id = value;
        } else if (name == "--nonce") {
            seen = &nonce;
            out.nonce = value;
        } else if (name == "--module-root") {
            seen = &root;
            out.module_root = std::filesystem::path(value);
        } else if (name == "--operation" && !out.operation) {
            out.operation = std::string(value);
            continue;
        } else {
            return bad();
        }
        if (*seen) return bad();
        *seen = true;
    }
    if (!job || !nonce || !root) return bad();
    return out;
}

model::Result<StartRequest> parse_start_body(std::string_view type, const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected(start_error());
    StartRequest out;
    out.type = type;
    auto main = path_member(body, "main");
    if (!main) return std::unexpected(main.error());
    out.main = std::move(*main);
    auto job_root = path_member(body, "job_root");
    if (!job_root) return std::unexpected(job_root.error());
    out.job_root = std::move(*job_root);
    auto scratch = path_member(body, "scratch_dir");
    if (!scratch) return std::unexpected(scratch.error());
    out.scratch_dir = std::move(*scratch);
    auto attachments = body.find("attachments");
    if (attachments == body.end() || !attachments->is_array()) {
        return std::unexpected(start_error());
    }
    // An empty array is accepted, a missing one is not, and one unreadable attachment refuses the
    // whole start.
    for (const auto& item : *attachments) {
        auto native = json::from_value<contracts::wire::NativePathV1>(item);
        if (!native) return std::unexpected(start_error());
        auto path = contracts::wire::NativePathV1::to_path(*native);
        if (!path) return std::unexpected(path.error());
        out.attachments.push_back(std::move(*path));
    }
    auto options = body.find("options");
    if (options == body.end()) return std::unexpected(start_error());
    auto read = json::from_value<contracts::wire::ImportOptions>(*options);
    if (!read) return std::unexpected(start_error());
    out.encoding = read->encoding.manual;
    // The member may be absent or null, both meaning none; any kind other than a string is refused
    // instead of ignored.
    if (auto member = body.find("archive_member"); member != body.end() && !member->is_null()) {
        if (!member->is_string()) return std::unexpected(start_error());
        out.archive_member = member->get<std::string>();
    }
    return out;
}

// Members are initialised in the order the class declares them, and three lean on it: writer_
// reads the job id from args_, reader_ is given the address of buffered_only_, and last_heartbeat_
// calls now(), which needs clock_. The heartbeat interval starts here, so the first one is due
// 2000 ms after construction.
WorkerSession::WorkerSession(WorkerArgs args, int in, int out, SessionClock clock)
    : args_(std::move(args)),
      in_(in),
      writer_(args_.job_id, out),
      reader_(in, &buffered_only_),
      clock_(clock ? std::move(clock) : SessionClock(&std::chrono::steady_clock::now)),
      last_heartbeat_(now()) {}

model::Result<void> WorkerSession::send(std::string_view type, const nlohmann::json& body) {
    return writer_.write(type, body);
}

model::Result<void> WorkerSession::fail(const model::AppError& error) {
    nlohmann::json body = nlohmann::json::object();
    body["code"] = error.code;
    body["message"] = error.message;
    body["retryable"] = error.retryable;
    body["job_id"] = args_.job_id;
    body["details"] = error.details.value();
    return send("error", body);
}

model::Result<StartMessage> WorkerSession::handshake(std::string_view contract_member,
                                                     std::vector<std::string> start_types) {
    // Stored before the first read, because handle checks the incoming type against this list.
    start_types_ = std::move(start_types);
    auto manifest_bytes = read_file_text(args_.module_root / "module.json");
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
    auto manifest = contracts::ModuleManifestV1::from_module_json(*manifest_bytes);
    if (!manifest) return std::unexpected(model::AppError::invalid_data());
    // Hashed from the same bytes that were parsed, so id, version and digest describe one state of
    // the file even if it changes on disk.
    auto digest = base::sha256_hex(*manifest_bytes);
    if (!digest) return std::unexpected(model::AppError::from_io_error(digest.error()));
    nlohmann::json hello = nlohmann::json::object();
    hello["module_id"] = manifest->module_id;
    hello["version"] = manifest->version.to_string();
    hello["target"] = manifest->target;
    hello["nonce"] = args_.nonce;
    hello["manifest_sha256"] = *digest;
    hello[std::string(contract_member)] = 1;
    if (auto sent = send("hello", hello); !sent) return std::unexpected(sent.error());
    while (!start_) {
        // A cancel can arrive instead of the start; without this test the loop would go on waiting
        // for one.
        if (cancelled_) return std::unexpected(cancelled_by_host());
        if (auto waited = wait(kHeartbeatEvery); !waited) return std::unexpected(waited.error());
    }
    // Copied, with start_ left set: handle takes a set start_ to mean that the start has passed,
    // and refuses a second one.
    return StartMessage{start_->first, start_->second};
}

model::Result<StartRequest> WorkerSession::handshake(std::string_view contract_member) {
    auto start = handshake(contract_member, {"start", "inspect_archive"});
    if (!start) return std::unexpected(start.error());
    return parse_start_body(start->type, start->body);
}

model::Result<void> WorkerSession::tick() {
    // Other frames do not count: the host's liveness clock is reset by heartbeats only, so a run
    // that sends artifacts without a pause still beats.
    if (const auto at = now(); at - last_heartbeat_ >= kHeartbeatEvery) {
        if (auto sent = send("heartbeat", nullptr); !sent) return sent;
        // Only a heartbeat that went out moves the clock, and to the time read before sending, so
        // time spent in a slow write counts toward the next interval.
        last_heartbeat_ = at;
    }
    return read_available(0);
}

model::Result<void> WorkerSession::wait(std::chrono::milliseconds timeout) {
    // Comparing the count shows whether tick took in any frame, a cancel included; polling after
    // that could sleep on news already stored.
    const std::uint64_t before = frames_handled_;
    if (auto ticked = tick(); !ticked) return ticked;
    if (frames_handled_ != before) return {};  // something came in already
    // The poll must end when the next heartbeat is due: asked for 2000 ms with the last beat 1500
    // ms ago, it polls for 500 ms and the closing tick sends the beat. The call can thus return
    // with nothing taken in, so callers loop on their own condition.
    const auto until_heartbeat = kHeartbeatEvery - (now() - last_heartbeat_);
    auto wait_for = std::min<std::chrono::steady_clock::duration>(timeout, until_heartbeat);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait_for).count();
    // A negative timeout would make poll wait forever, so an overdue heartbeat is clamped to 0.
    if (auto read = read_available(static_cast<int>(std::max<long long>(ms, 0))); !read) {
        return read;
    }
    return tick();
}

bool WorkerSession::take_ack(std::string_view ordinal) {
    auto it = acks_.find(ordinal);
    if (it == acks_.end()) return false;
    acks_.erase(it);
    return true;
}

model::Result<void> WorkerSession::read_available(int timeout_ms) {
    for (;;) {
        // Frames already read come first: the descriptor may have nothing more to say.
        buffered_only_.store(true, std::memory_order_release);
        for (;;) {
            auto frame = reader_.next_frame();
            if (!frame) return std::unexpected(frame.error());
            if (!*frame) break;
            if (auto handled = handle(**frame); !handled) return handled;
            // Once a frame has been handled there is no more waiting: the rest is drained with a
            // zero timeout and the call returns.
            timeout_ms = 0;
        }
        // End of input is reported only here, after the loop above has handled the frames still
        // buffered.
        if (eof_) return std::unexpected(protocol_error("Core закрыл канал"));
        pollfd p{in_, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        if (ready == 0) return {};
        // Something came in: the reader takes it and, should only part of a frame be there, the
        // rest, which the Core writes with it in one piece.
        buffered_only_.store(false, std::memory_order_release);
        // Since poll found the descriptor ready, an empty result here is taken as the end of the
        // stream, not as nothing having come yet.
        auto frame = reader_.next_frame();
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) {
            eof_ = true;
            continue;
        }
        if (auto handled = handle(**frame); !handled) return handled;
        timeout_ms = 0;
    }
}

model::Result<void> WorkerSession::handle(std::string_view frame) {
    auto envelope = contracts::wire::WireEnvelopeV1::from_json_slice(frame);
    if (!envelope) return std::unexpected(protocol_error("Мусор в канале Core"));
    auto sequence =
        contracts::wire::check_worker_envelope(*envelope, args_.job_id, last_host_sequence_);
    if (!sequence) return std::unexpected(sequence.error());
    last_host_sequence_ = *sequence;
    ++frames_handled_;
    // Looked at before the start test, so the host may cancel a run it has not started yet.
    if (envelope->type == "cancel") {
        cancelled_ = true;
        return {};
    }
    if (!start_) {
        if (std::find(start_types_.begin(), start_types_.end(), envelope->type) ==
            start_types_.end()) {
            return std::unexpected(protocol_error("Ожидалось начало работы"));
        }
        start_.emplace(envelope->type, std::move(envelope->body));
        return {};
    }
    if (envelope->type == "ack" && envelope->body.is_string()) {
        // The ordinal stays in the set until take_ack asks for it, so an acknowledgement may come
        // before anybody waits for it. Repeats before then collapse into one.
        acks_.insert(envelope->body.get<std::string>());
        return {};
    }
    return std::unexpected(protocol_error("Неизвестное сообщение Core"));
}

}  // namespace wordmere::worker_kit
