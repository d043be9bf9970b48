/*
 * Wraps a probe result that is already known as a PendingProbe, so callers can wait for it as for
 * a running one.
 */
#include "wordmere/modules/prober.hpp"

namespace wordmere::modules {

namespace {

class FinishedProbe final : public PendingProbe {
  public:
    explicit FinishedProbe(model::Result<ProbeReport> result) : result_(std::move(result)) {}
    std::optional<model::Result<ProbeReport>> wait_until(
        std::chrono::steady_clock::time_point) override {
        // The deadline is ignored because nothing is pending. The result is handed out once; a
        // later call gives nullopt.
        return std::exchange(result_, std::nullopt);
    }

  private:
    std::optional<model::Result<ProbeReport>> result_;
};

}  // namespace

std::unique_ptr<PendingProbe> finished_probe(model::Result<ProbeReport> result) {
    return std::make_unique<FinishedProbe>(std::move(result));
}

}  // namespace wordmere::modules
