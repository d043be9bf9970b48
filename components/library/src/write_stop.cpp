/*
 * Gates writes with one flag kept under write_lock and counts running core jobs in an atomic. A
 * job passes the gate once, then holds only its count, so the lock is free while it runs.
 */
#include "state.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::library {

Result<WriteGuard> LibraryService::ensure_writable() {
    std::unique_lock lock(state_->write_lock);
    if (state_->core_update_prepared) {
        return model::fail(model::code::core_update_prepared,
                           "Запись остановлена для подготовленного обновления Core");
    }
    // The lock moves into the guard, so resume_writes() waits until the guard lets it go.
    return WriteGuard(std::move(lock), &state_->core_update_prepared);
}

void LibraryService::resume_writes() {
    std::lock_guard lock(state_->write_lock);
    state_->core_update_prepared = false;
}

Result<CoreJobGuard> LibraryService::begin_core_job() {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    // Counted while the write lock is held, so a core update that holds it and sees zero cannot
    // race with a job beginning.
    return CoreJobGuard(state_);
}

std::uint64_t LibraryService::core_job_count() const {
    return state_->core_jobs.load();
}

CoreJobGuard::CoreJobGuard(std::shared_ptr<detail::LibraryState> state) : state_(std::move(state)) {
    state_->core_jobs.fetch_add(1);
}

CoreJobGuard& CoreJobGuard::operator=(CoreJobGuard&& other) noexcept {
    if (this != &other) {
        // Gives back the count already held here; otherwise it would never come down.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

CoreJobGuard::~CoreJobGuard() {
    release();
}

void CoreJobGuard::release() {
    if (state_) {
        state_->core_jobs.fetch_sub(1);
        // A null state marks a guard that counts nothing, so a second release() does nothing.
        state_.reset();
    }
}

// Needs a guard that still holds its state; after release() the pointer is null.
std::filesystem::path CoreJobGuard::export_journal_dir_for_job() const {
    return detail::staging_root(*state_) / "export-journal";
}

}  // namespace wordmere::library
