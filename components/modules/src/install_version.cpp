// The install of one module of a plan's target set: checked against the stored release,
// verified in place or unpacked, probed, moved into the store and marked installed.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/installer.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::modules {

namespace code = model::code;
namespace fs = std::filesystem;
using contracts::ModuleOperationState;
using contracts::ModuleRef;
using model::AppError;
using Clock = std::chrono::steady_clock;

namespace {

// RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the move, so
// nothing can slip in between a check and the rename. Gives 0 or the errno, the form
// rename_with_retry expects.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

// The stand-ins of a file held open by another process and of access denied.
bool is_transient(int error) {
    return error == EBUSY || error == ETXTBSY || error == EACCES;
}

Result<void> write_state(ModuleManager& manager, std::string_view id, ModuleOperationState state) {
    auto db = manager.lock_module_registry();
    return update_module_operation_state(*db, id, state, std::nullopt);
}

Result<void> write_status(ModuleManager& manager, const ModuleRef& ref, std::string_view status) {
    auto db = manager.lock_module_registry();
    return set_module_version_status(*db, ref, status);
}

// The probe's failure marks the version quarantined; a failing status write wins.
AppError quarantine(ModuleManager& manager, const ModuleRef& ref, AppError error) {
    if (auto r = write_status(manager, ref, kStatusQuarantined); !r) return std::move(r.error());
    return error;
}

// The exact ref and each capability the manifest provides must be confirmed; order and extras do
// not matter. With provides {a, b}, a report of {b, a, c} passes and {a} fails. An empty provides
// list passes on the ref alone.
bool confirms(const ProbeReport& report, const InstalledModuleVersion& version) {
    if (report.reported_ref != version.module_ref) return false;
    const auto& confirmed = report.confirmed_capabilities;
    return std::all_of(version.manifest.provides.begin(), version.manifest.provides.end(),
                       [&](const std::string& capability) {
                           return std::find(confirmed.begin(), confirmed.end(), capability) !=
                                  confirmed.end();
                       });
}

// A timeout leaves the version's status as it was, while an error from the probe or a report that
// does not match the version quarantines it.
Result<void> run_probe(const InstallContext& context, const InstalledModuleVersion& version) {
    auto& manager = context.manager;
    auto pending = context.prober.probe(version, manager.capabilities());
    const auto deadline = Clock::now() + context.options.probe_timeout;
    auto outcome = pending->wait_until(deadline);
    if (!outcome) {
        pending.reset();  // abandons the probe before the failure is reported
        return model::fail(code::module_probe_timeout, "Проверка модуля не завершилась вовремя");
    }
    pending.reset();
    if (!*outcome) {
        return std::unexpected(
            quarantine(manager, version.module_ref, std::move(outcome->error())));
    }
    if (!confirms(**outcome, version)) {
        return std::unexpected(
            quarantine(manager, version.module_ref,
                       AppError::make(code::module_probe_mismatch,
                                      "Проверка не подтвердила выбранный модуль")));
    }
    return {};
}

}  // namespace

// Repeats the move while the error is transient and time remains; an existing target or another
// kind of error ends it at once.
Result<void> rename_with_retry(const fs::path& from, const fs::path& to,
                               const InstallOptions& options) {
    const RenameFolder rename = options.rename ? options.rename : RenameFolder(rename_no_replace);
    const auto deadline = Clock::now() + options.rename_deadline;
    for (;;) {
        const int error = rename(from, to);
        if (error == 0) break;
        if (error == EEXIST || error == ENOTEMPTY) {
            return model::fail(code::module_version_exists, "Каталог версии уже существует");
        }
        const auto now = Clock::now();
        if (!is_transient(error) || now >= deadline) {
            return std::unexpected(AppError::from_errno(error));
        }
        // The wait is cut at the deadline, which leaves one last attempt there: with a pause of 50
        // ms and 20 ms left, it sleeps 20 ms, tries again, and returns the error if that fails
        // too.
        std::this_thread::sleep_until(std::min(now + options.rename_pause, deadline));
    }
    // The new name is an entry of the parent folder, so that folder must be synced for the rename
    // to survive a crash. A failure here is reported although the move itself has been done.
    if (auto r = storage::sync_directory(to.parent_path()); !r) {
        return std::unexpected(AppError::from_io_error(r.error()));
    }
    return {};
}

// The installed status is written last, after the files are in their final folder, since
// find_installed_version relies on it. An early return therefore does not mark the version
// installed.
Result<void> install_module_version(const InstallContext& context, std::string_view module_id,
                                    const ModuleRef& ref) {
    auto& manager = context.manager;
    const auto& capabilities = manager.capabilities();
    if (auto r = context.cancel.check(); !r) return r;
    auto stored = [&] {
        auto db = manager.lock_module_registry();
        return select_version_entry(*db, ref);
    }();
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) {
        return model::fail(code::module_version_unavailable, "Пакет выбранной версии отсутствует");
    }
    const auto& entry = **stored;
    if (entry.module_ref != ref) {
        return model::fail(code::module_ref_invalid, "Ссылка registry не совпадает с планом");
    }
    if (auto fit = entry.manifest.check_compatibility(capabilities); !fit) {
        return std::unexpected(contracts::requirement_error_to_app_error(std::move(fit.error())));
    }
    auto folder = manager.store().version_path(ref);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the path also counts as existing
    // and goes to open_installed instead of stage.
    const bool existed = fs::exists(fs::symlink_status(*folder, ec));

    InstalledModuleVersion version;
    std::shared_ptr<ExtractedFolderGuard> unpacked;
    if (existed) {
        auto installed = manager.store().open_installed(ref, context.trust, capabilities);
        if (!installed) return std::unexpected(std::move(installed.error()));
        version = {std::move(installed->manifest), ref, std::move(installed->folder)};
    } else {
        auto staged = manager.store().stage(ref, context.operation_id, context.trust, capabilities);
        if (!staged) return std::unexpected(std::move(staged.error()));
        version = {std::move(staged->manifest), std::move(staged->module_ref),
                   std::move(staged->folder)};
        unpacked = std::move(staged->guard);
    }
    // The manifest that came with the files must equal the one in the registry, because the
    // compatibility check above was made on the registry's.
    if (version.manifest.to_json_value() != entry.manifest.to_json_value()) {
        return model::fail(code::module_manifest_changed,
                           "Manifest registry не соответствует подписанному пакету");
    }
    if (auto r = write_state(manager, context.operation_id, ModuleOperationState::staged); !r) {
        return r;
    }

    const auto before = context.previous.find(std::string(module_id));
    // A module whose ref is the same in the previous set is not probed again. Going from 1.0 to
    // 1.1, or adding the module, runs the probe even when the folder was already there.
    const bool unchanged = before != context.previous.end() && before->second == ref;
    if (!unchanged) {
        if (auto r = write_state(manager, context.operation_id, ModuleOperationState::probing);
            !r) {
            return r;
        }
        if (auto r = run_probe(context, version); !r) return r;
    }

    if (!existed) {
        // The last place where a cancel is honoured: once the folder is moved, the call goes on to
        // write the status.
        if (auto r = context.cancel.check(); !r) return r;
        auto target = manager.store().version_path(version.module_ref);
        if (!target) return std::unexpected(std::move(target.error()));
        // The folder was absent at the start, but the probe may have taken a while, so look again.
        // The default rename still refuses a target that appears after this check.
        if (fs::exists(fs::symlink_status(*target, ec))) {
            return model::fail(code::module_version_exists, "Каталог версии уже существует");
        }
        const fs::path parent = target->parent_path();
        if (parent.empty()) {
            return model::fail(code::module_path_invalid, "Отсутствует каталог версии");
        }
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(AppError::from_io_error(ec));
        if (auto r = rename_with_retry(version.folder, *target, context.options); !r) return r;
        // Called only once the move has succeeded; the earlier returns leave the guard without it.
        unpacked->retain();
    }
    return write_status(manager, ref, kStatusInstalled);
}

}  // namespace wordmere::modules
