// One module operation from its row to the new active set: space check, download phase,
// install phase, activation, and the final state of a run that failed.

#include <sys/statvfs.h>

#include <cerrno>

#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/installer.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/modules/resolver.hpp"

namespace wordmere::modules {

namespace code = model::code;
namespace fs = std::filesystem;
using contracts::ModuleOperationState;
using contracts::UpdatePlan;
using model::AppError;

namespace {

// Free space in bytes on the filesystem holding `path`: blocks open to unprivileged processes
// times the fragment size, so 1,000 blocks of 4,096 bytes give 4,096,000. Both factors are widened
// to 64 bits before multiplying.
Result<std::uint64_t> statvfs_available(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// Clears any stored error along with the state change. The registry lock is held for this one
// statement, so callers here release theirs first.
Result<void> write_state(ModuleManager& manager, std::string_view id, ModuleOperationState state) {
    auto db = manager.lock_module_registry();
    return update_module_operation_state(*db, id, state, std::nullopt);
}

// Takes the downloads in plan order and stops at the first failure; versions recorded before it
// stay recorded. An empty list succeeds at once.
Result<void> download_phase(ModuleManager& manager, const UpdatePlan& plan, const TrustState& trust,
                            const model::CancelToken& cancel, std::string_view operation_id,
                            const InstallOptions& options) {
    std::uint64_t completed = 0;
    for (const auto& entry : plan.downloads) {
        // `completed` is the sum for the packages before this one: with sizes 300 and 200 the
        // calls get 0, then 300.
        auto archive = download_module_package(manager, entry, operation_id, completed, cancel,
                                               options.download);
        if (!archive) return std::unexpected(std::move(archive.error()));
        // Tested before adding, because an unsigned sum would wrap silently: with `completed` at
        // UINT64_MAX - 10, a size of 10 passes and 11 is refused.
        if (entry.archive_bytes > UINT64_MAX - completed) {
            return model::fail(code::module_oversize, "Переполнен счётчик загрузки");
        }
        completed += entry.archive_bytes;
        {
            auto db = manager.lock_module_registry();
            // Also fails when the sum exceeds the operation's total, which is the plan's
            // `download_bytes`.
            if (auto r = update_operation_progress(*db, operation_id, completed); !r) return r;
        }
        auto verified = verify_module_package(*archive, trust, manager.capabilities());
        if (!verified) return std::unexpected(std::move(verified.error()));
        // A package can verify and still not be the one the plan was resolved with, so both its
        // reference and its manifest, compared as JSON values, must match the entry.
        if (verified->module_ref != entry.module_ref ||
            verified->manifest.to_json_value() != entry.manifest.to_json_value()) {
            return model::fail(code::module_catalog_entry_invalid,
                               "Скачанный manifest не соответствует плану");
        }
        auto db = manager.lock_module_registry();
        // Recorded only after both checks, with the signer that verification found rather than
        // anything the plan claims.
        if (auto r = record_module_version(*db, entry, verified->signer); !r) return r;
    }
    return {};
}

// Drives the operation through downloading, verified and prepared to activation, then ready.
// Failures are only returned; `apply_module_plan` writes the final state.
Result<ActivationReceipt> run_module_install(ModuleManager& manager, const UpdatePlan& plan,
                                             ModuleProber& prober, const model::CancelToken& cancel,
                                             std::string_view operation_id,
                                             const InstallOptions& options) {
    // One copy serves the whole run, so trust documents accepted meanwhile do not change its
    // checks.
    const TrustState trust = manager.copy_trust_state();
    auto space = manager.estimate_plan_space(plan);
    if (!space) return std::unexpected(std::move(space.error()));
    const AvailableSpace available_space =
        options.available_space ? options.available_space : AvailableSpace(statvfs_available);
    auto available = available_space(manager.root());
    if (!available) return std::unexpected(std::move(available.error()));
    // Exactly enough space passes: with 500 bytes required, 500 goes on and 499 is refused, before
    // anything is downloaded.
    if (*available < space->required_bytes) {
        return model::fail(code::disk_full, "Недостаточно места для установки модуля");
    }
    if (auto r = write_state(manager, operation_id, ModuleOperationState::downloading); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = download_phase(manager, plan, trust, cancel, operation_id, options); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = write_state(manager, operation_id, ModuleOperationState::verified); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = manager.validate_active_set(plan.next); !r) {
        return std::unexpected(std::move(r.error()));
    }
    const InstallContext context{manager, plan.previous, trust,  prober,
                                 cancel,  operation_id,  options};
    // Covers every module of the next set, not just the downloaded ones.
    for (const auto& [id, ref] : plan.next) {
        if (auto r = install_module_version(context, id, ref); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    // The token is not consulted after this point, so a later cancellation does not stop the
    // activation.
    if (auto r = cancel.check(); !r) return std::unexpected(std::move(r.error()));
    if (auto r = write_state(manager, operation_id, ModuleOperationState::prepared); !r) {
        return std::unexpected(std::move(r.error()));
    }
    // The lambda confines the lock to the commit; `write_state` below takes it again.
    auto receipt = [&] {
        auto db = manager.lock_module_registry();
        return commit_activation(*db, operation_id, plan);
    }();
    if (!receipt) return receipt;
    if (auto r = write_state(manager, operation_id, ModuleOperationState::ready); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return receipt;
}

}  // namespace

// A failure up to and including the row's insertion is returned without a final state being
// written; a failure of the run itself is also stored in the row.
Result<ActivationReceipt> apply_module_plan(ModuleManager& manager, const UpdatePlan& plan,
                                            ModuleProber& prober, const model::CancelToken& cancel,
                                            std::string_view operation_id,
                                            const InstallOptions& options) {
    if (auto r = cancel.check(); !r) return std::unexpected(std::move(r.error()));
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // Turns away a stale plan before a row exists. The set may still change during the run, so
    // `commit_activation` tests it again.
    if (auto r = check_plan_base(plan, *snapshot); !r) return std::unexpected(std::move(r.error()));
    {
        auto db = manager.lock_module_registry();
        if (auto r = insert_module_operation(*db, operation_id, plan); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    auto result = run_module_install(manager, plan, prober, cancel, operation_id, options);
    if (result) return result;
    AppError error = std::move(result.error());
    // Decided by the error, not the token: a run that fails with "disk_full" while a cancellation
    // is pending ends as failed.
    const auto state = error.code == code::cancelled ? ModuleOperationState::cancelled
                                                     : ModuleOperationState::failed;
    {
        auto db = manager.lock_module_registry();
        // If this write fails, its error is returned instead of the run's.
        if (auto r = update_module_operation_state(*db, operation_id, state, error); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    return std::unexpected(std::move(error));
}

}  // namespace wordmere::modules
