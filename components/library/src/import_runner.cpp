/*
 * Takes one import job from its stored source to a searchable dictionary: build a package in the
 * job's staging folder, publish it, index headwords, activate the version, then index full text.
 * ImportRun looks at the manifests on disk to choose where to start, so a rerun skips the work
 * already finished. Progress is saved in the job record along the way, and the cancel token is
 * checked at several points between the steps. The free functions after the class open and verify
 * packages, report whether a job has one, and decide if an import may run.
 */
#include <malloc.h>
#include <sys/stat.h>

#include <mutex>
#include <variant>

#include "job_import_sink.hpp"
#include "job_records.hpp"
#include "runner.hpp"
#include "staging_sweep.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/storage/package_publish.hpp"
#include "wordmere/storage/package_verify.hpp"
#include "wordmere/storage/package_writer.hpp"

namespace wordmere::library::detail {

namespace fs = std::filesystem;
namespace code = model::code;
using records::JobStage;
using records::JobUnit;

namespace {

// lstat does not follow links, so a symlink named like the manifest does not count as a finished
// package. A failed lstat also reads as false.
bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Unlike is_plain_file this accepts every file type, even a dangling symlink, so that leftovers of
// any kind are noticed and removed.
bool exists_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// remove_all treats a missing path as success and removes a symlink itself, not its target.
Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return {};
}

// Opens and verifies a package staged in the job's folder, which must be the job's own.
Result<storage::FinishedPackage> open_staged_package(const fs::path& folder, const StoredJob& job) {
    auto reader = storage::PackageReader::open(folder);
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (auto r = storage::verify_package(*reader); !r) return std::unexpected(std::move(r.error()));
    const auto& package = reader->manifest().package;
    if (package.dictionary_id != job.snapshot.dictionary_id ||
        package.dictionary_version != job.snapshot.dictionary_version) {
        return model::fail(code::dictionary_mismatch, "Временный пакет не соответствует задаче");
    }
    // The manifest is copied out, since the reader closes with this function.
    return storage::FinishedPackage{folder, reader->manifest()};
}

// Gives the system back the memory a stage freed. The package build and the index phases free
// their page caches and staging on several threads, each allocating from a malloc arena of its
// own, and glibc returns an arena's free memory by itself only from its top: without this a
// million-entry import left some 300 MiB with the process, on top of which the next import
// started.
void release_freed_memory() {
    (void)::malloc_trim(0);
}

// Drops the value and keeps the error. The record functions return the whole StoredJob, while the
// progress callbacks need a plain Result<void>.
template <typename T>
Result<void> done(Result<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// One import run: the job's folders, its gate, and the three stage groups.
class ImportRun {
  public:
    // The run keeps a view of the job id and a reference to the token, so the caller must keep
    // both alive until run() returns.
    ImportRun(LibraryState& state, std::string_view job_id, const CancelToken& token)
        : state_(state), job_id_(job_id), token_(token), gate_(state.options.progress_interval) {}

    // Tries the latest finished state first: a published version goes straight to indexing, a
    // staged package to publishing, and only when neither has a manifest is the source imported.
    // The choice rests on files, not on the flags in the job record, so it also holds when a run
    // stopped between a file change and its record update.
    Result<void> run() {
        if (auto r = token_.check(); !r) return r;
        auto job = load_job_record(state_, job_id_);
        if (!job) return std::unexpected(std::move(job.error()));
        job_ = std::move(*job);
        auto version = storage::package_version_dir(state_.packages, job_.snapshot.dictionary_id,
                                                    job_.snapshot.dictionary_version);
        if (!version) return std::unexpected(std::move(version.error()));
        auto staging = job_staging_dir(state_, job_id_);
        if (!staging) return std::unexpected(std::move(staging.error()));
        staging_ = *staging;
        const fs::path staged = staging_ / "package";
        // Whatever a run of this job left when its Core was killed goes before the next one.
        if (auto r = remove_worker_outboxes(staging_); !r) return r;

        // The published package is verified in full again before use. If that fails the job ends
        // with the error; it does not fall back to a rebuild over the published folder.
        if (is_plain_file(*version / storage::kManifestFile)) {
            auto published = open_verified_version(state_, job_.snapshot.dictionary_id,
                                                   job_.snapshot.dictionary_version);
            if (!published) return std::unexpected(std::move(published.error()));
            return index(*published);
        }
        // A regular manifest file is the sign of a finished staged package. A folder without one
        // falls through to build(), which deletes it.
        if (is_plain_file(staged / storage::kManifestFile)) {
            auto package = open_staged_package(staged, job_);
            if (!package) return std::unexpected(std::move(package.error()));
            return publish(*package);
        }
        auto built = build(staged);
        if (!built) return std::unexpected(std::move(built.error()));
        return publish(*built);
    }

  private:
    // Saves without asking the gate, for stage changes that must reach the record. The gate is
    // still told, so that its later decisions take this save into account.
    Result<void> progress(JobStage stage, std::uint64_t completed,
                          std::optional<std::uint64_t> total) {
        gate_.saved(stage, total, JobUnit::entries);
        return done(set_job_progress(state_, job_id_, stage, completed, total, JobUnit::entries));
    }

    // An index writer's report, through the gate.
    search::SegmentProgress index_progress(JobStage stage) {
        // The callback captures this, so it must not outlive the run; here it is used only during
        // the index writer's call. A report the gate declines returns success, because an error
        // would stop the indexing.
        return [this, stage](std::uint64_t completed, std::uint64_t total) -> Result<void> {
            if (!gate_.admit(stage, completed, total, JobUnit::entries)) return {};
            return done(
                set_job_progress(state_, job_id_, stage, completed, total, JobUnit::entries));
        };
    }

    // Imports the source into a new package under staged and returns it finished but unpublished.
    // The old partial package and scratch files go first, then the attempt is recorded, and only
    // then does the backend run.
    Result<storage::FinishedPackage> build(const fs::path& staged) {
        // A job record without a binding is treated as bound to the legacy built-in importer, and
        // so needs DSL import to be allowed.
        const ImportBinding binding = job_.import_binding.value_or(legacy_builtin_binding());
        if (auto r = ensure_import_allowed(state_, binding); !r) return std::unexpected(r.error());
        gate_.saved(JobStage::preparing, std::nullopt, JobUnit::bytes);
        if (auto r = set_job_progress(state_, job_id_, JobStage::preparing, 0, std::nullopt,
                                      JobUnit::bytes);
            !r) {
            return std::unexpected(std::move(r.error()));
        }
        // run() comes here only when staged holds no regular manifest file, so whatever exists at
        // this path is a partial build.
        if (exists_no_follow(staged)) {
            if (auto r = remove_tree(staged); !r) return std::unexpected(r.error());
        }
        if (!job_.source) {
            return model::fail(code::source_not_found, "Для задачи не сохранён источник");
        }
        const StoredSource source = *job_.source;
        if (auto r = remove_scratch(); !r) return std::unexpected(r.error());
        auto snapshot = state_.catalog->snapshot();
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        // The version active now is stored as the job's base. activate() compares it with the
        // version active at that later moment to notice that another change came in between.
        auto base = state_.catalog->active_version(job_.snapshot.dictionary_id);
        if (!base) return std::unexpected(std::move(base.error()));
        // This also clears the diagnostics of the previous attempt, so it has to come before the
        // sink can append new ones.
        if (auto r = begin_import_attempt(state_, job_id_, *base); !r) {
            return std::unexpected(std::move(r.error()));
        }
        // The dictionary's current package, so that entry ids carry over; any trouble opening
        // it means an import without the remap.
        std::optional<storage::PackageReader> previous;
        // Looks for the one entry with this job's dictionary id. A dictionary imported for the
        // first time has none, and previous stays empty.
        for (const auto& d : snapshot->dictionaries) {
            if (d.dictionary_id != job_.snapshot.dictionary_id) continue;
            auto folder = storage::package_version_dir(state_.packages, d.dictionary_id,
                                                       d.dictionary_version);
            if (!folder) break;
            auto reader = storage::PackageReader::open(*folder);
            if (reader) previous.emplace(std::move(*reader));
            break;
        }
        // The writer receives a pointer into previous, which is declared earlier and therefore
        // destroyed after the writer.
        auto writer = storage::PackageWriter::create(
            staged,
            package_metadata_for_binding(binding, job_.snapshot.dictionary_id,
                                         job_.snapshot.dictionary_version),
            previous ? &*previous : nullptr);
        if (!writer) return std::unexpected(std::move(writer.error()));
        writer->set_cancel_token(token_);
        Result<ImportSummary> summary;
        {
            // The sink refers to the writer, so its scope ends before finish() consumes the
            // writer.
            JobImportSink sink(state_, job_id_, *writer, gate_);
            summary =
                state_.import_backend->run_import(binding, source, job_.options, sink, token_);
            // Flushed even when the import failed, so that the diagnostics leading up to the
            // failure are kept. If both fail, the import's own error is returned.
            auto flushed = sink.flush_diagnostics();
            if (!summary) return std::unexpected(std::move(summary.error()));
            if (!flushed) return std::unexpected(std::move(flushed.error()));
        }
        // What the worker left in its scratch folder goes with its run; a failed run keeps it
        // (its stderr file) until the next build.
        if (auto r = remove_scratch(); !r) return std::unexpected(r.error());
        // A cancel that arrived near the end of the import stops here, before the package is
        // finished.
        if (auto r = token_.check(); !r) return std::unexpected(r.error());
        auto finished = std::move(*writer).finish();
        // Called before the result is examined, so the memory goes back after a failed finish too.
        release_freed_memory();
        if (!finished) return std::unexpected(std::move(finished.error()));
        // mark_package_verified writes the record directly, so the gate is told separately what
        // was saved.
        gate_.saved(JobStage::package_verified, summary->entries, JobUnit::entries);
        if (auto r = mark_package_verified(state_, job_id_, summary->entries); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return std::move(*finished);
    }

    // The worker's scratch folder ("sources"), if there is one.
    Result<void> remove_scratch() {
        const fs::path scratch = staging_ / "sources";
        if (!exists_no_follow(scratch)) return {};
        return remove_tree(scratch);
    }

    // Moves on from a verified package to the packages folder. If the run stops after
    // publish_package but before the record is marked, the next run finds the published manifest
    // and continues with index().
    Result<void> publish(const storage::FinishedPackage& verified) {
        if (auto r = token_.check(); !r) return r;
        auto published = storage::publish_package(state_.packages, verified);
        if (!published) return std::unexpected(std::move(published.error()));
        if (auto r = mark_package_published(state_, job_id_); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return index(*published);
    }

    // Headwords are indexed before activation and full text after it, so the dictionary becomes
    // active without waiting for the full-text index. A full-text failure therefore fails the job
    // but leaves the version active.
    Result<void> index(const storage::FinishedPackage& published) {
        auto reader = storage::PackageReader::open(published.path);
        if (!reader) return std::unexpected(std::move(reader.error()));
        const std::uint64_t n = reader->manifest().entries;
        // Read once and used for both writes, so that headwords and full text go to the same index
        // generation.
        auto generation = state_.search_index->active_generation();
        if (!generation) return std::unexpected(std::move(generation.error()));
        if (auto r = progress(JobStage::indexing_headwords, 0, n); !r) return r;
        if (auto r = state_.search_index->write_segment_headwords(
                *reader, *generation, token_, index_progress(JobStage::indexing_headwords));
            !r) {
            return std::unexpected(std::move(r.error()));
        }
        if (auto r = mark_headwords_verified(state_, job_id_); !r) {
            return std::unexpected(std::move(r.error()));
        }
        if (auto r = token_.check(); !r) return r;
        auto snapshot = state_.catalog->snapshot();
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        // A rerun may find the version already active. Activating again would meet a conflict:
        // with base "1" and new version "2", the active version is now "2" and no longer equals
        // the base.
        if (!job_version_is_active(snapshot->dictionaries, job_)) {
            if (auto r = activate(published, n); !r) return r;
        }
        if (auto r = progress(JobStage::active_fts_pending, 0, n); !r) return r;
        if (auto r = progress(JobStage::indexing_fts, 0, n); !r) return r;
        if (auto r = state_.search_index->write_segment_fulltext(
                *reader, *generation, token_, index_progress(JobStage::indexing_fts));
            !r) {
            return std::unexpected(std::move(r.error()));
        }
        release_freed_memory();
        // The ready stage is saved before the input is deleted, so any earlier failure leaves the
        // input in place for a retry.
        if (auto r = progress(JobStage::ready, n, n); !r) return r;
        const fs::path input = staging_ / "input";
        std::error_code ec;
        // symlink_status keeps a symlinked input from counting as a directory, so it is left
        // alone. Errors go into ec and are ignored: the import has already succeeded, and leftover
        // input does not undo that.
        if (fs::is_directory(fs::symlink_status(input, ec))) fs::remove_all(input, ec);
        return {};
    }

    // Makes the published version the dictionary's active one, provided the active version is
    // still the one seen when the build began.
    Result<void> activate(const storage::FinishedPackage& published, std::uint64_t n) {
        auto active = state_.catalog->active_version(job_.snapshot.dictionary_id);
        if (!active) return std::unexpected(std::move(active.error()));
        // The record is loaded again because job_ dates from the start of run(), before
        // begin_import_attempt stored the base version.
        auto job = load_job_record(state_, job_id_);
        if (!job) return std::unexpected(std::move(job.error()));
        // For a first import both sides are empty and compare equal. If base was "1" and another
        // import has since activated "3", the job fails here and does not replace the newer
        // version.
        if (*active != job->base_version) {
            return model::fail(code::version_conflict,
                               "После подготовки пакета словарь изменился; выполните новый импорт");
        }
        if (auto r = progress(JobStage::activating, n, n); !r) return r;
        // Held over both the catalog change and the replacement of the in-memory snapshot, so
        // whoever takes this lock does not see one without the other.
        std::unique_lock lock(state_.catalog_snapshot_lock);
        auto snapshot = state_.catalog->register_published_version(job_id_, published);
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        // Applied to the new snapshot before it replaces the shared one, so the unfiltered list is
        // never stored in the state.
        hold_out_unreadable(state_, *snapshot);
        state_.catalog_snapshot = std::move(*snapshot);
        interrupt_typo_build(state_);
        return {};
    }

    LibraryState& state_;
    std::string_view job_id_;
    const CancelToken& token_;
    ProgressGate gate_;
    // Loaded once by run() and not refreshed by later record updates; its ids stay valid, but its
    // stage, flags and base version may be out of date.
    StoredJob job_;
    fs::path staging_;
};

}  // namespace

Result<void> run_import_job(LibraryState& state, std::string_view job_id,
                            const CancelToken& token) {
    return ImportRun(state, job_id, token).run();
}

// Opens the package and compares its manifest with the requested ids, but does not verify the
// contents. Use open_verified_version where the contents must be checked as well.
Result<storage::PackageReader> open_version_package(LibraryState& state,
                                                    std::string_view dictionary_id,
                                                    std::string_view dictionary_version) {
    auto folder = storage::package_version_dir(state.packages, dictionary_id, dictionary_version);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto reader = storage::PackageReader::open(*folder);
    if (!reader) return std::unexpected(std::move(reader.error()));
    const auto& package = reader->manifest().package;
    if (package.dictionary_id != dictionary_id ||
        package.dictionary_version != dictionary_version) {
        return model::fail(code::dictionary_mismatch, "Пакет не соответствует каталогу");
    }
    return reader;
}

Result<storage::FinishedPackage> open_verified_version(LibraryState& state,
                                                       std::string_view dictionary_id,
                                                       std::string_view dictionary_version) {
    auto reader = open_version_package(state, dictionary_id, dictionary_version);
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (auto r = storage::verify_package(*reader); !r) return std::unexpected(std::move(r.error()));
    return storage::FinishedPackage{reader->root(), reader->manifest()};
}

// True means a verified package exists, published or staged; false means neither place has a
// manifest. A manifest whose package fails to open or verify gives an error, so damage is not
// mistaken for absence.
Result<bool> job_package_state(LibraryState& state, const StoredJob& job) {
    auto version = storage::package_version_dir(state.packages, job.snapshot.dictionary_id,
                                                job.snapshot.dictionary_version);
    if (!version) return std::unexpected(std::move(version.error()));
    if (exists_no_follow(*version / storage::kManifestFile)) {
        auto verified = open_verified_version(state, job.snapshot.dictionary_id,
                                              job.snapshot.dictionary_version);
        if (!verified) return std::unexpected(std::move(verified.error()));
        return true;
    }
    auto staging = job_staging_dir(state, job.snapshot.job_id);
    if (!staging) return std::unexpected(std::move(staging.error()));
    const fs::path staged = *staging / "package";
    if (!exists_no_follow(staged / storage::kManifestFile)) return false;
    auto package = open_staged_package(staged, job);
    if (!package) return std::unexpected(std::move(package.error()));
    return true;
}

// Both id and version must match: with version "2" active, a job for version "1" of the same
// dictionary gets false.
bool job_version_is_active(const std::vector<storage::ReadyDictionary>& ready,
                           const StoredJob& job) {
    for (const auto& d : ready) {
        if (d.dictionary_id == job.snapshot.dictionary_id &&
            d.dictionary_version == job.snapshot.dictionary_version) {
            return true;
        }
    }
    return false;
}

model::PackageMetadata package_metadata_for_binding(const ImportBinding& binding,
                                                    std::string dictionary_id,
                                                    std::string dictionary_version) {
    auto metadata =
        model::PackageMetadata::make(std::move(dictionary_id), std::move(dictionary_version));
    if (const auto* module = std::get_if<ModuleBinding>(&binding)) {
        metadata.importer_id = module->module_ref.id;
        metadata.importer_version = module->module_ref.version.to_string();
    } else {
        // The binding must be one of these two kinds; std::get would throw for any other.
        const auto& legacy = std::get<LegacyBuiltinBinding>(binding);
        metadata.importer_id = legacy.capability_id;
        metadata.importer_version = legacy.capability_version;
    }
    return metadata;
}

// The DSL switch governs every binding except MDX, other modules included.
Result<void> ensure_import_allowed(const LibraryState& state, const ImportBinding& binding) {
    if (is_mdx_binding(binding) || state.dsl_import_allowed) return {};
    return model::fail(code::capability_unavailable, "Импорт DSL отключён");
}

}  // namespace wordmere::library::detail
