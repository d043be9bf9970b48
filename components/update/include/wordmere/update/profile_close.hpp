#pragma once

// Closing the profile's services before a new build is installed, and the proof that they have
// let go of it: the four holders are emptied in their fixed order (each moves its value out under
// its own lock and drops it outside), then the profile is opened again by this command, which
// succeeds only once `host.lock` is free. The holders are never filled again in this process.

#include <chrono>
#include <functional>

#include "wordmere/model/error.hpp"
#include "wordmere/profile/open.hpp"
#include "wordmere/update/runtime.hpp"

namespace wordmere::update {

// The shell's holders of the profile's services, emptied in this order.
struct ProfileHolders {
    std::function<void()> release_module_control;
    std::function<void()> release_module_ui;
    std::function<void()> take_resource_server;
    std::function<void()> take_desktop_service;
};

struct CloseTiming {
    std::chrono::milliseconds retry_every{50};
    std::chrono::milliseconds give_up_after{5000};
};

// The reopened profile, which holds `host.lock`; "core_profile_close_failed" when the lock is
// still held once the time is over, or when the reopening fails for any other reason.
Result<profile::OpenedProfile> close_profile_for_core_install(const CoreUpdateRuntime& runtime,
                                                              const ProfileHolders& holders,
                                                              CloseTiming timing = {});

}  // namespace wordmere::update
