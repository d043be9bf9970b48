#pragma once

// What one run shares between the supervising thread and its two reading threads, and the two
// halves of the supervision: the pump on the output thread and the loop on the caller's.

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

// The time of the worker's last sign of life, as steady-clock nanoseconds.
class Heartbeat {
  public:
    explicit Heartbeat(Clock::time_point at) { set(at); }
    void set(Clock::time_point at) {
        nanos_.store(at.time_since_epoch().count(), std::memory_order_release);
    }
    Clock::time_point get() const {
        return Clock::time_point(Clock::duration(nanos_.load(std::memory_order_acquire)));
    }

  private:
    std::atomic<Clock::rep> nanos_{0};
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
