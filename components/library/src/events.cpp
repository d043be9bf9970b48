/*
 * Gives each subscriber a new channel of job snapshots: the sender joins the shared list under its
 * lock, the caller gets the receiver.
 */
#include "state.hpp"

namespace wordmere::library {

namespace {
constexpr std::size_t kEventChannel = 64;
}

base::Receiver<JobSnapshot> LibraryService::subscribe_events() {
    auto [sender, receiver] = base::make_channel<JobSnapshot>(kEventChannel);
    std::lock_guard lock(state_->event_subscribers_lock);
    state_->event_subscribers.push_back(std::move(sender));
    return std::move(receiver);
}

}  // namespace wordmere::library
