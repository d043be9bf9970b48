/*
 * Holds what an import session shares between threads: one preparation permit, one pending
 * selection, one clipboard candidate and the download progress. Each has its own lock, and no
 * method here takes two of them. Taking a selection or candidate empties its slot, so one caller
 * gets it.
 */
#include "wordmere/sources/working_selection.hpp"

#include <utility>

#include "wordmere/model/error_codes.hpp"

namespace wordmere::sources {

WorkingSelection new_working_selection(std::vector<std::filesystem::path> paths,
                                       std::optional<std::string> module_filter) {
    WorkingSelection selection;
    // Copied before the next line moves the paths away.
    selection.display_paths = paths;
    selection.paths = std::move(paths);
    selection.module_filter = std::move(module_filter);
    return selection;
}

SessionImportState::Permit::~Permit() {
    if (owner_ == nullptr) return;
    // The permit writes into its owner, so the state must outlive it.
    std::lock_guard lock(owner_->permit_lock_);
    owner_->preparing_ = false;
}

std::optional<SessionImportState::Permit> SessionImportState::try_begin_preparation() {
    std::lock_guard lock(permit_lock_);
    // A second caller is turned away at once instead of waiting for the permit.
    if (preparing_) return std::nullopt;
    preparing_ = true;
    return Permit(this);
}

std::optional<WorkingSelection> SessionImportState::take_pending_selection() {
    std::lock_guard lock(import_lock_);
    return std::exchange(pending_, std::nullopt);
}

model::Result<void> SessionImportState::store_pending_selection(WorkingSelection selection) {
    // What leaves the slot is dropped after the lock is let go: dropping removes folders.
    std::optional<WorkingSelection> dropped;
    {
        std::lock_guard lock(import_lock_);
        // Read under the lock close() holds while setting it, so no selection can enter the slot
        // after close() has emptied it.
        if (closed_.load()) {
            dropped.emplace(std::move(selection));
        } else {
            // The return unlocks first, then destroys the selection that was replaced.
            dropped = std::exchange(pending_, std::move(selection));
            return {};
        }
    }
    dropped.reset();
    return model::fail(model::code::module_session_closed, "UI-сессия закрыта");
}

void SessionImportState::close() {
    std::optional<WorkingSelection> dropped;
    {
        std::lock_guard lock(import_lock_);
        closed_.store(true);
        dropped = std::exchange(pending_, std::nullopt);
    }
}

void SessionImportState::set_clipboard_candidate(ClipboardCandidate candidate) {
    // Declared before the lock, hence destroyed after it: the old candidate goes once the lock is
    // released.
    std::optional<ClipboardCandidate> replaced;
    std::lock_guard lock(candidate_lock_);
    replaced = std::exchange(candidate_, std::move(candidate));
}

std::optional<ClipboardCandidate> SessionImportState::take_clipboard_candidate() {
    std::lock_guard lock(candidate_lock_);
    return std::exchange(candidate_, std::nullopt);
}

void SessionImportState::set_download_progress(std::optional<SourceDownloadProgress> progress) {
    std::lock_guard lock(progress_lock_);
    progress_ = std::move(progress);
}

std::optional<SourceDownloadProgress> SessionImportState::download_progress() const {
    std::lock_guard lock(progress_lock_);
    // The copy is made before the lock is released.
    return progress_;
}

}  // namespace wordmere::sources
