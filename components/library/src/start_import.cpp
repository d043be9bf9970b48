/*
 * Turns a registered source selection into a stored, queued import job. The request is checked
 * first, then the selection is taken out of the shared map and its scratch folder, if it has one,
 * becomes the job's "input" folder. Only then is the job saved, announced and queued, so the
 * catalog row already carries the final paths.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "job_records.hpp"
#include "runner.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::library {

namespace fs = std::filesystem;
namespace code = model::code;

Result<std::string> LibraryService::start_import_command(const records::ImportRequest& request) {
    if (auto r = model::check_api_version(request.api_version); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto binding = dsl_import_capability();
    if (!binding) return std::unexpected(std::move(binding.error()));
    return start_import(request, *binding);
}

Result<std::string> LibraryService::start_import(const records::ImportRequest& request,
                                                 const ImportBinding& binding) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (auto r = model::check_api_version(request.api_version); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = detail::ensure_import_allowed(*state_, binding); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = state_->import_backend->check_binding(binding); !r) {
        return std::unexpected(std::move(r.error()));
    }
    std::string dictionary_id;
    // With a target the import adds a version to an existing dictionary; without one it gets a new
    // dictionary id.
    if (request.target_dictionary_id) {
        if (auto r = storage::validate_identifier(*request.target_dictionary_id); !r) {
            return std::unexpected(std::move(r.error()));
        }
        auto exists = state_->catalog->dictionary_exists(*request.target_dictionary_id);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (!*exists) {
            return model::fail(code::dictionary_not_found, "Словарь для обновления не найден");
        }
        dictionary_id = *request.target_dictionary_id;
    } else {
        auto id = detail::new_uuid();
        if (!id) return std::unexpected(std::move(id.error()));
        dictionary_id = std::move(*id);
    }
    // Records which version is active at this moment; it is stored with the job as base_version.
    auto base = state_->catalog->active_version(dictionary_id);
    if (!base) return std::unexpected(std::move(base.error()));
    auto job_id = detail::new_uuid();
    if (!job_id) return std::unexpected(std::move(job_id.error()));
    auto version = detail::new_uuid();
    if (!version) return std::unexpected(std::move(version.error()));

    // Taken after the checks above, so a refused request leaves the selection available for
    // another try. From here on it belongs to this call, and an early return drops it along with
    // any scratch folder it still owns.
    std::optional<detail::SourceSelection> selection;
    {
        std::lock_guard lock(state_->source_selections_lock);
        if (auto it = state_->source_selections.find(request.source_selection_id);
            it != state_->source_selections.end()) {
            selection.emplace(std::move(it->second));
            state_->source_selections.erase(it);
        }
    }
    if (!selection) {
        return model::fail(code::source_selection_expired, "Выберите исходные файлы повторно");
    }

    auto job_folder = detail::job_staging_dir(*state_, *job_id);
    if (!job_folder) return std::unexpected(std::move(job_folder.error()));
    StoredJob job;
    job.snapshot.api_version = 1;
    job.snapshot.job_id = *job_id;
    job.snapshot.kind = records::JobKind::import;
    job.snapshot.sequence = 1;
    job.snapshot.stage = records::JobStage::queued;
    job.snapshot.unit = records::JobUnit::entries;
    job.snapshot.dictionary_id = dictionary_id;
    job.snapshot.dictionary_version = *version;
    job.import_binding = binding;
    job.source = std::move(selection->source);
    job.source->scratch_dir = *job_folder / "sources";
    job.options.encoding = request.encoding;
    job.sources = std::move(selection->fingerprints);
    job.base_version = *base;

    bool made_folder = false;
    if (selection->scratch) {
        // mkdir also fails when the folder already exists, so a success proves that this call
        // created it and may remove it again.
        if (::mkdir(job_folder->c_str(), 0777) != 0) {
            return std::unexpected(AppError::from_errno(errno));
        }
        made_folder = true;
        // A copy, because the old path is still needed after the move to rewrite the job's paths.
        const fs::path old_root = selection->scratch->path();
        const fs::path input = *job_folder / "input";
        // The files are moved without copying. The call fails with EXDEV when the two folders are
        // on different file systems.
        if (std::rename(old_root.c_str(), input.c_str()) != 0) {
            // Saved first because rmdir may overwrite errno.
            const int error = errno;
            ::rmdir(job_folder->c_str());
            return std::unexpected(AppError::from_errno(error));
        }
        selection->scratch->keep();  // it lives on as the job's "input"
        // Stored paths under the old folder stopped being valid with the rename. With old root
        // /s/.source-ab, /s/.source-ab/x.dsl has to become <job folder>/input/x.dsl before the job
        // is saved.
        records::rebase_stored_job_paths(job, old_root, input);
    }
    if (auto r = state_->catalog->save_job(*job_id, job.to_json_value()); !r) {
        // Without a stored row no job owns the moved sources, so they are deleted. A selection
        // without scratch made no folder, and its files stay where they are.
        if (made_folder) {
            std::error_code ec;
            fs::remove_all(*job_folder, ec);
        }
        return std::unexpected(std::move(r.error()));
    }
    // Done after the save, so subscribers and the queue only learn of a job that the catalog
    // holds.
    detail::publish_job_snapshot(*state_, job);
    if (auto r = enqueue_job(*job_id); !r) return std::unexpected(std::move(r.error()));
    return std::move(*job_id);
}

}  // namespace wordmere::library
