#pragma once

// The import job runner and what start-up recovery, retry and the rebuild share with it: the
// bodies of the two job kinds, the check whether a job already has a usable package, and the
// opening of a published version.

#include <string_view>

#include "progress_gate.hpp"
#include "state.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::library::detail {

// The import stages of one job, resuming from what exists on disk.
Result<void> run_import_job(LibraryState& state, std::string_view job_id, const CancelToken& token);
// The search-index rebuild into a fresh generation.
Result<void> run_rebuild_search(LibraryState& state, std::string_view job_id,
                                const CancelToken& token);

// The published package of a version, whose manifest must name that dictionary and version
// ("dictionary_mismatch" "Пакет не соответствует каталогу").
Result<storage::PackageReader> open_version_package(LibraryState& state,
                                                    std::string_view dictionary_id,
                                                    std::string_view dictionary_version);
// The same, verified completely.
Result<storage::FinishedPackage> open_verified_version(LibraryState& state,
                                                       std::string_view dictionary_id,
                                                       std::string_view dictionary_version);
// True when the import job already has a package that can be used without importing again.
Result<bool> job_package_state(LibraryState& state, const StoredJob& job);
// True when a ready dictionary has the job's dictionary id with the job's version active.
bool job_version_is_active(const std::vector<storage::ReadyDictionary>& ready,
                           const StoredJob& job);
// The package record of a version built by `binding`.
model::PackageMetadata package_metadata_for_binding(const ImportBinding& binding,
                                                    std::string dictionary_id,
                                                    std::string dictionary_version);
// An import permission: the MDX module always, anything else only with DSL import allowed.
Result<void> ensure_import_allowed(const LibraryState& state, const ImportBinding& binding);

}  // namespace wordmere::library::detail
