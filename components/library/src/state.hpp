#pragma once

// The shared state of one opened library: what the service handle, its two threads, every
// CoreJobGuard and background work that outlives a call hold by reference count. Each lock
// guards the members listed under it; the order in which they are taken is the service's (see
// library_service.hpp). Areas that add state put it beside its lock here.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "reader_pool.hpp"
#include "wordmere/base/channel.hpp"
#include "wordmere/base/rw_lock.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/library/leases.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/user_data.hpp"

namespace wordmere::library::detail {

struct TypoWake {};

// One prepared import-source selection: dropping it removes its scratch folder.
struct SourceSelection {
    StoredSource source;
    std::vector<StoredFingerprint> fingerprints;
    std::optional<storage::TempDir> scratch;
};

struct LibraryState {
    LibraryState(OpenedProfile& opened, std::filesystem::path packages_folder,
                 std::shared_ptr<storage::LibraryCatalog> catalog_db,
                 std::shared_ptr<search::SearchIndex> index, storage::UserDataStore user_store,
                 storage::CatalogSnapshot snapshot, base::Sender<TypoWake> wake,
                 std::shared_ptr<ImportBackend> backend, bool dsl_allowed, LibraryOptions opts)
        : profile_lock(std::move(opened.profile_lock)),
          host_lock(std::move(opened.host_lock)),
          profile(opened.folder),
          packages(std::move(packages_folder)),
          catalog(std::move(catalog_db)),
          search_index(std::move(index)),
          import_backend(std::move(backend)),
          typo_wake(std::move(wake)),
          user_data(std::move(user_store)),
          catalog_snapshot(std::move(snapshot)),
          dsl_import_allowed(dsl_allowed),
          options(opts) {}
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    // Declared first so that they close last, after every database of the profile.
    base::UniqueFd profile_lock;
    base::UniqueFd host_lock;

    const std::filesystem::path profile;
    const std::filesystem::path packages;
    const std::shared_ptr<storage::LibraryCatalog> catalog;
    const std::shared_ptr<search::SearchIndex> search_index;
    const std::shared_ptr<ImportBackend> import_backend;
    base::Sender<TypoWake> typo_wake;  // capacity 1

    std::mutex user_data_lock;
    storage::UserDataStore user_data;

    std::mutex typo_build_lock;
    std::optional<CancelToken> typo_build_token;  // present while a typo build runs

    // Readers copy what they need; writers replace it after every catalog change.
    base::WriterPreferringMutex catalog_snapshot_lock;
    storage::CatalogSnapshot catalog_snapshot;

    // Active versions (dictionary id, version) whose package could not be read at start-up for
    // a reason that may pass (a failing disk, a permission). They stay out of search and are
    // listed "unavailable" for this session only; the catalog keeps them ready, so the next
    // start looks at them again. Filled by the recovery before any thread runs, then only read.
    std::set<std::pair<std::string, std::string>> unreadable_versions;

    // The version and article leases; its own mutex, taken inside catalog_snapshot.
    const std::shared_ptr<LeaseTables> leases = std::make_shared<LeaseTables>();
    // Readers of leased versions between resource reads; the clean-up drops a version's.
    PackageReaderPool package_readers;

    std::atomic<std::uint64_t> core_jobs{0};

    // Tokens of queued and running jobs.
    std::mutex job_tokens_lock;
    std::map<std::string, CancelToken, std::less<>> job_tokens;

    std::mutex source_selections_lock;
    std::map<std::string, SourceSelection, std::less<>> source_selections;

    std::mutex event_subscribers_lock;
    std::vector<base::Sender<JobSnapshot>> event_subscribers;

    // Held by the jobs thread for a whole job, and by what must not overlap one.
    std::mutex job_run_lock;
    // Held around every read-modify-write of a stored job with the publication of its snapshot.
    std::mutex job_record_lock;

    const bool dsl_import_allowed;

    // The write stop: serialises all writes; `core_update_prepared` refuses them.
    std::mutex write_lock;
    bool core_update_prepared = false;

    const LibraryOptions options;
};

// <profile>/staging.
std::filesystem::path staging_root(const LibraryState& state);
// <profile>/staging/<job id> after checking the id as an identifier; not created.
Result<std::filesystem::path> job_staging_dir(const LibraryState& state, std::string_view job_id);

// A fresh random (version 4) UUID in lowercase hyphenated text.
Result<std::string> new_uuid();

// Cancels a running typo build and wakes the typo thread (a pending wake is enough).
void interrupt_typo_build(LibraryState& state);

// A copy of the cached catalog snapshot, read under its lock.
storage::CatalogSnapshot copy_catalog_snapshot(LibraryState& state);

// Takes the versions held out of search for this session out of a snapshot of the catalog.
void hold_out_unreadable(const LibraryState& state, storage::CatalogSnapshot& snapshot);
// A fresh snapshot of the catalog as this session searches it.
Result<storage::CatalogSnapshot> session_snapshot(LibraryState& state);

}  // namespace wordmere::library::detail
