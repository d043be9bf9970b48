/*
 * Small helpers over the shared LibraryState: staging paths, stopping a typo build, and snapshots
 * of the catalog. Snapshots come either from the cached copy or fresh from the catalog, and the
 * fresh ones are filtered by the versions held out for this session.
 */
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "state.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::library::detail {

std::filesystem::path staging_root(const LibraryState& state) {
    return state.profile / "staging";
}

Result<std::filesystem::path> job_staging_dir(const LibraryState& state, std::string_view job_id) {
    // Checked before the id becomes part of a path.
    if (auto r = storage::validate_identifier(job_id); !r) return std::unexpected(r.error());
    return staging_root(state) / std::string(job_id);
}

void interrupt_typo_build(LibraryState& state) {
    std::optional<CancelToken> token;
    {
        std::lock_guard lock(state.typo_build_lock);
        // Taking the token out under the lock means that only one caller cancels a given build;
        // cancel itself runs after the lock is released.
        token = std::exchange(state.typo_build_token, std::nullopt);
    }
    if (token) token->cancel();
    (void)state.typo_wake.try_send(TypoWake{});  // full: a wake is already pending
}

storage::CatalogSnapshot copy_catalog_snapshot(LibraryState& state) {
    std::shared_lock lock(state.catalog_snapshot_lock);
    return state.catalog_snapshot;
}

void hold_out_unreadable(const LibraryState& state, storage::CatalogSnapshot& snapshot) {
    if (state.unreadable_versions.empty()) return;
    std::erase_if(snapshot.dictionaries, [&](const storage::ReadyDictionary& d) {
        // Both id and version must match, so another version of the same dictionary stays
        // searchable.
        return state.unreadable_versions.contains({d.dictionary_id, d.dictionary_version});
    });
}

Result<storage::CatalogSnapshot> session_snapshot(LibraryState& state) {
    auto snapshot = state.catalog->snapshot();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    hold_out_unreadable(state, *snapshot);
    return snapshot;
}

}  // namespace wordmere::library::detail
