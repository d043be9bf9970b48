/*
 * Moves the working profile to another folder by building a full copy beside the target, renaming
 * it into place and then switching the location file. change_working_folder chooses the target
 * name and relocate_profile does the work while it holds the write gate, the job lock and the
 * target's operation lock. The location file is the point of change: until it is written the old
 * profile remains the current one. The old folder is not deleted here.
 */
#include "wordmere/profile/relocation.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fs_detail.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/file_ops.hpp"
#include "wordmere/profile/lock.hpp"
#include "wordmere/profile/records.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/storage/catalog.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;
using contracts::wire::NativePathV1;
using detail::io;
using detail::io_errno;
namespace code = model::code;

namespace {

std::unexpected<model::AppError> jobs_active(std::string_view message) {
    return model::fail(code::core_jobs_active, message);
}

// Present (examined without following links), absent, or a failure to tell.
Result<bool> entry_exists(const fs::path& path) {
    const auto st = detail::lstat_entry(path);
    if (st) return true;
    // Only ENOENT means a free name; a denied lookup, for instance, is passed on as an error.
    if (st.error() == ENOENT) return false;
    return io_errno(st.error());
}

// Files are written under staging, while target serves only to compute the paths stored in job
// rows. The databases and packages are copied whole, the staging folder entry by entry so that
// some can be skipped, and the rows are rewritten last in the copied catalog.
Result<void> copy_library(const fs::path& current, const fs::path& staging,
                          const fs::path& target) {
    for (const char* name : {"library.sqlite", "user.sqlite", "search.sqlite"}) {
        if (auto r = copy_sqlite_database(current / name, staging / name); !r) return r;
    }
    if (auto r = copy_tree(current / "packages", staging / "packages"); !r) return r;
    // A profile without a staging folder fails here, since list_names reports the failed open.
    auto names = detail::list_names(current / "staging");
    if (!names) return std::unexpected(std::move(names.error()));
    std::error_code ec;
    fs::create_directories(staging / "staging", ec);
    if (ec) return io(ec);
    for (const auto& name : *names) {
        if (name.starts_with(".source-")) continue;  // prepared selections stay behind
        if (auto r = copy_tree(current / "staging" / name, staging / "staging" / name); !r) {
            return r;
        }
    }
    // Opened on the copy, so the rewritten rows never reach the profile still in use.
    auto catalog = storage::LibraryCatalog::open_and_migrate(staging);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    auto rows = (*catalog)->load_all_jobs();
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& row : *rows) {
        auto job = records::StoredJob::from_json_value(row);
        // One row that cannot be decoded stops the whole relocation instead of being dropped from
        // the copy.
        if (!job) return std::unexpected(model::AppError::invalid_data());
        // Rebased to the final place, not to the temporary folder, which is renamed later. Moving
        // /a/profile to /b/profile swaps the prefix /a/profile/staging for /b/profile/staging.
        records::rebase_stored_job_paths(*job, current / "staging", target / "staging");
        if (auto r = (*catalog)->save_job(job->snapshot.job_id, job->to_json_value()); !r) {
            return r;
        }
    }
    return {};
}

}  // namespace

Result<void> save_working_folder_location(const fs::path& location_file, std::string_view bytes) {
    if (storage::atomic_write_file(storage::AtomicFile::make(location_file), bytes)) return {};
    // A write reported as failed may still have put the bytes in place. Reading them back matters
    // because relocate_profile deletes the new profile on failure, and the location file must not
    // be left naming a deleted folder.
    auto stored = read_whole_file(location_file);
    if (stored && *stored == bytes) return {};
    return model::fail(code::working_folder_write_failed, "Не удалось сохранить рабочую папку");
}

Result<void> relocate_profile(RelocationSource& library, const fs::path& target_arg,
                              const WorkingFolderState& state, std::string_view location_bytes) {
    // Taken before the job checks and kept through the copy, so that the state checked is the
    // state copied.
    auto gate = library.hold_writes();
    if (!gate) return std::unexpected(std::move(gate.error()));
    if (library.core_job_count() > 0) return jobs_active("Дождитесь завершения экспорта");
    auto jobs_lock = library.try_hold_jobs();
    if (!jobs_lock) return jobs_active("Фоновая задача ещё выполняется");
    auto jobs = library.load_all_jobs();
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    for (const auto& job : *jobs) {
        // A free job lock does not prove that the work is finished: a stored job can still be
        // short of its final stage, and it would be copied half done.
        if (!records::is_final_stage(job.snapshot.stage)) {
            return jobs_active("Дождитесь завершения фоновых задач");
        }
    }
    auto target = resolve_profile_path(target_arg);
    if (!target) return std::unexpected(std::move(target.error()));
    const fs::path current = library.profile_folder();
    auto occupied = entry_exists(*target);
    if (!occupied) return std::unexpected(std::move(occupied.error()));
    // Nesting is refused both ways: a target inside the current profile would make the copy part
    // of its own source, and a target around it would already hold a profile.
    if (path_within(*target, current) || path_within(current, *target) || *occupied) {
        return model::fail(code::working_folder_occupied,
                           "В выбранной папке уже есть профиль Wordmere. Выберите другую папку.");
    }
    const auto parent = detail::parent_of(*target);
    if (!parent) return detail::invalid();
    // Keeps other profile operations off the new name while the copy is built.
    auto target_lock = lock_profile_operation(*target);
    if (!target_lock) return std::unexpected(std::move(target_lock.error()));

    // Made in the target's own parent so that the later rename stays on one filesystem; across two
    // it would fail.
    auto staging = storage::create_temp_dir(".wordmere-relocate-", "", 6, *parent);
    if (!staging) return io(staging.error());
    if (auto r = copy_library(current, staging->path(), *target); !r) return r;
    // File contents go to disk before the rename, otherwise a power loss could leave the final
    // name on incomplete files.
    if (auto r = flush_tree(staging->path()); !r) return r;
    // The name may have been taken since the check above, and a plain rename would replace an
    // empty folder there. With RENAME_NOREPLACE it fails instead.
    if (::syscall(SYS_renameat2, AT_FDCWD, staging->path().c_str(), AT_FDCWD, target->c_str(),
                  RENAME_NOREPLACE) != 0) {
        return io_errno(errno);
    }
    // After the rename the folder lives on under the target name and is no longer temporary.
    staging->keep();
    if (auto r = detail::sync_folder(*parent); !r) return r;
    if (auto r = save_working_folder_location(state.location_file, location_bytes); !r) {
        std::error_code ec;
        // The location file still names the old profile, so the new copy is dropped; an error in
        // the removal is ignored in favour of the one that caused it.
        fs::remove_all(*target, ec);
        return r;
    }
    (*gate)->stop_writes();
    // Released in the reverse order of taking: target lock, job lock, write gate.
    target_lock->reset();
    jobs_lock.reset();
    gate->reset();
    return {};
}

Result<bool> change_working_folder(const WorkingFolderState& state, RelocationSource& library,
                                   const fs::path& picked_arg) {
    std::error_code ec;
    // Links are resolved so that the comparisons below see real paths; a folder that does not
    // exist fails here.
    const fs::path picked = fs::canonical(picked_arg, ec);
    if (ec) return io(ec);
    auto working = working_folder_of(state);
    if (!working) return std::unexpected(std::move(working.error()));
    const fs::path current = fs::canonical(*working, ec);
    if (ec) return io(ec);
    // False tells the caller that nothing was moved.
    if (picked == current) return false;
    fs::path app_data = fs::canonical(state.app_data_dir, ec);
    // The data folder may not exist yet, in which case its path is used as given.
    if (ec) app_data = state.app_data_dir;
    const auto st = detail::stat_entry(picked);
    // With /d as the data folder, /d/cache is refused but /d itself is accepted.
    if (!st || !S_ISDIR(st->st_mode) || (path_within(picked, app_data) && picked != app_data)) {
        return model::fail(code::invalid_working_folder,
                           "Выберите папку вне служебных данных Wordmere");
    }
    fs::path target = picked / "profile";
    auto taken = entry_exists(target);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // relocate_profile refuses an existing target, so a taken "profile" is sidestepped with a
    // fresh id, as in "profile-<uuid>".
    if (*taken) {
        auto id = base::new_uuid_v4();
        if (!id) return io(id.error());
        target = picked / ("profile-" + *id);
    }
    const std::string bytes = json::to_text(NativePathV1::from_path(target));
    if (auto r = relocate_profile(library, target, state, bytes); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return true;
}

}  // namespace wordmere::profile
