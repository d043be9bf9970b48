#pragma once

// The probe of an installed worker module on reference data that travels in its own signed
// package: an importer imports its canary sources ("payload/probe.json" says what must come
// out), an exporter ("export.mdict") exports a one-entry dictionary the Core builds itself and
// the Core reads the article back. What a failed probe means for the version is the caller's.
//
// Each probe runs its canary on a thread of its own with a token of its own, in a temporary
// folder of its own; several probes may run at once. The description is checked before any
// thread or worker exists. A probe dropped before it finished cancels its canary and waits until
// the worker is gone (within the probe's 200 ms grace) and the temporary folder removed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "wordmere/modules/prober.hpp"
#include "wordmere/worker/canary_sink.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::worker {

using modules::InstalledModuleVersion;
using modules::ProbeReport;

struct ProbeOptions {
    // The probe's worker limits: 5 s to say hello, 30 s between heartbeats, 200 ms of grace.
    WorkerLimits limits{std::chrono::seconds(5), std::chrono::seconds(30),
                        std::chrono::milliseconds(200)};
    // A canary is small by construction; a worker that keeps it going with heartbeats alone
    // fails once this has passed since its launch.
    Duration canary_time_limit = std::chrono::seconds(120);
    // Called on the canary's thread once the outcome is ready (an asynchronous caller's wake-up).
    std::function<void()> on_ready;
};

// A probe in flight. Destroying it before it answered abandons the probe: the canary's token is
// cancelled and the destructor blocks until the canary has stopped.
class WorkerProbe final : public modules::PendingProbe {
  public:
    // Checks the module's kind ("worker_kind_invalid" "Нужен worker probe") and, for an
    // importer, its canary description; then starts the canary thread. Failures here come
    // before any worker runs.
    static Result<std::unique_ptr<WorkerProbe>> start(const InstalledModuleVersion& version,
                                                      ProbeOptions options = {});
    ~WorkerProbe() override;

    // The report (the version's reference and what its manifest provides, in manifest order) or
    // the failure that stopped the canary; nothing when the deadline came first. Once.
    std::optional<Result<ProbeReport>> wait_until(
        std::chrono::steady_clock::time_point deadline) override;
    // The same without a deadline.
    Result<ProbeReport> wait();

    struct State;

  private:
    explicit WorkerProbe(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The module installer's hook: worker versions get their canary; a version of another kind is a
// finished probe that failed with "worker_kind_invalid" (panels are probed in the page).
class WorkerModuleProber final : public modules::ModuleProber {
  public:
    explicit WorkerModuleProber(ProbeOptions options = {}) : options_(std::move(options)) {}
    std::unique_ptr<modules::PendingProbe> probe(
        const InstalledModuleVersion& version,
        const contracts::CoreCapabilities& capabilities) override;

  private:
    ProbeOptions options_;
};

// Starts a probe and waits for it.
Result<ProbeReport> probe_worker_module(const InstalledModuleVersion& version,
                                        ProbeOptions options = {});

// The canary bodies, each on the calling thread; the temporary folder is removed before they
// return.
Result<void> run_import_canary(const std::filesystem::path& version_folder,
                               const WorkerLaunch& launch, const CanaryExpectation& expectation,
                               const CancelToken& cancel, Duration time_limit);
Result<void> run_export_canary(const WorkerLaunch& launch, const CancelToken& cancel,
                               Duration time_limit);

}  // namespace wordmere::worker
