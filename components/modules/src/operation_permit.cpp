/*
 * Lets one module operation run at a time: OperationPermit guards a flag, and the HeldPermit it
 * hands out clears that flag on release. Each holder keeps the permit alive through
 * shared_from_this, so the permit must be owned by a shared_ptr.
 */
#include "wordmere/modules/operation_permit.hpp"

namespace wordmere::modules {

HeldPermit& HeldPermit::operator=(HeldPermit&& other) noexcept {
    if (this != &other) {
        release();
        permit_ = std::move(other.permit_);
    }
    return *this;
}

void HeldPermit::release() {
    // The pointer is cleared before the call, so a second release does nothing.
    if (permit_) std::exchange(permit_, nullptr)->give_back();
}

HeldPermit OperationPermit::acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !taken_; });
    taken_ = true;
    return HeldPermit(shared_from_this());
}

HeldPermit OperationPermit::try_acquire() {
    std::lock_guard lock(mutex_);
    if (taken_) return HeldPermit();
    taken_ = true;
    return HeldPermit(shared_from_this());
}

void OperationPermit::give_back() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    freed_.notify_one();
}

}  // namespace wordmere::modules
