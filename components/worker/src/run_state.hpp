#pragma once

// What one run shares between the supervising thread and its two reading threads, and the two
// halves of the supervision: the pump on the output thread and the loop on the caller's.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "wordmere/base/channel.hpp"
#include "wordmere/worker/frames.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::worker::detail {

// The time of the worker's last sign of life, as steady-clock nanoseconds, and the time the
// reading thread began to wait for room in a full channel. While it waits, nothing the worker
// sends is read: that is the Core's slowness, not the worker's silence, so it does not count.
class Heartbeat {
  public:
    explicit Heartbeat(Clock::time_point at) { set(at); }
    void set(Clock::time_point at) { last_.store(nanos(at), std::memory_order_release); }

    // The reading thread stops reading until `release`; only that thread calls these two.
    void hold(Clock::time_point at) { held_.store(nanos(at), std::memory_order_release); }
    // The time held moves the last sign of life on (never past `at`), before the hold is lifted,
    // so that `silence` never sees the one without the other.
    void release(Clock::time_point at) {
        const auto held_for = nanos(at) - held_.load(std::memory_order_relaxed);
        // The loop may set the time meanwhile (at the hello): move on whatever is there.
        auto last = last_.load(std::memory_order_acquire);
        while (!last_.compare_exchange_weak(last,
                                            std::max(last, std::min(last + held_for, nanos(at))),
                                            std::memory_order_acq_rel)) {
        }
        held_.store(0, std::memory_order_release);
    }
    // How long the worker has said nothing while its output was being read.
    Clock::duration silence(Clock::time_point now) const {
        const auto held = held_.load(std::memory_order_acquire);
        const auto until = held != 0 ? held : nanos(now);
        return Clock::duration(until - last_.load(std::memory_order_acquire));
    }

  private:
    static Clock::rep nanos(Clock::time_point at) { return at.time_since_epoch().count(); }

    std::atomic<Clock::rep> last_{0};
    std::atomic<Clock::rep> held_{0};  // 0: reading
};

// The last 16,384 bytes of the worker's standard error.
class StderrTail {
  public:
    void append(const char* data, std::size_t size);
    std::string copy() const;

  private:
    mutable std::mutex mutex_;
    std::vector<char> ring_ = std::vector<char>(kStderrTailBytes);
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

struct RunShared {
    explicit RunShared(Clock::time_point launched) : heartbeat(launched) {}
    Heartbeat heartbeat;
    std::atomic<bool> stop{false};
    StderrTail tail;
};

// Pump to loop: an envelope that passed the envelope check, or the pump's last word.
using PumpMessage = std::variant<WireEnvelopeV1, AppError>;

// Thread bodies. Each holds the shared state for as long as it runs.
void pump_worker_stdout(base::UniqueFd output, std::string job_id,
                        std::shared_ptr<RunShared> shared, base::Sender<PumpMessage> sender);
void capture_worker_stderr(base::UniqueFd error, std::shared_ptr<RunShared> shared);

// What the loop needs of the run.
struct LoopContext {
    const WorkerLaunch& launch;
    WorkerRunSpec& spec;
    FrameWriter& writer;
    base::Receiver<PumpMessage>& receiver;
    RunShared& shared;
    const std::string& nonce;
    const std::string& manifest_sha256;
    Clock::time_point launched;
};

Result<WorkerResult> supervise_worker(LoopContext& context);

}  // namespace wordmere::worker::detail
