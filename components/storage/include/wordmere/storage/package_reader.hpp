#pragma once

// The read-only view of one package folder: its parsed manifest and a query-only connection to
// content.sqlite. Opened for one use, on the thread that uses it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/entry.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage {

struct PackageEntry {
    std::string entry_id;
    std::optional<std::string> parent_id;
    std::int64_t source_order = 0;
    model::ImportedEntry entry;
};

struct PackageResource {
    std::string resource_id;
    std::string key;
    std::string mime;
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const PackageResource&, const PackageResource&) = default;
};

struct HeadwordMatch {
    std::string entry_id;
    std::string display_headword;
    friend bool operator==(const HeadwordMatch&, const HeadwordMatch&) = default;
};

class PackageReader {
  public:
    static Result<PackageReader> open(const std::filesystem::path& folder);

    const std::filesystem::path& root() const { return root_; }
    const model::PackageManifest& manifest() const { return manifest_; }
    DatabaseConnection& connection() { return conn_; }

    Result<PackageEntry> load_entry(std::string_view entry_id);
    // Keyset paging by source order; at most 256 a page (1 for a limit of 0).
    Result<std::vector<PackageEntry>> entries_page(std::optional<std::int64_t> after,
                                                   std::uint32_t limit);
    // Exact match on the stored search form; at most 51 (1 for 0), by entry id, each entry once.
    Result<std::vector<HeadwordMatch>> find_entries_by_headword(std::string_view search_form,
                                                                std::uint32_t limit);
    // The same, also requiring the headword text byte for byte.
    Result<std::vector<HeadwordMatch>> find_entries_by_headword_in(std::string_view search_form,
                                                                   std::string_view text,
                                                                   std::uint32_t limit);
    // Looked up by folded key; absent is no failure.
    Result<std::optional<PackageResource>> find_resource_by_key(std::string_view key);
    Result<PackageResource> resource_by_id(std::string_view resource_id);
    Result<std::vector<PackageResource>> all_resources();

  private:
    PackageReader(std::filesystem::path root, model::PackageManifest manifest,
                  DatabaseConnection conn)
        : root_(std::move(root)), manifest_(std::move(manifest)), conn_(std::move(conn)) {}
    Result<std::vector<HeadwordMatch>> find_by_headword(std::string_view form,
                                                        std::optional<std::string_view> text,
                                                        std::uint32_t limit);

    std::filesystem::path root_;
    model::PackageManifest manifest_;
    DatabaseConnection conn_;
};

// The file of a resource id inside the package's resources folder, refusing anything that could
// lead outside the package. Read it through open_package_resource rather than by this path.
Result<std::filesystem::path> resolve_package_resource_file(PackageReader& reader,
                                                            std::string_view resource_id);

// An open resource file: resolved as above, then opened without following a link and checked
// again on the descriptor (a regular file of the size its row records), so that nothing swapped
// in after the checks is read.
class ResourceFile {
  public:
    ResourceFile(ResourceFile&& other) noexcept;
    ResourceFile& operator=(ResourceFile&& other) noexcept;
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;
    ~ResourceFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    const PackageResource& resource() const { return resource_; }
    // Up to `size` bytes; 0 at the end.
    Result<std::size_t> read(void* buffer, std::size_t size);

  private:
    friend Result<ResourceFile> open_package_resource(PackageReader&, std::string_view);
    ResourceFile(int fd, std::uint64_t size, PackageResource resource)
        : fd_(fd), size_(size), resource_(std::move(resource)) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    PackageResource resource_;
};

Result<ResourceFile> open_package_resource(PackageReader& reader, std::string_view resource_id);

}  // namespace wordmere::storage
