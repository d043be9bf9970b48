#pragma once

// The library service: the one owner of a profile's library while the application runs (the
// catalog, the packages, the search and typo indexes, the stored jobs), and the handle through
// which commands, the module API, the resource server and the core update reach it. Opening it
// recovers what an earlier run left unfinished and starts its two threads, "wordmere-jobs" (one
// job at a time from a queue of 32) and "wordmere-typos"; destroying the handle cancels the jobs,
// stops and joins both threads.
//
// Writes: every operation that changes the library holds the guard of `ensure_writable` to its
// end, so writes never overlap and all of them stop while a core update is prepared. Locks are
// taken in one order: the write guard, the job run lock, the catalog snapshot (for writing), then
// the catalog's and the index's own; the job record lock inside those, before the catalog's own
// and the subscriber list. Each area keeps its methods in a source file of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/base/channel.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/library/import_backend.hpp"
#include "wordmere/library/opened_profile.hpp"
#include "wordmere/library/resource_access.hpp"
#include "wordmere/records/import_source.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/records/search.hpp"
#include "wordmere/records/stored_job.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::library {

using records::JobDiagnosticPage;
using records::JobDiagnosticSummary;
using records::JobSnapshot;
using records::StoredJob;

namespace detail {
struct LibraryState;
}

// Settings that tests shorten; the defaults are the product's.
struct LibraryOptions {
    // The longest the typo thread sleeps between two passes when nobody wakes it.
    std::chrono::milliseconds typo_wait{15000};
    // At most one stored progress write per job in this time, besides stage changes and final
    // counts: a large import must not cost a database commit per batch of entries.
    std::chrono::milliseconds progress_interval{250};
};

// One message of the job queue: a job to run, or (no id) the stop signal.
struct JobQueueMessage {
    std::optional<std::string> job_id;
};

// The write stop held: all library writes are serialised on it. Only the core-update guards
// set the stop through it.
class WriteGuard {
  public:
    WriteGuard(WriteGuard&&) noexcept = default;
    WriteGuard& operator=(WriteGuard&&) noexcept = default;

    // From now on every write fails with "core_update_prepared" until `resume_writes`.
    void set_core_update_prepared() { *prepared_ = true; }

  private:
    friend class LibraryService;
    WriteGuard(std::unique_lock<std::mutex> lock, bool* prepared)
        : lock_(std::move(lock)), prepared_(prepared) {}
    std::unique_lock<std::mutex> lock_;
    bool* prepared_ = nullptr;
};

// Counts one piece of work outside the queue (an export, a conversion's preparation) for as long
// as it lives; the core update waits until none is left. Keeps the library's state alive.
class CoreJobGuard {
  public:
    CoreJobGuard(CoreJobGuard&& other) noexcept = default;
    CoreJobGuard& operator=(CoreJobGuard&& other) noexcept;
    CoreJobGuard(const CoreJobGuard&) = delete;
    CoreJobGuard& operator=(const CoreJobGuard&) = delete;
    ~CoreJobGuard();

    // <profile>/staging/export-journal; not created.
    std::filesystem::path export_journal_dir_for_job() const;

  private:
    friend class LibraryService;
    explicit CoreJobGuard(std::shared_ptr<detail::LibraryState> state);
    void release();
    std::shared_ptr<detail::LibraryState> state_;
};

// The job run lock, taken without waiting by work that must not overlap a job (the relocation of
// the library). Held while it lives; keeps the library's state alive.
class JobRunHold {
  public:
    JobRunHold(JobRunHold&&) noexcept = default;
    JobRunHold& operator=(JobRunHold&&) noexcept = default;

  private:
    friend class LibraryService;
    JobRunHold(std::shared_ptr<detail::LibraryState> state, std::unique_lock<std::mutex> lock)
        : state_(std::move(state)), lock_(std::move(lock)) {}
    std::shared_ptr<detail::LibraryState> state_;  // declared first, so released after the lock
    std::unique_lock<std::mutex> lock_;
};

// A selection handed to a panel conversion: the claimant owns all of it; dropping it removes
// the work folder and the scratch folder.
struct ClaimedSourceSelection {
    StoredSource source;
    std::optional<storage::TempDir> scratch;
    ImportBinding binding;
    ImportOptions options;
    storage::TempDir work_dir;
    std::shared_ptr<ImportBackend> import_backend;
};

// How far the active index generation has indexed one dictionary version.
struct SegmentReadiness {
    bool headwords_ready = false;
    bool fulltext_ready = false;
    friend bool operator==(const SegmentReadiness&, const SegmentReadiness&) = default;
};

// The user's own title and description of a dictionary.
struct DictionaryDetailsText {
    std::string title;
    std::string description;
};

// Module references as one ordered set: by id, version precedence, the version's text (build
// metadata), target and archive digest.
struct ModuleRefLess {
    bool operator()(const contracts::ModuleRef& a, const contracts::ModuleRef& b) const;
};
using ModuleRefSet = std::set<contracts::ModuleRef, ModuleRefLess>;

class LibraryService {
  public:
    // ---- opening and identity (open.cpp)

    static Result<LibraryService> open(OpenedProfile profile, bool dsl_import_allowed,
                                       std::shared_ptr<ImportBackend> import_backend,
                                       LibraryOptions options = {});
    LibraryService(LibraryService&& other) noexcept;
    LibraryService& operator=(LibraryService&& other) noexcept;
    LibraryService(const LibraryService&) = delete;
    LibraryService& operator=(const LibraryService&) = delete;
    // The shutdown: cancels every job and the typo build, stops and joins both threads. The
    // profile's locks close when the last holder of the state lets go.
    ~LibraryService();

    // The folder that holds the profile folder (the profile folder itself at a root).
    std::filesystem::path profile_dir() const;
    // The profile folder itself, as the service was opened on it.
    std::filesystem::path profile_folder() const;
    // <profile>/staging/export-journal; not created.
    std::filesystem::path export_journal_dir() const;

    // ---- job events and the write stop (events.cpp, write_stop.cpp)

    // A channel of 64 snapshots; a full one misses events, a dropped one is forgotten.
    base::Receiver<JobSnapshot> subscribe_events();
    // The held write guard, or "core_update_prepared".
    Result<WriteGuard> ensure_writable();
    void resume_writes();
    Result<CoreJobGuard> begin_core_job();
    std::uint64_t core_job_count() const;

    // ---- import sources and starting imports (sources.cpp, start_import.cpp)

    Result<std::string> register_import_selection(StoredSource source,
                                                  std::optional<storage::TempDir> scratch,
                                                  std::vector<StoredFingerprint> fingerprints);
    Result<std::string> register_import_selection_default(StoredSource source);
    void discard_source_selection(std::string_view selection_id);
    Result<ClaimedSourceSelection> claim_source_selection(std::string_view selection_id,
                                                          ImportBinding binding,
                                                          ImportOptions options);
    // A fresh "<profile>/staging/.source-XXXXXX", removed when the handle goes.
    Result<storage::TempDir> create_source_staging_dir();
    Result<std::string> start_import_command(const records::ImportRequest& request);
    Result<std::string> start_import(const records::ImportRequest& request,
                                     const ImportBinding& binding);
    Result<ImportBinding> dsl_import_capability();
    Result<std::vector<SourceFilter>> dsl_source_filters();
    Result<std::optional<ArchiveListing>> call_capability_provider(const ImportBinding& binding,
                                                                   const StoredSource& source,
                                                                   const ImportOptions& options,
                                                                   const CancelToken& cancel);

    // ---- jobs (jobs.cpp, job_queue.cpp)

    Result<StoredJob> load_job(std::string_view job_id);
    Result<JobSnapshot> get_job(std::string_view job_id);
    Result<std::vector<JobSnapshot>> list_jobs_page(std::optional<std::string> after,
                                                    std::uint32_t limit);
    Result<JobSnapshot> cancel_job(std::string_view job_id);
    Result<std::string> retry_job(std::string_view job_id);
    Result<JobSnapshot> clear_job_artifacts(std::string_view job_id);
    Result<JobDiagnosticPage> job_diagnostics_page(std::string_view job_id, std::uint64_t offset,
                                                   std::uint32_t limit);
    Result<std::optional<JobDiagnosticSummary>> dictionary_import_report(
        std::string_view dictionary_id, std::string_view dictionary_version);
    // The module builds that unfinished or failed import jobs still need, each once.
    Result<ModuleRefSet> job_pinned_modules();
    // Registers the job's token and puts it on the queue; a full queue (or an ended jobs thread)
    // stores the job failed with "queue_full" and answers that.
    Result<void> enqueue_job(std::string_view job_id);

    // ---- articles, links and resources (articles.cpp; the handle's own sources)

    // A handle on the internal base "wordmere-resource://localhost/".
    ResourceAccess resource_access() const;

    // ---- dictionaries, favourites, groups and searches (dictionaries.cpp)

    Result<std::vector<storage::CatalogDictionaryRow>> list_dictionaries_page(
        std::optional<std::string> after, std::uint32_t limit);
    storage::CatalogSnapshot index_state_snapshot();
    Result<SegmentReadiness> segment_readiness(std::string_view dictionary_id,
                                               std::string_view dictionary_version);
    Result<std::optional<DictionaryDetailsText>> dictionary_details(std::string_view dictionary_id);
    Result<void> edit_dictionary_details(std::string_view dictionary_id, std::string_view title,
                                         std::string_view description);
    Result<std::set<std::string>> favorite_dictionaries();
    Result<void> set_favorite_dictionary(std::string_view dictionary_id, bool favorite);
    Result<void> save_group(std::string_view group_id, std::string_view title,
                            const std::vector<std::string>& dictionary_ids);
    Result<void> delete_group(std::string_view group_id);
    // Takes the dictionary out of the catalog; its versions wait for the clean-up.
    Result<void> remove_dictionary(std::string_view dictionary_id);
    // Neither the catalog nor the leases are consulted; the reader is the caller's.
    Result<storage::PackageReader> open_package_reader(std::string_view dictionary_id,
                                                       std::string_view dictionary_version);
    // Over the ready dictionaries, each active version leased while the query runs.
    Result<records::SearchPage> search(records::SearchRequest request, const CancelToken& cancel);

    // ---- clean-up and the core-update guards (cleanup.cpp)

    // The bytes a clean-up would free now; an estimate, as nothing is held while it measures.
    Result<std::uint64_t> cleanup_size();
    Result<records::CleanupReport> cleanup();
    // The job run lock without waiting; none while a job runs.
    std::optional<JobRunHold> try_hold_job_runs();
    // Every stored job in ascending id; a row that does not read is "invalid_data".
    Result<std::vector<StoredJob>> load_all_stored_jobs();
    // Stops all writes unless an export, a running job or an unfinished stored job is there.
    Result<void> ensure_no_active_jobs();
    // The same checks, then `create_backup` of the profile folder; writes stop only when it
    // succeeds.
    Result<void> backup_for_core_update(
        const std::function<Result<void>(const std::filesystem::path& profile)>& create_backup);

    // ---- the search-index rebuild (rebuild.cpp)

    Result<std::string> start_rebuild_search();

    // ---- for the library's own sources and tests

    detail::LibraryState& state() const { return *state_; }
    const std::shared_ptr<detail::LibraryState>& shared_state() const { return state_; }

  private:
    LibraryService() = default;
    void shutdown();

    std::shared_ptr<detail::LibraryState> state_;
    base::Sender<JobQueueMessage> job_queue_;
    CancelToken typo_stop_;
    std::optional<base::Thread<void>> jobs_thread_;
    std::optional<base::Thread<void>> typos_thread_;
};

}  // namespace wordmere::library
