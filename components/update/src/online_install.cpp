/*
 * Installs a new core version from the update feed, going from cheap checks to irreversible steps.
 * It finds the offered release, checks jobs, disk space and the install target, then downloads and
 * verifies the installer while the profile is still open. Next it takes the module permit and
 * repeats the checks that may have gone stale during the download. Only then is the profile closed
 * and the build installed, and each failure from the closing on lets the library write again.
 */
#include "wordmere/update/online_install.hpp"

#include "wordmere/model/codes/update.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/update/candidate.hpp"
#include "wordmere/update/feed.hpp"
#include "wordmere/update/file_checks.hpp"
#include "wordmere/update/restart.hpp"

namespace wordmere::update {

namespace code = model::code;

Result<InstallOutcome> install_online_core_update(const CoreUpdateRuntime& runtime,
                                                  const contracts::Version& requested,
                                                  const InstallContext& context) {
    // Held until the function returns, so it spans the download and the install as well as the
    // checks.
    const auto permit = runtime.permit->acquire();
    if (!updates_itself(runtime.settings)) {
        return model::fail(code::core_updater_unconfigured,
                           "Эта сборка не устанавливает обновления Основы");
    }
    if (auto idle = ensure_no_module_operation(runtime); !idle) {
        return std::unexpected(std::move(idle.error()));
    }
    auto client = build_update_client(runtime.settings, runtime.settings.request_timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    auto found = check_core_feed(runtime, *client, runtime.settings.feed_base);
    if (!found) return std::unexpected(std::move(found.error()));
    // An empty feed is an answer, not an error: the caller gets an InstallAnswer without a
    // version.
    if (!*found) return InstallOutcome{InstallAnswer{}};
    // descriptor below refers into candidate, so candidate must stay alive and must not be moved
    // from while descriptor is in use.
    FeedCandidate candidate = std::move(**found);
    const CoreReleaseDescriptor& descriptor = candidate.descriptor;
    // The caller agreed to one exact version. If the feed now offers another, nothing is
    // downloaded and the offered version is returned for a new decision.
    if (descriptor.version != requested) return InstallOutcome{InstallAnswer{descriptor.version}};

    auto unfinished = count_unfinished_jobs(runtime);
    if (!unfinished) return std::unexpected(std::move(unfinished.error()));
    if (*unfinished > 0) {
        return model::fail(code::core_jobs_active,
                           "Дождитесь завершения задач перед обновлением Основы");
    }
    const std::uint64_t bytes = descriptor.artifact.bytes;
    auto space = runtime.settings.free_space(runtime.recovery_folder);
    if (!space) return std::unexpected(std::move(space.error()));
    // Free space must be at least twice the installer size. Halving the space avoids an overflow
    // that doubling bytes could cause. For 100 bytes, 201 free gives 100 and passes, while 199
    // gives 99 and is refused.
    if (*space / 2 < bytes) {
        return model::fail(code::core_space_insufficient,
                           "Недостаточно места для обновления Основы");
    }
    auto checked = check_updater_release(runtime, descriptor, std::nullopt);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // Every cause of an install failure this machine can show is looked for now, while nothing
    // is closed yet.
    if (auto ready =
            preflight_install(checked->updater.target(), bytes, runtime.settings.free_space);
        !ready) {
        return std::unexpected(std::move(ready.error()));
    }

    // One limit for the whole download, however large the installer: a stalled answer and a
    // slow one end the same way.
    auto download_client = build_update_client(runtime.settings, runtime.settings.download_timeout);
    if (!download_client) return std::unexpected(std::move(download_client.error()));
    // The idle limit equals the request limit, so a pause in the transfer is not cut off earlier
    // than the download as a whole.
    download_client->idle_timeout = runtime.settings.download_timeout;
    download_client->accept = "application/octet-stream";
    auto installer = download_core_file(*download_client, checked->release.download_url, bytes);
    if (!installer) return std::unexpected(std::move(installer.error()));
    // A view into installer, not a copy. The same buffer is checked twice and then installed, so
    // it must stay alive and unchanged until install returns.
    const auto installer_bytes = std::as_bytes(std::span(installer->data(), installer->size()));
    // Two separate proofs are needed: the bytes must match the artifact in the core descriptor,
    // and below they must carry a valid updater signature.
    if (auto ok = check_artifact_bytes(descriptor.artifact, installer_bytes); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = checked->updater.verify(checked->release, installer_bytes); !ok) {
        return std::unexpected(std::move(ok.error()));
    }

    // This permit is kept to the end of the function. The idle check after it is repeated because
    // the first one was made before the download.
    auto module_permit = runtime.manager->try_lock_module_operations();
    if (!module_permit) return std::unexpected(std::move(module_permit.error()));
    if (auto idle = ensure_no_module_operation(runtime); !idle) {
        return std::unexpected(std::move(idle.error()));
    }
    // Trust or the module set may have changed during the download.
    auto again = CoreReleaseDescriptor::from_signed(candidate.signed_core, *runtime.manager);
    if (!again) return std::unexpected(std::move(again.error()));
    // The active set is read afresh under the permit, so the candidate is judged against the
    // modules present now.
    auto active = runtime.manager->read_active_set();
    if (!active) return std::unexpected(std::move(active.error()));
    if (auto ok = check_core_candidate(*again, runtime, *active); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    {
        // The inner scope drops this pointer before the profile is closed. A link that hands out
        // owning pointers, as library_link does, would otherwise keep the service alive through
        // the closing.
        const auto library = runtime.library ? runtime.library() : nullptr;
        if (!library) return model::fail(code::core_profile_closed, "Профиль уже закрыт");
        if (auto stopped = library->ensure_no_active_jobs(); !stopped) {
            return std::unexpected(std::move(stopped.error()));
        }
    }
    // Asks the link again at each call instead of keeping a pointer, so it does nothing when the
    // library has already gone.
    const auto resume_writes = [&] {
        if (const auto library = runtime.library ? runtime.library() : nullptr) {
            library->resume_writes();
        }
    };
    // On success this holds the reopened profile, which stays open during the install so that
    // others cannot take it in between.
    auto reopened = close_profile_for_core_install(runtime, context.holders, context.close_timing);
    if (!reopened) {
        resume_writes();
        return std::unexpected(std::move(reopened.error()));
    }
    if (auto installed = checked->updater.install(checked->release, installer_bytes); !installed) {
        // Frees host.lock first, then lets a surviving library write again.
        { const auto released = std::move(*reopened); }
        resume_writes();
        return model::fail(code::core_install_failed,
                           "Не удалось установить обновление Основы. Перезапустите Wordmere и "
                           "повторите попытку.");
    }
    // Set only after a successful install, so a failed one leaves the restart path as it was.
    set_restart_executable(checked->updater.target().executable);
    return InstallOutcome{Installed{}};
}

}  // namespace wordmere::update
