/*
 * Closes the running profile before a core install and proves it by opening the profile again. The
 * holders are released first, then a loop probes host.lock and tries the opening until it
 * succeeds, fails for a reason other than the profile being in use, or runs out of time. The
 * opened profile goes to the caller.
 */
#include "wordmere/update/profile_close.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "wordmere/base/unique_fd.hpp"

#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {

namespace code = model::code;

namespace {

// Whether another open file description holds `host.lock`. The profile's opening reports that as
// a plain I/O failure, so the wait asks the lock itself first.
bool host_lock_held(const std::filesystem::path& profile) {
    base::UniqueFd fd(::open((profile / "host.lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    // A missing file or a symbolic link also ends here. False means only that no holder was seen;
    // the profile's opening still has the last word.
    if (!fd) return false;
    // A lock gained by this probe goes away when fd closes on return, so it does not block the
    // opening that follows.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

}  // namespace

Result<profile::OpenedProfile> close_profile_for_core_install(const CoreUpdateRuntime& runtime,
                                                              const ProfileHolders& holders,
                                                              CloseTiming timing) {
    for (const auto* release : {&holders.release_module_control, &holders.release_module_ui,
                                &holders.take_resource_server, &holders.take_desktop_service}) {
        // Releases run in the listed order, and empty ones are skipped.
        if (*release) (*release)();
    }
    const auto version = runtime.capabilities.core_version.to_string();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        bool busy = host_lock_held(runtime.working_folder);
        if (!busy) {
            auto opened = profile::open_and_upgrade_profile(runtime.working_folder, version);
            if (opened) return opened;
            // Another holder may slip in between the probe and the opening, so this one error also
            // counts as busy and is retried.
            busy = opened.error().code == code::profile_in_use;
        }
        // Time is checked after an attempt, so even a zero limit gets one try. With a limit of
        // 1000 ms and a pause of 300 ms, tries start near 0, 300, 600, 900 and 1200 ms, and the
        // last one gives up.
        if (!busy || std::chrono::steady_clock::now() - start >= timing.give_up_after) {
            return model::fail(code::core_profile_close_failed,
                               "Не удалось подтвердить закрытие профиля. Перезапустите Core.");
        }
        std::this_thread::sleep_for(timing.retry_every);
    }
}

}  // namespace wordmere::update
