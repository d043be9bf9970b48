// The clean-up of versions, index generations and staging folders that nothing needs any more,
// its preview, and the guards a core update passes before it stops all writes.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include "cleanup.hpp"
#include "job_records.hpp"
#include "state.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/package_publish.hpp"

namespace wordmere::library {

namespace code = model::code;
namespace fs = std::filesystem;

namespace {

// Compares `b` with the room left above `a`, because an unsigned sum wraps before it could be
// tested. With `a` two below the maximum and `b` = 5 the room is 2, so the answer is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::unexpected<AppError> unsafe(std::string_view message) {
    return model::fail(code::unsafe_cleanup_path, message);
}

// Whether `path` exists, refusing a link; read without following one.
Result<std::optional<struct stat>> examine(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A path that is missing, or whose parent is a plain file, answers as absent, so work on a
        // folder already gone can go on. Other failures stay errors.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>();
        return std::unexpected(AppError::from_errno(errno));
    }
    if (S_ISLNK(st.st_mode)) return unsafe("Каталог подменён ссылкой");
    return std::optional<struct stat>(st);
}

// One record that does not parse fails the whole load: a job left out could be an unfinished one,
// and its version would then look free to remove.
Result<std::vector<StoredJob>> load_stored_jobs(detail::LibraryState& state) {
    auto rows = state.catalog->load_all_jobs();
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<StoredJob> jobs;
    for (const auto& row : *rows) {
        auto job = StoredJob::from_json_value(row);
        if (!job) return std::unexpected(AppError::invalid_data());
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

// With the write guard held: refuses while an export runs, while a job runs, and while a stored
// job is unfinished, in this order; else answers the job run lock, held.
Result<std::unique_lock<std::mutex>> check_no_jobs(detail::LibraryState& state) {
    if (state.core_jobs.load() > 0) {
        return model::fail(code::core_jobs_active, "Дождитесь завершения экспорта");
    }
    // Tries the lock instead of waiting, so the caller is refused at once while a job holds it.
    std::unique_lock job_run(state.job_run_lock, std::try_to_lock);
    if (!job_run.owns_lock()) {
        return model::fail(code::core_jobs_active, "Фоновая задача ещё выполняется");
    }
    // Read with the run lock already held, so no job starts between this look and what the caller
    // does before letting the lock go. An unfinished record refuses even when nothing runs at the
    // moment.
    auto jobs = load_stored_jobs(state);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    for (const auto& job : *jobs) {
        if (!records::is_final_stage(job.snapshot.stage)) {
            return model::fail(code::core_jobs_active, "Дождитесь завершения фоновых задач");
        }
    }
    return job_run;
}

}  // namespace

// Compares whole components, not characters: under the root `/p/packages` the path
// `/p/packages-old/x` is refused. The rest of `path` is then joined to the root one component at a
// time and each step is examined, so a link halfway is caught as well as one at the end.
Result<bool> check_cleanup_path(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return unsafe("Путь очистки вне профиля");
    }
    auto root_state = examine(root);
    if (!root_state) return std::unexpected(std::move(root_state.error()));
    if (!*root_state) return false;
    fs::path so_far = root;
    for (; p != path.end(); ++p) {
        if (p->empty()) continue;  // a trailing separator
        // `/p/packages/../user` begins with the root's components and still climbs out of it, so
        // dots are refused before they are joined. A rooted component would make `/=` replace the
        // path built so far.
        if (*p == "." || *p == ".." || p->has_root_name() || p->has_root_directory()) {
            return unsafe("Недопустимый путь очистки");
        }
        so_far /= *p;
        auto state = examine(so_far);
        if (!state) return std::unexpected(std::move(state.error()));
        // Nothing can exist below a missing component, so the rest is not looked at.
        if (!*state) return false;
    }
    return true;
}

// Walks the tree with its own stack instead of recursion, so deep nesting does not use up the call
// stack. Folders add nothing of their own: one holding files of 100 and 50 bytes, each with a
// single link, measures 150. A missing `path` measures 0.
Result<std::uint64_t> tree_size(const fs::path& root, const fs::path& path) {
    auto exists = check_cleanup_path(root, path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::uint64_t{0};
    std::uint64_t total = 0;
    std::vector<fs::path> stack{path};
    while (!stack.empty()) {
        const fs::path next = std::move(stack.back());
        stack.pop_back();
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            // An entry may vanish between the listing of its folder and this look; it then counts
            // as nothing instead of failing the measurement.
            if (errno == ENOENT) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            DIR* dir = ::opendir(next.c_str());
            if (dir == nullptr) {
                if (errno == ENOENT) continue;
                return std::unexpected(AppError::from_errno(errno));
            }
            // `readdir` answers null both at the end and on a failure, and only `errno` tells them
            // apart. It is cleared before each call, since the loop body may change it.
            errno = 0;
            while (const dirent* e = ::readdir(dir)) {
                const std::string_view name = e->d_name;
                if (name != "." && name != "..") stack.push_back(next / std::string(name));
                errno = 0;
            }
            // Kept before `closedir`, which may overwrite `errno`; the folder is closed whether or
            // not the reading failed.
            const int failure = errno;
            ::closedir(dir);
            if (failure != 0) return std::unexpected(AppError::from_errno(failure));
            continue;
        }
        // A file linked from elsewhere too (a source staged by a hard link to the user's own
        // file) frees nothing when this link goes.
        if (st.st_nlink > 1) continue;
        total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
    }
    return total;
}

// Splits the stored jobs into unfinished ones, which protect their versions, and finished ones,
// whose staging folders can go, then takes the protected versions out of the catalog's unused
// ones. It deletes nothing itself. Both callers hold `catalog_snapshot_lock`: shared to measure,
// exclusive to remove.
Result<CleanupPlan> cleanup_plan(detail::LibraryState& state) {
    auto jobs = load_stored_jobs(state);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    std::set<storage::DictionaryVersionKey, CleanupPlan::KeyLess> protected_versions;
    CleanupPlan plan;
    for (const auto& job : *jobs) {
        // Only a job that can still go on needs its version: a finished job that is retried
        // refuses a registered version that is no longer active, so failed, cancelled and
        // interrupted jobs would otherwise keep theirs for ever.
        if (!records::is_final_stage(job.snapshot.stage)) {
            protected_versions.insert(
                {job.snapshot.dictionary_id, job.snapshot.dictionary_version});
        }
        if (!records::is_final_stage(job.snapshot.stage)) continue;
        plan.finished_jobs.push_back(job.snapshot.job_id);
        // An ended import is listed even when the catalog holds its version. The flag keeps its
        // package folder from being treated as a leftover, while its record can still be marked
        // once its staging folder is gone.
        if (job.snapshot.stage != records::JobStage::ready &&
            job.snapshot.kind == records::JobKind::import) {
            auto registered = state.catalog->version_exists(job.snapshot.dictionary_id,
                                                            job.snapshot.dictionary_version);
            if (!registered) return std::unexpected(std::move(registered.error()));
            plan.ended_imports.push_back(
                {job.snapshot.job_id,
                 {job.snapshot.dictionary_id, job.snapshot.dictionary_version},
                 *registered});
        }
    }
    std::sort(plan.finished_jobs.begin(), plan.finished_jobs.end());
    auto unused = state.catalog->unused_versions();
    if (!unused) return std::unexpected(std::move(unused.error()));
    for (auto& version : *unused) {
        // With versions 1 and 2 of a dictionary unused and an unfinished job on version 2, only
        // version 1 enters the plan.
        if (!protected_versions.contains(version)) plan.versions.push_back(std::move(version));
    }
    return plan;
}

// The version decides only between equal ids, so two keys count as the same in the set only when
// both parts match.
bool CleanupPlan::KeyLess::operator()(const storage::DictionaryVersionKey& a,
                                      const storage::DictionaryVersionKey& b) const {
    return std::tie(a.dictionary_id, a.dictionary_version) <
           std::tie(b.dictionary_id, b.dictionary_version);
}

// Measures what `cleanup()` would free. The lock covers only the making of the plan, not the
// slower walk over the disk, so the sum is an estimate: leases and files may change meanwhile.
Result<std::uint64_t> LibraryService::cleanup_size() {
    Result<CleanupPlan> plan = std::unexpected(AppError::internal_error());
    {
        std::shared_lock lock(state_->catalog_snapshot_lock);
        plan = cleanup_plan(*state_);
    }
    if (!plan) return std::unexpected(std::move(plan.error()));
    std::uint64_t total = 0;
    for (const auto& v : plan->versions) {
        // `cleanup()` passes over a version in use, so its bytes are not promised here.
        if (!state_->leases->version_is_idle(v.dictionary_id, v.dictionary_version)) continue;
        auto dir =
            storage::package_version_dir(state_->packages, v.dictionary_id, v.dictionary_version);
        if (!dir) return std::unexpected(std::move(dir.error()));
        auto size = tree_size(state_->packages, *dir);
        if (!size) return std::unexpected(std::move(size.error()));
        total = saturating_add(total, *size);
    }
    for (const auto& job_id : plan->finished_jobs) {
        auto dir = detail::job_staging_dir(*state_, job_id);
        if (!dir) return std::unexpected(std::move(dir.error()));
        auto size = tree_size(detail::staging_root(*state_), *dir);
        if (!size) return std::unexpected(std::move(size.error()));
        total = saturating_add(total, *size);
    }
    for (const auto& ended : plan->ended_imports) {
        // The folder of a registered version is no leftover; it counts above, and only if the plan
        // lists that version as unused.
        if (ended.registered) continue;
        auto dir = storage::package_version_dir(state_->packages, ended.version.dictionary_id,
                                                ended.version.dictionary_version);
        if (!dir) return std::unexpected(std::move(dir.error()));
        auto size = tree_size(state_->packages, *dir);
        if (!size) return std::unexpected(std::move(size.error()));
        total = saturating_add(total, *size);
    }
    return total;
}

namespace {

// Removes `path` under `root` with everything in it; whether it was there.
Result<bool> remove_under(const fs::path& root, const fs::path& path) {
    auto exists = check_cleanup_path(root, path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return false;
    std::error_code ec;
    // `remove_all` deletes a link found inside the tree, not its target, so only the way to `path`
    // needs the check above.
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return true;
}

}  // namespace

// Goes from versions to index generations, then to job folders and records. An error ends the run
// at once, and what was removed before it stays removed.
Result<records::CleanupReport> LibraryService::cleanup() {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    // Waits for a running job, unlike `check_no_jobs`, which refuses. It is taken before the
    // snapshot lock, so searches are not held up during that wait.
    std::lock_guard job_run(state_->job_run_lock);
    // `search()` takes its leases under the shared side of this lock, so none of its leases can
    // appear between the plan and the claims below.
    std::unique_lock snapshot(state_->catalog_snapshot_lock);
    auto plan = cleanup_plan(*state_);
    if (!plan) return std::unexpected(std::move(plan.error()));
    records::CleanupReport report;
    for (const auto& v : plan->versions) {
        // The claim is refused while the version is leased; such a version is counted and left for
        // a later clean-up. Once given, the claim is kept to the end of this pass, over all the
        // removal steps.
        auto claim =
            state_->leases->claim_version_for_removal(v.dictionary_id, v.dictionary_version);
        if (!claim) {
            ++report.leased_versions;
            continue;
        }
        // Kept readers of this version go before its files do.
        state_->package_readers.drop({v.dictionary_id, v.dictionary_version});
        auto dir =
            storage::package_version_dir(state_->packages, v.dictionary_id, v.dictionary_version);
        if (!dir) return std::unexpected(std::move(dir.error()));
        auto exists = check_cleanup_path(state_->packages, *dir);
        if (!exists) return std::unexpected(std::move(exists.error()));
        // A missing folder is no error: a run that stopped after deleting it can be repeated and
        // goes on to the index and the catalog.
        if (*exists) {
            std::error_code ec;
            fs::remove_all(*dir, ec);
            if (ec) return std::unexpected(AppError::from_io_error(ec));
        }
        if (auto r = state_->search_index->remove_dictionary_version(v.dictionary_id,
                                                                     v.dictionary_version);
            !r) {
            return std::unexpected(std::move(r.error()));
        }
        // The catalog row goes last. If an earlier step fails, the version is still known to the
        // catalog, so the next plan can find it and finish the removal.
        auto deleted =
            state_->catalog->delete_unused_version(v.dictionary_id, v.dictionary_version);
        if (!deleted) return std::unexpected(std::move(deleted.error()));
        ++report.removed_versions;
    }
    auto generations = state_->search_index->collect_inactive_generations();
    if (!generations) return std::unexpected(std::move(generations.error()));
    report.removed_generations = *generations;
    // The rest touches job folders and records, not the catalog: searches may go on. No job
    // runs or starts while the job run lock is held.
    snapshot.unlock();
    const fs::path staging = detail::staging_root(*state_);
    std::set<std::string> emptied;
    for (const auto& job_id : plan->finished_jobs) {
        auto dir = detail::job_staging_dir(*state_, job_id);
        if (!dir) return std::unexpected(std::move(dir.error()));
        auto removed = remove_under(staging, *dir);
        if (!removed) return std::unexpected(std::move(removed.error()));
        // Finished jobs stay in the records after their folders are gone, so later runs meet them
        // again; only a folder really removed is counted.
        if (!*removed) continue;
        ++report.removed_staging;
        emptied.insert(job_id);
    }
    // An import that ended without its dictionary has now nothing left to go on from: its
    // record says so, as when its leftovers are cleared on their own.
    for (const auto& ended : plan->ended_imports) {
        bool removed = emptied.contains(ended.job_id);
        if (!ended.registered) {
            auto dir = storage::package_version_dir(state_->packages, ended.version.dictionary_id,
                                                    ended.version.dictionary_version);
            if (!dir) return std::unexpected(std::move(dir.error()));
            auto gone = remove_under(state_->packages, *dir);
            if (!gone) return std::unexpected(std::move(gone.error()));
            removed = removed || *gone;
        }
        // When neither the staging folder nor a package folder was there, the record is left as it
        // is instead of being marked again on every run.
        if (!removed) continue;
        auto cleared = detail::mark_job_artifacts_cleared(*state_, ended.job_id, ended.registered);
        if (!cleared) return std::unexpected(std::move(cleared.error()));
    }
    return report;
}

// Answers nothing at once when the lock is taken. Otherwise the lock moves into the hold, so it
// stays locked after this method returns.
std::optional<JobRunHold> LibraryService::try_hold_job_runs() {
    std::unique_lock job_run(state_->job_run_lock, std::try_to_lock);
    if (!job_run.owns_lock()) return std::nullopt;
    return JobRunHold(state_, std::move(job_run));
}

Result<std::vector<StoredJob>> LibraryService::load_all_stored_jobs() {
    return load_stored_jobs(*state_);
}

// The guard from `ensure_writable()` is kept through the check and the marking, and a refusal
// returns before anything is marked.
Result<void> LibraryService::ensure_no_active_jobs() {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto job_run = check_no_jobs(*state_);
    if (!job_run) return std::unexpected(std::move(job_run.error()));
    job_run->unlock();
    guard->set_core_update_prepared();
    return {};
}

// `create_backup` runs with both the write guard and the job run lock held, so no job changes the
// profile while it is copied. The callback must therefore not call back into methods that take
// that lock, such as `cleanup()`: they would wait for their own caller.
Result<void> LibraryService::backup_for_core_update(
    const std::function<Result<void>(const fs::path& profile)>& create_backup) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto job_run = check_no_jobs(*state_);
    if (!job_run) return std::unexpected(std::move(job_run.error()));
    auto backed_up = create_backup(state_->profile);
    job_run->unlock();
    // A failed backup leaves writes allowed.
    if (!backed_up) return backed_up;
    guard->set_core_update_prepared();
    return {};
}

}  // namespace wordmere::library
