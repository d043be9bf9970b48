#pragma once

// What installing a module version asks of the probe that runs it once before it may become
// active. The probe itself (a worker canary, a hidden panel) lives in the components above this
// one, which implement `ModuleProber`; the installer only starts a probe, waits for it at most its
// time limit and reads two members of the report. Dropping a pending probe abandons it: its
// implementation must then stop whatever it started (cancel, kill, join) before the destructor
// returns, so nothing of it outlives the installer's wait.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::modules {

// A version whose package was verified: its signed manifest, the reference it was verified
// against and the folder holding `module.json`, `module.sig` and `payload/` (the installed
// version folder, or the folder unpacked for the running operation under `staging`).
struct InstalledModuleVersion {
    contracts::ModuleManifestV1 manifest;
    contracts::ModuleRef module_ref;
    std::filesystem::path folder;
};

// What a probe found. A version is confirmed when `reported_ref` equals the version's reference
// and every capability its manifest provides is among `confirmed_capabilities`.
struct ProbeReport {
    contracts::ModuleRef reported_ref;
    std::vector<std::string> confirmed_capabilities;
};

// One running probe.
class PendingProbe {
  public:
    virtual ~PendingProbe() = default;
    // Waits until the probe ends or `deadline` passes; nothing when the deadline came first (the
    // probe keeps running until this object is dropped). Called once the result is given, it
    // gives nothing.
    virtual std::optional<model::Result<ProbeReport>> wait_until(
        std::chrono::steady_clock::time_point deadline) = 0;
};

class ModuleProber {
  public:
    virtual ~ModuleProber() = default;
    // Starts the probe of `version` and returns at once, never null (a probe refused before it
    // starts is a finished one). The version's folder stays in place until the pending probe is
    // dropped. Any thread may call it.
    virtual std::unique_ptr<PendingProbe> probe(
        const InstalledModuleVersion& version, const contracts::CoreCapabilities& capabilities) = 0;
};

// A probe that has already ended with `result`.
std::unique_ptr<PendingProbe> finished_probe(model::Result<ProbeReport> result);

}  // namespace wordmere::modules
