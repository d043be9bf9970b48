/*
 * Runs one worker from both ends of a channel. The pump reads frames from the worker's output,
 * checks each envelope and passes it on, except heartbeats, which only move the shared liveness
 * time. The supervising loop takes those messages on the caller's thread through a fixed order:
 * hello, start message, artifacts with their acks, then a result or an error. Between messages it
 * looks at cancellation and the time limits. A third thread keeps the end of the worker's stderr;
 * both threads end by themselves or when the shared stop flag is seen.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "run_state.hpp"
#include "wordmere/contracts/wire/worker_rules.hpp"
#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/outbox_batch.hpp"

namespace wordmere::worker::detail {

namespace {

using contracts::wire::app_error_from_worker_value;
using contracts::wire::check_artifact_ordinal;
using contracts::wire::check_worker_envelope;
using contracts::wire::check_worker_hello;
using contracts::wire::string_list_from_worker_value;
using contracts::wire::worker_error_for_run;

enum class Kind { import_run, inspect_run, export_run };

// An import spec wins over start_type, and whatever is neither an import nor "inspect_archive"
// counts as an export. A new start type needs its own branch, or its final body would be parsed as
// an export result.
Kind kind_of(const WorkerRunSpec& spec) {
    if (spec.import) return Kind::import_run;
    if (spec.start_type == "inspect_archive") return Kind::inspect_run;
    return Kind::export_run;
}

// Waits for room in the channel; ends (false) when the loop is gone or closed its end, which
// teardown does before it joins this thread, so a full channel never holds the pump for good.
// The wait is held off the worker's liveness clock: heartbeats behind it are not being read.
bool deliver(base::Sender<PumpMessage>& sender, PumpMessage message, RunShared& shared) {
    if (shared.stop.load(std::memory_order_acquire)) return false;
    // Hold and release must stay a pair around the send, also when it fails. With the last sign at
    // 10 s, a hold at 12 s and a release at 15 s, the last sign moves to 13 s, so the silence is
    // still 2 s.
    shared.heartbeat.hold(Clock::now());
    const bool sent = sender.send(std::move(message)).has_value();
    shared.heartbeat.release(Clock::now());
    return sent;
}

}  // namespace

// Until the ring is full, start_ stays 0 and bytes go in behind the last one. After that each byte
// replaces the oldest and start_ steps on: with four slots holding "abcd", adding "e" fills slot
// 0, sets start_ to 1, and copy gives "bcde".
void StderrTail::append(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < size; ++i) {
        if (size_ == ring_.size()) {
            ring_[start_] = data[i];
            start_ = (start_ + 1) % ring_.size();
        } else {
            ring_[(start_ + size_) % ring_.size()] = data[i];
            ++size_;
        }
    }
}

// Reads from the oldest byte to the newest and leaves the ring as it was. Bytes are dropped
// singly, so the text may begin in the middle of a UTF-8 character.
std::string StderrTail::copy() const {
    std::lock_guard lock(mutex_);
    std::string out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i)
        out += ring_[(start_ + i) % ring_.size()];
    return out;
}

void pump_worker_stdout(base::UniqueFd output, std::string job_id,
                        std::shared_ptr<RunShared> shared, base::Sender<PumpMessage> sender) {
    FrameReader reader(output.get(), &shared->stop);
    std::uint64_t previous = 0;
    for (;;) {
        auto frame = read_worker_frame(reader);
        // Looked at before the frame, so that once teardown has begun neither a frame nor a read
        // error is passed on.
        if (shared->stop.load(std::memory_order_acquire)) return;
        if (!frame) {
            deliver(sender, PumpMessage(std::move(frame.error())), *shared);
            return;
        }
        if (!*frame) {
            deliver(sender,
                    PumpMessage(AppError::make(model::code::worker_exited,
                                               "Worker завершился без результата")),
                    *shared);
            return;
        }
        auto checked = check_worker_envelope(**frame, job_id, previous);
        if (!checked) {
            deliver(sender, PumpMessage(std::move(checked.error())), *shared);
            return;
        }
        // Stored before the heartbeat branch: heartbeats take part in the sequence check like
        // other frames.
        previous = *checked;
        // Handled here and not in the loop, so liveness stays current while the loop is busy with
        // a batch. Other messages do not count as a heartbeat.
        if ((*frame)->type == "heartbeat") {
            shared->heartbeat.set(Clock::now());
            continue;
        }
        if (!deliver(sender, PumpMessage(std::move(**frame)), *shared)) return;
    }
}

void capture_worker_stderr(base::UniqueFd error, std::shared_ptr<RunShared> shared) {
    char chunk[kStderrChunkBytes];
    for (;;) {
        // A child that escaped the group could keep the pipe open: poll, and end at teardown.
        pollfd p{error.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(kReaderPollInterval.count()));
        // The flag is read only after an interval without data, so output already in the pipe
        // still reaches the tail.
        if (ready == 0) {
            if (shared->stop.load(std::memory_order_acquire)) return;
            continue;
        }
        if (ready < 0 && errno == EINTR) continue;
        const auto n = ::read(error.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the capture without a word to the loop; the
        // outcome of the run does not depend on it.
        if (n <= 0) return;
        shared->tail.append(chunk, static_cast<std::size_t>(n));
    }
}

namespace {

AppError protocol_invalid() {
    return AppError::make(model::code::worker_protocol_invalid, "Неизвестное сообщение worker");
}

// A frame to the worker. Its input closed under the write means the worker died (often while
// the loop was busy with its last batch): that is the worker's failure, not a local disk's.
Result<void> write_to_worker(LoopContext& c, std::string_view type, const nlohmann::json& body,
                             Clock::time_point deadline) {
    auto ok = c.writer.write(type, body, deadline);
    if (!ok && c.writer.reader_gone()) {
        return model::fail(model::code::worker_exited, "Worker завершился без результата");
    }
    return ok;
}

// The artifact exchange of an import run: ordinal first (before the file is touched), then the
// batch into the sink, then "ack" with the ordinal.
Result<void> exchange_artifact(LoopContext& c, const OutboxFolder& outbox, std::uint64_t& ordinal,
                               const nlohmann::json& body) {
    auto ref = OutboxRefV1::from_json_value(body);
    if (!ref) return std::unexpected(AppError::invalid_data(ref.error()));
    if (auto ok = check_artifact_ordinal(ordinal, *ref); !ok) return ok;
    auto& import = *c.spec.import;
    // Points into the spec, so what one batch uses up stays used for the next. Null means the
    // import has no budget.
    CanaryBudget* budget = import.budget ? &*import.budget : nullptr;
    if (auto ok = import_record_batch(outbox, *ref, *import.sink, c.spec.cancel, budget); !ok) {
        return ok;
    }
    // Sent only after the sink took the whole batch; a failed batch is never acknowledged. The
    // deadline starts here, so the import's own time does not shorten it.
    return write_to_worker(c, "ack", ref->ordinal,
                           Clock::now() + c.launch.limits.heartbeat_timeout);
}

// The expected shape follows from the kind fixed at the start, not from anything in the message. A
// body that does not parse becomes invalid_data.
Result<WorkerResult> complete(Kind kind, const nlohmann::json& body) {
    switch (kind) {
        case Kind::import_run: {
            auto summary = ImportSummary::from_worker_value(body);
            if (!summary) return std::unexpected(AppError::invalid_data());
            return WorkerResult(std::move(*summary));
        }
        case Kind::inspect_run: {
            auto list = string_list_from_worker_value(body);
            if (!list) return std::unexpected(AppError::invalid_data());
            return WorkerResult(std::move(*list));
        }
        case Kind::export_run: {
            auto result = ExportResultV1::from_worker_value(body);
            if (!result) return std::unexpected(AppError::invalid_data());
            return WorkerResult(std::move(*result));
        }
    }
    return std::unexpected(AppError::invalid_data());
}

}  // namespace

// Each pass checks cancellation and limits first, then waits at most kLoopPass for one message, so
// a silent worker cannot delay them. Returning only reports the outcome: stopping the threads is
// left to the caller.
Result<WorkerResult> supervise_worker(LoopContext& c) {
    const Kind kind = kind_of(c.spec);
    const auto& limits = c.launch.limits;
    const auto started = Clock::now();
    bool handshake_done = false;
    std::optional<Clock::time_point> cancel_noticed;
    std::uint64_t ordinal = 0;
    std::optional<OutboxFolder> outbox;
    // Opened before any message is taken, so a bad folder ends the run before the worker gets its
    // start message. The artifact branch dereferences it and relies on the same kind check.
    if (kind == Kind::import_run) {
        auto opened = OutboxFolder::open(c.spec.import->outbox_folder);
        if (!opened) return std::unexpected(std::move(opened.error()));
        outbox = std::move(*opened);
    }

    for (;;) {
        const auto now = Clock::now();
        if (cancel_noticed || c.spec.cancel.is_cancelled()) {
            if (!cancel_noticed) {
                // Once, and only to a worker that was started; its refusal to read is no reason
                // to wait longer than the grace.
                if (handshake_done) {
                    (void)c.writer.write_control("cancel", now + limits.cancel_grace);
                }
                cancel_noticed = now;
            }
            // Reads the clock again because the control write may itself have used up the grace;
            // with the older time the worker would get longer.
            if (Clock::now() - *cancel_noticed > limits.cancel_grace) {
                return model::fail(model::code::cancelled,
                                   "Worker принудительно остановлен после отмены");
            }
        }
        if (handshake_done) {
            // A heartbeat that arrives after `now` was taken gives a negative silence, which
            // passes.
            if (c.shared.heartbeat.silence(now) > limits.heartbeat_timeout) {
                return model::fail(model::code::worker_heartbeat_timeout,
                                   "Worker перестал отвечать");
            }
        } else if (now - started > limits.handshake_timeout) {
            return model::fail(model::code::worker_handshake_timeout,
                               "Worker не ответил на handshake");
        }
        // Counted from the launch, so it includes the handshake, whose own limit runs from the
        // start of this function.
        if (c.spec.time_limit && now - c.launched > c.spec.time_limit->limit) {
            return std::unexpected(c.spec.time_limit->error);
        }

        auto message = c.receiver.recv_for(kLoopPass);
        if (!message) {
            if (message.error() == base::RecvError::timed_out) continue;
            return model::fail(model::code::worker_exited, "Канал worker закрыт");
        }
        if (auto* error = std::get_if<AppError>(&*message)) return std::unexpected(*error);
        auto& envelope = std::get<WireEnvelopeV1>(*message);

        if (!handshake_done) {
            if (auto ok = check_worker_hello(envelope.type, envelope.body, c.launch.module_ref,
                                             c.nonce, c.manifest_sha256, c.spec.contract_key);
                !ok) {
                return std::unexpected(ok.error());
            }
            // Until now the silence ran from the launch. Without this, a hello after 8 s under a 5
            // s heartbeat timeout would fail on the next pass.
            c.shared.heartbeat.set(Clock::now());
            if (c.spec.cancel.is_cancelled() || cancel_noticed) {
                return std::unexpected(CancelToken::cancelled_error());
            }
            if (auto ok = write_to_worker(c, c.spec.start_type, c.spec.start_body,
                                          Clock::now() + limits.heartbeat_timeout);
                !ok) {
                return std::unexpected(ok.error());
            }
            // Set only once the start message is written, which is what keeps "cancel" from going
            // to a worker that was never started.
            handshake_done = true;
            continue;
        }

        if (envelope.type == "error") {
            auto error = app_error_from_worker_value(envelope.body);
            if (!error) return std::unexpected(AppError::invalid_data());
            const bool cancelled = cancel_noticed.has_value() || c.spec.cancel.is_cancelled();
            return std::unexpected(
                worker_error_for_run(std::move(*error), c.writer.job_id(), cancelled));
        }
        if (envelope.type == "complete") {
            // A result that crosses with a cancellation is dropped: the caller asked to stop and
            // gets the cancelled error.
            if (c.spec.cancel.is_cancelled()) {
                return std::unexpected(CancelToken::cancelled_error());
            }
            return complete(kind, envelope.body);
        }
        if (envelope.type == "artifact" && kind == Kind::import_run) {
            if (auto ok = exchange_artifact(c, *outbox, ordinal, envelope.body); !ok) {
                return std::unexpected(ok.error());
            }
            continue;
        }
        // Reached by unknown types, a second hello, and an artifact in a run that is not an
        // import.
        return std::unexpected(protocol_invalid());
    }
}

}  // namespace wordmere::worker::detail
