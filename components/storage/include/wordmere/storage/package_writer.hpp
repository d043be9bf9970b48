#pragma once

// Turns the record stream of one import into a finished, verified package folder: the import
// sink that a first import or a re-import (which carries the previous package's entry ids over)
// writes into.

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/import_sink.hpp"
#include "wordmere/storage/database.hpp"
#include "wordmere/storage/package_format.hpp"

namespace wordmere::storage {

class PackageReader;
namespace detail {
class EntryStaging;
class SourceIndex;
class StagingQueue;
class StagedTables;
class EarlyTableCheck;
class ResourceFiles;
}  // namespace detail

class PackageWriter final : public model::ImportSink {
  public:
    // `staging` must not exist yet. `previous` is the open reader of the dictionary's current
    // package when the import replaces one; entry ids are carried over from it.
    static Result<PackageWriter> create(std::filesystem::path staging,
                                        model::PackageMetadata metadata,
                                        PackageReader* previous = nullptr);

    PackageWriter(PackageWriter&&) noexcept;
    PackageWriter& operator=(PackageWriter&&) = delete;
    ~PackageWriter() override;

    void set_cancel_token(CancelToken token);

    // The import's records, one call each, as ImportSink delivers them; everything else it
    // delivers is accepted and dropped.
    Result<void> entry(model::ImportedEntry entry) override;
    Result<void> metadata(model::DictionaryMetadata metadata) override;
    Result<void> resource(std::string key, std::filesystem::path path) override;
    // The same from a descriptor the caller holds open for reading (a file it has checked); the
    // writer requires a regular file and copies the whole of it, from its start, leaving the
    // descriptor's position and ownership alone.
    Result<void> resource_fd(std::string key, int fd) override;
    // Writes the package tables, the remap and manifest.json, then verifies the folder.
    Result<FinishedPackage> finish() &&;

    std::uint64_t entry_count() const { return entries_; }

  private:
    PackageWriter(std::filesystem::path staging, model::PackageMetadata metadata,
                  DatabaseConnection conn);
    Result<void> assign_entry_ids();
    // `early` receives the structural checks of the tables started while the rest is written.
    Result<void> write_tables(std::vector<std::unique_ptr<detail::EarlyTableCheck>>& early);
    Result<std::string> schema_of(std::initializer_list<std::string_view> tables);
    Result<void> copy_tables(const std::filesystem::path& file, std::string_view copy);
    Result<FinishedPackage> write_package();
    Result<void> copy_resource(std::string_view key, std::string canonical, int fd);
    DbResult<Statement*> resource_statement(Statement& slot, std::string_view sql);

    std::filesystem::path staging_;
    model::PackageMetadata metadata_;
    DatabaseConnection conn_;
    CancelToken cancel_;
    std::uint64_t entries_ = 0;
    bool remap_ = false;  // a previous package was given
    std::unique_ptr<detail::EntryStaging> staged_;
    std::unique_ptr<detail::SourceIndex> index_;    // the source ids, while entries are added
    std::unique_ptr<detail::StagingQueue> queue_;   // goes before staged_, which it writes
    std::unique_ptr<detail::StagedTables> tables_;  // the staged entries seen from SQL, in finish
    std::vector<std::array<char, 36>> ids_;  // final entry ids by source order, during finish
    std::unique_ptr<detail::ResourceFiles> files_;  // the resource files being written
    std::vector<char> chunk_;                       // what copies a resource reads into
    // The resource statements, prepared once; finalized before finish writes the tables.
    Statement resource_by_key_;
    Statement resource_by_id_;
    Statement resource_insert_;
};

}  // namespace wordmere::storage
