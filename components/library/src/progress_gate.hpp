#pragma once

// The throttle between a job's progress reports and its stored record: a report is saved when
// it changes the stage, the unit or whether a total is known, when it reaches its total, or when
// the job's last saved report is older than the interval; the rest are dropped. So the stages a
// job passes and its final counts are saved as reported, and a large job saves a few progress
// writes a second instead of one per batch.

#include <chrono>
#include <cstdint>
#include <optional>

#include "wordmere/records/library.hpp"

namespace wordmere::library::detail {

class ProgressGate {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressGate(std::chrono::milliseconds interval) : interval_(interval) {}

    // Whether this report is to be saved; when it is, it counts as the last one saved.
    bool admit(records::JobStage stage, std::uint64_t completed, std::optional<std::uint64_t> total,
               records::JobUnit unit) {
        const auto now = Clock::now();
        const bool changed = !last_ || last_->stage != stage || last_->unit != unit ||
                             last_->has_total != total.has_value();
        const bool final = total && completed >= *total;
        if (!changed && !final && now - last_->at < interval_) return false;
        last_ = Last{stage, unit, total.has_value(), now};
        return true;
    }

    // A save made past the gate (a stage change of the runner) counts as well.
    void saved(records::JobStage stage, std::optional<std::uint64_t> total, records::JobUnit unit) {
        last_ = Last{stage, unit, total.has_value(), Clock::now()};
    }

  private:
    struct Last {
        records::JobStage stage;
        records::JobUnit unit;
        bool has_total;
        Clock::time_point at;
    };
    std::chrono::milliseconds interval_;
    std::optional<Last> last_;
};

}  // namespace wordmere::library::detail
