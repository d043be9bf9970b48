/*
 * Opens a library from a profile folder and takes it down again. Opening goes in stages that lean
 * on the earlier ones: the staging folder, the catalog, the stores and the search index, then
 * recovery of the stored records, and after that the two worker threads and their first work. The
 * service and both threads share one LibraryState; job ids go to the job thread through a bounded
 * queue, and the typo thread has a wake channel of its own. Closing runs the other way: cancel,
 * wake, wait for the threads, then let go of the state.
 */
#include <mutex>
#include <shared_mutex>

#include "job_worker.hpp"
#include "recovery.hpp"
#include "staging_sweep.hpp"
#include "state.hpp"
#include "typo_worker.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/storage/package_publish.hpp"

namespace wordmere::library {

namespace fs = std::filesystem;

namespace {

// Bounds the job messages waiting at one time, so recovery can find more jobs than fit.
constexpr std::size_t kJobQueue = 32;

// A stored row that is an object of kind "rebuild_search" in stage "queued"; rows of any other
// shape do not match.
bool is_queued_rebuild(const nlohmann::json& row) {
    if (!row.is_object()) return false;
    const auto kind = row.find("kind");
    const auto stage = row.find("stage");
    return kind != row.end() && stage != row.end() && kind->is_string() && stage->is_string() &&
           *kind == "rebuild_search" && *stage == "queued";
}

}  // namespace

// Once state_ is set on the local service, an early return destroys that service, and its
// destructor runs shutdown and waits for whichever threads had started.
Result<LibraryService> LibraryService::open(OpenedProfile profile, bool dsl_import_allowed,
                                            std::shared_ptr<ImportBackend> import_backend,
                                            LibraryOptions options) {
    const fs::path root = profile.folder;
    std::error_code ec;
    // A staging folder that is already there is no error; ec is set only on a real failure.
    fs::create_directories(root / "staging", ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    auto catalog = storage::LibraryCatalog::open_and_migrate(root);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    // The sweep consults the catalog, so it comes after the catalog is open, and it runs before
    // this session has a thread that could be staging anything.
    if (auto r = detail::sweep_staging(root / "staging", **catalog); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto user_data = storage::UserDataStore::open(root);
    if (!user_data) return std::unexpected(std::move(user_data.error()));
    auto index = search::SearchIndex::open(root);
    if (!index) return std::unexpected(std::move(index.error()));
    auto snapshot = (*catalog)->snapshot();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto [wake, wake_receiver] = base::make_channel<detail::TypoWake>(1);
    auto packages = storage::packages_dir(root);
    if (!packages) return std::unexpected(std::move(packages.error()));

    auto state = std::make_shared<detail::LibraryState>(
        profile, std::move(*packages), std::move(*catalog), std::move(*index),
        std::move(*user_data), std::move(*snapshot), std::move(wake), std::move(import_backend),
        dsl_import_allowed, options);

    // Recovery rewrites job records and the shared snapshot while no other thread has the state.
    // The ids it answers wait in requeue until the queue exists.
    auto requeue = detail::recover_library(*state);
    if (!requeue) return std::unexpected(std::move(requeue.error()));

    LibraryService service;
    // Copied, not moved: both thread lambdas and the index check below still need the pointer.
    service.state_ = state;
    auto [queue, queue_receiver] = base::make_channel<JobQueueMessage>(kJobQueue);
    service.job_queue_ = std::move(queue);
    auto jobs =
        base::spawn("wordmere-jobs", [state, receiver = std::move(queue_receiver)]() mutable {
            detail::run_job_worker(std::move(state), std::move(receiver));
        });
    if (!jobs) return std::unexpected(AppError::from_errno(EAGAIN));
    service.jobs_thread_.emplace(std::move(*jobs));
    auto typos = base::spawn("wordmere-typos", [state, receiver = std::move(wake_receiver),
                                                stop = service.typo_stop_]() mutable {
        detail::run_typo_worker(std::move(state), std::move(receiver), stop);
    });
    // Without this thread the library runs on, only without typo suggestions being built.
    if (typos) service.typos_thread_.emplace(std::move(*typos));

    // The job thread is started first, so messages can be taken out while this loop is still
    // adding more.
    for (const auto& job_id : *requeue) {
        if (auto r = service.enqueue_job(job_id); !r) {
            // A job that does not fit is stored failed with "queue_full" and can be retried;
            // the library opens all the same rather than cancel every job it recovered.
            if (r.error().code == model::code::queue_full) continue;
            return std::unexpected(std::move(r.error()));
        }
    }

    auto incomplete = detail::search_index_incomplete(*state);
    if (!incomplete) return std::unexpected(std::move(incomplete.error()));
    if (*incomplete) {
        auto rows = state->catalog->load_all_jobs();
        if (!rows) return std::unexpected(std::move(rows.error()));
        if (std::none_of(rows->begin(), rows->end(), is_queued_rebuild)) {
            // A queue already full of recovered jobs leaves the rebuild stored failed with
            // "queue_full", to be retried, as above.
            auto started = service.start_rebuild_search();
            if (!started && started.error().code != model::code::queue_full) {
                return std::unexpected(std::move(started.error()));
            }
        }
    }
    return service;
}

LibraryService::LibraryService(LibraryService&& other) noexcept
    : state_(std::move(other.state_)),
      job_queue_(std::move(other.job_queue_)),
      typo_stop_(std::move(other.typo_stop_)),
      jobs_thread_(std::move(other.jobs_thread_)),
      typos_thread_(std::move(other.typos_thread_)) {
    // A moved-from optional still holds a value, so both are emptied here to leave no thread
    // handle behind in other.
    other.jobs_thread_.reset();
    other.typos_thread_.reset();
}

LibraryService& LibraryService::operator=(LibraryService&& other) noexcept {
    if (this != &other) {
        // The threads this object already owns must end before their handles are overwritten. The
        // self check matters because shutdown would otherwise empty the very object being kept.
        shutdown();
        state_ = std::move(other.state_);
        job_queue_ = std::move(other.job_queue_);
        typo_stop_ = std::move(other.typo_stop_);
        jobs_thread_ = std::move(other.jobs_thread_);
        typos_thread_ = std::move(other.typos_thread_);
        other.jobs_thread_.reset();
        other.typos_thread_.reset();
    }
    return *this;
}

LibraryService::~LibraryService() {
    shutdown();
}

void LibraryService::shutdown() {
    // A null state_ marks a service that was moved from or already shut down, which makes a second
    // call harmless.
    if (!state_) return;
    typo_stop_.cancel();
    detail::interrupt_typo_build(*state_);
    std::vector<CancelToken> tokens;
    {
        // Tokens are copied out under the lock and cancelled after it is released, so nothing that
        // cancel sets off can wait on job_tokens_lock while this thread holds it.
        std::lock_guard lock(state_->job_tokens_lock);
        for (const auto& [id, token] : state_->job_tokens)
            tokens.push_back(token);
    }
    for (const auto& token : tokens)
        token.cancel();
    (void)job_queue_.send(JobQueueMessage{});  // fails only when the thread has ended
    // The waits come after the cancels and the empty message; in the other order this thread could
    // sit here for as long as the running job lasts.
    if (jobs_thread_) {
        (void)jobs_thread_->wait();
        jobs_thread_.reset();
    }
    if (typos_thread_) {
        (void)typos_thread_->wait();
        typos_thread_.reset();
    }
    job_queue_.reset();
    // Dropped last, since the steps above still use it; from here on the null pointer ends later
    // calls early.
    state_.reset();
}

fs::path LibraryService::profile_dir() const {
    // "/data/profile" gives "/data". A bare "profile" has an empty parent and "/" is its own
    // parent, so both are answered as they are.
    const fs::path parent = state_->profile.parent_path();
    if (parent.empty() || parent == state_->profile) return state_->profile;
    return parent;
}

fs::path LibraryService::profile_folder() const {
    return state_->profile;
}

fs::path LibraryService::export_journal_dir() const {
    return detail::staging_root(*state_) / "export-journal";
}

}  // namespace wordmere::library
