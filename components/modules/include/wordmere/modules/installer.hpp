#pragma once

// Applying an update plan: one module operation from its row to the new active set. The row is
// created as planned, the plan's archives are fetched (or reused from the cache), checked against
// the plan and recorded, every module of the target set is verified or unpacked, probed unless it
// is unchanged, moved into the version store and marked installed, and the set is activated in
// one registry transaction. Every stage is written to the row before the next begins, so readers
// of the row see progress and the next start can settle an interrupted run; a failure ends the
// row failed (cancelled for a cancellation) with the error itself. What was fetched, installed or
// quarantined stays; the active set changes only at the commit.
//
// The calls block their thread (network reads, probes and pauses included) and take the
// registry mutex for one statement at a time. Keeping module operations one at a time is the
// caller's task (the operation permit).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/modules/download.hpp"
#include "wordmere/modules/prober.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/modules/trust.hpp"

namespace wordmere::modules {

class ModuleManager;

// A rename of `from` onto `to` that must not replace anything: 0, or the errno it failed with.
using RenameFolder =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Bytes the process may still write on the volume holding `path`.
using AvailableSpace = std::function<Result<std::uint64_t>(const std::filesystem::path& path)>;

struct InstallOptions {
    std::chrono::milliseconds probe_timeout{10000};
    // How long a folder held busy by another process is waited out, and how often it is tried.
    std::chrono::milliseconds rename_deadline{5000};
    std::chrono::milliseconds rename_pause{100};
    DownloadOptions download;
    // Left empty, the real ones (renameat2 without replacing; statvfs).
    RenameFolder rename;
    AvailableSpace available_space;
};

// Moves a folder into place, retrying while the rename is refused as busy (EBUSY, ETXTBSY) or
// denied (EACCES) until the deadline; a target that exists is "module_version_exists", other
// failures the I/O error. The parent folder is synced afterwards.
Result<void> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                               const InstallOptions& options = {});

// What one run shares with the install of each module.
struct InstallContext {
    ModuleManager& manager;
    // The plan's `previous`: a module whose reference is unchanged is not probed again.
    const contracts::ModuleSet& previous;
    // Copied once at the start of the run; every package check uses it.
    const TrustState& trust;
    ModuleProber& prober;
    const model::CancelToken& cancel;
    std::string_view operation_id;
    const InstallOptions& options;
};

// One module of the target set: the stored release must be the planned one and fit this Core;
// its folder is verified in place when it exists, else its archive is verified and unpacked
// under `staging/<operation id>`; the signed manifest must equal the stored one (staged); then the
// probe (probing) unless unchanged from `previous`: a failure or an unconfirmed report marks the
// version quarantined, a time-out leaves its status alone; a fresh folder is moved into the store;
// the version ends installed.
Result<void> install_module_version(const InstallContext& context, std::string_view module_id,
                                    const contracts::ModuleRef& ref);

// Checks the plan's base, creates the operation's row and runs it; gives the operation id and the
// new revision. A failure before the row exists writes nothing. When the final failed or
// cancelled state cannot be written, that write's error is given instead of the run's.
Result<ActivationReceipt> apply_module_plan(ModuleManager& manager,
                                            const contracts::UpdatePlan& plan, ModuleProber& prober,
                                            const model::CancelToken& cancel,
                                            std::string_view operation_id,
                                            const InstallOptions& options = {});

}  // namespace wordmere::modules
