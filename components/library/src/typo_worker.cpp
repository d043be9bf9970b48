/*
 * Repeats one pass until stopped: read the update flag, copy the ready versions out of the catalog
 * snapshot, sync the typo index with them, then wait for a wake.
 */
#include "typo_worker.hpp"

#include <shared_mutex>

#include "wordmere/search/typo.hpp"

namespace wordmere::library::detail {

void run_typo_worker(std::shared_ptr<LibraryState> state, base::Receiver<TypoWake> wake,
                     CancelToken stop) {
    while (!stop.is_cancelled()) {
        bool prepared = false;
        {
            // Held only to read the flag, so the pass below does not keep writers waiting.
            std::lock_guard lock(state->write_lock);
            prepared = state->core_update_prepared;
        }
        if (!prepared) {
            CancelToken build;
            std::vector<storage::DictionaryVersionKey> versions;
            {
                std::shared_lock snapshot(state->catalog_snapshot_lock);
                std::lock_guard token(state->typo_build_lock);
                if (stop.is_cancelled()) return;
                // Stored under the same hold of typo_build_lock as the stop check, so nobody
                // holding that lock sees a state between the two.
                state->typo_build_token = build;
                for (const auto& d : state->catalog_snapshot.dictionaries) {
                    versions.push_back({d.dictionary_id, d.dictionary_version});
                }
            }
            // Whatever the pass answers is dropped: a failed or cancelled pass is repeated.
            (void)search::TypoIndex::sync(*state->search_index, versions, build);
            std::lock_guard token(state->typo_build_lock);
            state->typo_build_token.reset();
        }
        (void)wake.recv_for(state->options.typo_wait);
    }
}

}  // namespace wordmere::library::detail
