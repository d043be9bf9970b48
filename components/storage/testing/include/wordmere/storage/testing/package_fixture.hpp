#pragma once

// Small packages for tests: written directly with SQL (so that readers and verifiers can be tried
// on exactly the rows a test needs, damaged ones included), or through the real writer.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wordmere/model/entry.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/database.hpp"
#include "wordmere/storage/package_format.hpp"

namespace wordmere::storage::testing {

// An entry with one primary headword (search form = the text), an article and one zone.
model::ImportedEntry sample_entry(const std::string& source_id, const std::string& headword,
                                  std::optional<std::string> parent_source_id = std::nullopt);

// A package folder written row by row: the schema, entries with their headwords, zones and links,
// resources, the "package" metadata row, then a manifest computed from the closed file.
class DirectPackage {
  public:
    explicit DirectPackage(std::filesystem::path folder, std::string dictionary_id = "dict",
                           std::string dictionary_version = "v1");
    DirectPackage(const DirectPackage&) = delete;
    DirectPackage& operator=(const DirectPackage&) = delete;

    // Stores the entry under `entry_id` (made up from its order when empty) and gives the id.
    std::string add_entry(const model::ImportedEntry& entry, std::string entry_id = "",
                          std::optional<std::string> parent_id = std::nullopt);
    // Stores a resource file named by its digest and its row; gives the resource id.
    std::string add_resource(const std::string& name, const std::string& bytes);
    // Any further SQL (damage, odd rows).
    void sql(const std::string& text);
    // Closes the database and writes manifest.json; gives the manifest written.
    model::PackageManifest close();

    const std::filesystem::path& folder() const { return folder_; }
    model::PackageMetadata& metadata() { return metadata_; }

  private:
    std::filesystem::path folder_;
    model::PackageMetadata metadata_;
    DatabaseConnection conn_;
    std::uint64_t entries_ = 0;
};

// Writes `manifest` as the folder's manifest.json (replacing it), e.g. after changing a value.
void write_manifest(const std::filesystem::path& folder, const model::PackageManifest& manifest);

// A finished package built by the package writer from the entries and (name, bytes) resources.
FinishedPackage write_package(
    const std::filesystem::path& staging, const std::vector<model::ImportedEntry>& entries,
    const std::vector<std::pair<std::string, std::string>>& resources = {},
    std::string dictionary_id = "dict", std::string dictionary_version = "v1");

}  // namespace wordmere::storage::testing
