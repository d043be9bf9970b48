#pragma once

// library.sqlite: the dictionaries of the library with their active and previous versions, the
// metadata of every registered version, the user's groups, and the durable job records with their
// import diagnostics. One connection behind one lock, shared by every user of the library.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/model/entry.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/database.hpp"
#include "wordmere/storage/package_format.hpp"

namespace wordmere::storage {

struct ReadyDictionary {
    std::string dictionary_id;
    std::string dictionary_version;  // the active version
    std::string title;
    std::string index_language;  // "" when the version row or the member is missing
    friend bool operator==(const ReadyDictionary&, const ReadyDictionary&) = default;
};

struct DictionaryGroup {
    std::string group_id;
    std::string title;
    std::vector<std::string> dictionary_ids;  // ascending
    friend bool operator==(const DictionaryGroup&, const DictionaryGroup&) = default;
};

struct CatalogSnapshot {
    std::uint64_t revision = 0;
    std::vector<ReadyDictionary> dictionaries;  // ready ones, ascending id
    std::vector<DictionaryGroup> groups;        // ascending id
    friend bool operator==(const CatalogSnapshot&, const CatalogSnapshot&) = default;
};

struct CatalogDictionaryRow {
    std::string dictionary_id;
    std::string dictionary_version;
    std::string title;
    std::string status;
    friend bool operator==(const CatalogDictionaryRow&, const CatalogDictionaryRow&) = default;
};

struct DictionaryVersionKey {
    std::string dictionary_id;
    std::string dictionary_version;
    friend bool operator==(const DictionaryVersionKey&, const DictionaryVersionKey&) = default;
};

// Diagnostics appended to a job, numbered from `first_ordinal`.
struct DiagnosticBatch {
    std::uint64_t first_ordinal = 0;
    std::vector<model::ImportDiagnostic> items;
};

class LibraryCatalog {
  public:
    // The schema version of <folder>/library.sqlite, 0 when the file cannot be looked at; opens
    // it read-only and writes nothing.
    static Result<std::uint32_t> read_schema_version(const std::filesystem::path& folder);
    // Creates the folder and a version-2 catalog, or opens one at version 2. A version-1 catalog
    // is refused with "profile_upgrade_required" until migrate_schema has run.
    static Result<std::shared_ptr<LibraryCatalog>> open_and_migrate(
        const std::filesystem::path& folder);
    // Upgrades a version-1 catalog to version 2; called only after a full profile backup.
    static Result<void> migrate_schema(const std::filesystem::path& folder);

    // ---- dictionaries, versions, groups

    Result<std::optional<std::string>> active_version(std::string_view dictionary_id);
    Result<std::optional<std::string>> previous_version(std::string_view dictionary_id);
    Result<bool> dictionary_exists(std::string_view dictionary_id);
    Result<bool> version_exists(std::string_view dictionary_id,
                                std::string_view dictionary_version);
    // The manifest stored when the version was published, as a plain JSON value.
    Result<std::optional<nlohmann::json>> verified_manifest(std::string_view dictionary_id,
                                                            std::string_view dictionary_version);
    // At most 101 rows (1 for a limit of 0) after `after`, by id.
    Result<std::vector<CatalogDictionaryRow>> dictionaries_page(std::optional<std::string> after,
                                                                std::uint32_t limit);
    Result<std::vector<DictionaryVersionKey>> unused_versions();
    Result<CatalogSnapshot> snapshot();

    // Records the published version and makes it active (the old active one becomes previous),
    // moves the job to "active_fts_pending", and answers the snapshot right after.
    Result<CatalogSnapshot> register_published_version(std::string_view job_id,
                                                       const FinishedPackage& published);
    // Stores the verified manifest of a version row that has none yet.
    Result<void> set_verified_manifest(const model::PackageManifest& manifest);
    Result<void> mark_dictionary_unavailable(std::string_view dictionary_id);
    Result<void> restore_active_version(std::string_view dictionary_id,
                                        std::string_view dictionary_version);
    Result<void> delete_dictionary(std::string_view dictionary_id);
    Result<void> upsert_group(std::string_view group_id, std::string_view title,
                              const std::vector<std::string>& dictionary_ids);
    Result<void> delete_group(std::string_view group_id);
    // Deletes the version row unless it is active or previous at this moment. Answers whether a
    // row went, so that a caller removes the version's files only for a version really gone.
    Result<bool> delete_unused_version(std::string_view dictionary_id,
                                       std::string_view dictionary_version);

    // ---- jobs

    // The stored job is written compact with members sorted by their bytes at every level.
    Result<void> save_job(std::string_view job_id, const nlohmann::json& job);
    // In one transaction: the job, then either its diagnostics cleared (no batch) or the batch
    // appended.
    Result<void> save_job_with_diagnostics(std::string_view job_id, const nlohmann::json& job,
                                           const std::optional<DiagnosticBatch>& batch);
    Result<std::optional<nlohmann::json>> load_job(std::string_view job_id);
    Result<std::vector<nlohmann::json>> load_all_jobs();
    Result<std::vector<nlohmann::json>> jobs_page(std::optional<std::string> after,
                                                  std::uint32_t limit);
    Result<std::optional<std::string>> latest_import_job(std::string_view dictionary_id,
                                                         std::string_view dictionary_version);
    Result<std::uint64_t> next_diagnostic_ordinal(std::string_view job_id);
    // Ordinals from `first`, at most `limit` (0 gives none), in order.
    Result<std::vector<model::ImportDiagnostic>> diagnostics_page(std::string_view job_id,
                                                                  std::uint64_t first,
                                                                  std::uint32_t limit);

    LibraryCatalog(const LibraryCatalog&) = delete;
    LibraryCatalog& operator=(const LibraryCatalog&) = delete;

    // The text form of a stored job.
    static Result<std::string> job_text(const nlohmann::json& job);

  private:
    explicit LibraryCatalog(DatabaseConnection conn) : conn_(std::move(conn)) {}
    Result<CatalogSnapshot> read_snapshot_locked();
    Result<void> save_job_locked(std::string_view job_id, const std::string& text);

    std::mutex lock_;  // the catalog lock: held for each whole operation
    DatabaseConnection conn_;
};

}  // namespace wordmere::storage
