/*
 * Builds a complete new search generation beside the active one and switches over in a single
 * step, and prepares the staged package of a conversion. A rebuild starts as a stored job whose id
 * is queued; the run then verifies the packages, writes both kinds of segments for each
 * dictionary, and activates the result only if the set of versions is still the one it began with.
 * The staged package is imported once and checked again on later calls.
 */
#include <mutex>
#include <shared_mutex>

#include "job_records.hpp"
#include "runner.hpp"
#include "wordmere/library/staged_package.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/package_publish.hpp"
#include "wordmere/storage/package_verify.hpp"
#include "wordmere/storage/package_writer.hpp"

namespace wordmere::library {

namespace code = model::code;
using records::JobStage;
using records::JobUnit;

Result<std::string> LibraryService::start_rebuild_search() {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto id = detail::new_uuid();
    if (!id) return std::unexpected(std::move(id.error()));
    StoredJob job;
    job.snapshot.job_id = *id;
    job.snapshot.kind = records::JobKind::rebuild_search;
    // Saved before it is queued: enqueue_job is given only the id, so the record must already be
    // there to be found.
    if (auto r = state_->catalog->save_job(*id, job.to_json_value()); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = enqueue_job(*id); !r) return std::unexpected(std::move(r.error()));
    return std::move(*id);
}

namespace detail {

namespace {

// Drops the value of a Result and keeps its error, for calls whose answer is not needed.
template <typename T>
Result<void> done(Result<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// Compares position by position, so the same versions in another order count as a change.
bool same_versions(const std::vector<storage::ReadyDictionary>& a,
                   const std::vector<storage::ReadyDictionary>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].dictionary_id != b[i].dictionary_id ||
            a[i].dictionary_version != b[i].dictionary_version) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<void> run_rebuild_search(LibraryState& state, std::string_view job_id,
                                const CancelToken& token) {
    if (auto r = token.check(); !r) return r;
    auto s1 = session_snapshot(state);
    if (!s1) return std::unexpected(std::move(s1.error()));
    auto generation = state.search_index->begin_generation();
    if (!generation) return std::unexpected(std::move(generation.error()));
    // The number is stored with the job so that recover_library can tell, after a restart, whether
    // this job's generation became the active one.
    if (auto r = set_job_generation(state, job_id, *generation); !r) return done(std::move(r));

    // Every package is checked before anything is indexed.
    std::uint64_t total = 0;
    for (const auto& d : s1->dictionaries) {
        auto reader = open_version_package(state, d.dictionary_id, d.dictionary_version);
        if (!reader) return std::unexpected(std::move(reader.error()));
        if (auto r = storage::verify_package(*reader); !r) return r;
        // Each entry is counted twice, once for headwords and once for full text: dictionaries of
        // 100 and 50 entries give a total of 300.
        total += 2 * reader->manifest().entries;
    }

    ProgressGate gate(state.options.progress_interval);
    std::uint64_t before = 0;
    // Turns the count of one pass into a count over the whole job. With 100 and 50 entries, the
    // second dictionary's full-text pass starts at before = 250, so 20 completed is reported as
    // 270 of 300. The stage is captured by value because the returned callable outlives this
    // call's parameter.
    auto reporter = [&](JobStage stage) {
        return [&, stage](std::uint64_t completed, std::uint64_t) -> Result<void> {
            const std::uint64_t at = before + completed;
            if (!gate.admit(stage, at, total, JobUnit::entries)) return {};
            return done(set_job_progress(state, job_id, stage, at, total, JobUnit::entries));
        };
    };
    for (const auto& d : s1->dictionaries) {
        // Opened anew instead of kept from the checking loop, so the readers of a large library
        // are not all open at once.
        auto reader = open_version_package(state, d.dictionary_id, d.dictionary_version);
        if (!reader) return std::unexpected(std::move(reader.error()));
        const std::uint64_t entries = reader->manifest().entries;
        if (auto r = state.search_index->write_segment_headwords(
                *reader, *generation, token, reporter(JobStage::indexing_headwords));
            !r) {
            return done(std::move(r));
        }
        before += entries;
        if (auto r = state.search_index->write_segment_fulltext(*reader, *generation, token,
                                                                reporter(JobStage::indexing_fts));
            !r) {
            return done(std::move(r));
        }
        before += entries;
    }
    // The last point at which a cancel is honoured; past it the job goes on to activate or fail.
    if (auto r = token.check(); !r) return r;

    // Held from the second snapshot through the activation, so a change made under the same lock
    // cannot slip in between the comparison and the switch.
    std::unique_lock lock(state.catalog_snapshot_lock);
    auto s2 = session_snapshot(state);
    if (!s2) return std::unexpected(std::move(s2.error()));
    // Leaving here keeps the earlier generation active; the new one has been written but is not
    // switched to.
    if (!same_versions(s1->dictionaries, s2->dictionaries)) {
        return model::fail(code::library_changed, "Библиотека изменилась во время перестройки");
    }
    std::vector<storage::DictionaryVersionKey> versions;
    for (const auto& d : s1->dictionaries)
        versions.push_back({d.dictionary_id, d.dictionary_version});
    if (auto r = state.search_index->activate_generation(*generation, versions); !r) return r;
    interrupt_typo_build(state);
    // Saved after the activation. If the process stops between the two, recovery finds the job's
    // generation active and complete and marks the job ready without building again.
    return done(set_job_progress(state, job_id, JobStage::ready, total, total, JobUnit::entries));
}

}  // namespace detail

// The answer points into conversion.staged, so it is valid only while the conversion keeps that
// package.
Result<const StagedPackage*> verify_staged_package(ConversionState& conversion,
                                                   const CancelToken& cancel) {
    if (auto r = cancel.check(); !r) return std::unexpected(r.error());
    if (conversion.staged) {
        // The files may have changed since they were staged, so the package is read from disk
        // again and held against the manifest kept in memory before its content is checked.
        auto reader = storage::PackageReader::open(conversion.staged->package);
        if (!reader) return std::unexpected(std::move(reader.error()));
        if (reader->manifest().to_json_value() != conversion.staged->manifest.to_json_value()) {
            return model::fail(code::dictionary_mismatch, "Временный пакет изменился");
        }
        if (auto r = storage::verify_package_content(*reader, cancel); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return &*conversion.staged;
    }
    auto folder = storage::create_temp_dir(".tmp", "", 6, conversion.temp_folder);
    if (!folder) return std::unexpected(AppError::from_io_error(folder.error()));
    const std::filesystem::path package = folder->path() / "package";
    auto id = detail::new_uuid();
    if (!id) return std::unexpected(std::move(id.error()));
    auto writer = storage::PackageWriter::create(
        package, detail::package_metadata_for_binding(conversion.binding, *id, *id));
    if (!writer) return std::unexpected(std::move(writer.error()));
    writer->set_cancel_token(cancel);
    auto summary = conversion.import_backend->run_import(conversion.binding, conversion.source,
                                                         conversion.options, *writer, cancel);
    if (!summary) return std::unexpected(std::move(summary.error()));
    // Checked once more so that a cancel arriving late in the import does not end in a finished
    // package.
    if (auto r = cancel.check(); !r) return std::unexpected(r.error());
    auto finished = std::move(*writer).finish();
    if (!finished) return std::unexpected(std::move(finished.error()));
    // Set only after every step has succeeded, so a failed or cancelled import leaves staged empty
    // and the next call starts over. The temporary folder's ownership moves in along with the path
    // worked out earlier.
    conversion.staged.emplace(StagedPackage{std::move(*folder), package, finished->manifest});
    return &*conversion.staged;
}

}  // namespace wordmere::library
