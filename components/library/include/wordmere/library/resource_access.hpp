#pragma once

// The handle for articles, links and resource reads: every resource address it hands out starts
// with its base, which is "wordmere-resource://localhost/" until the resource server re-bases it
// to its own loopback origin. Any number of these calls may run at once, from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/library/import_backend.hpp"  // kMdxImporterId: MDX packages read richer
#include "wordmere/library/leases.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::library {

namespace detail {
struct LibraryState;
}

inline constexpr std::string_view kInternalResourceBase = "wordmere-resource://localhost/";

// An open package of one version and the lease that keeps the version in place while it is read.
// Dropping it closes the reader, then releases the lease.
struct LeasedPackage {
    VersionLease lease;
    storage::PackageReader reader;
};

// A requested range: from `start` to `end` inclusive (to the last byte without one).
struct ByteRange {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
};

// The open resource file of a read, positioned at its first byte and yielding at most the read's
// length; it keeps the resource's version leased until it is dropped.
class ResourceBody {
  public:
    ResourceBody(storage::ResourceFile file, std::uint64_t offset, std::uint64_t length,
                 VersionLease lease)
        : file_(std::move(file)), offset_(offset), remaining_(length), lease_(std::move(lease)) {}
    ResourceBody(ResourceBody&&) noexcept = default;
    ResourceBody& operator=(ResourceBody&&) noexcept = default;

    // Up to `out.size()` bytes, 0 once the length is used up.
    Result<std::size_t> read(std::span<std::byte> out);
    std::uint64_t remaining() const { return remaining_; }

  private:
    storage::ResourceFile file_;  // declared before the lease, so closed before it goes
    std::uint64_t offset_ = 0;
    std::uint64_t remaining_ = 0;
    VersionLease lease_;
};

struct ResourceRead {
    std::uint16_t http_status = 200;
    // First and last byte (inclusive) of a partial answer; none for the whole resource.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    std::string mime;
    std::uint64_t length = 0;
    std::uint64_t total_bytes = 0;
    ResourceBody body;
};

struct ResourceAccess {
    std::string resource_base;
    std::shared_ptr<detail::LibraryState> state;

    // ---- articles and links (articles.cpp, links.cpp)

    Result<LeasedPackage> open_leased_package(std::string_view dictionary_id,
                                              std::string_view dictionary_version) const;
    // The package, leased, while the version is still the active one of a ready dictionary.
    Result<LeasedPackage> check_dictionary_version(std::string_view dictionary_id,
                                                   std::string_view dictionary_version) const;
    // The entry as the reading panel shows it, under a new article lease.
    Result<records::ArticleView> open_article(records::EntryRef entry) const;
    Result<records::LinkResolution> resolve_link(records::EntryRef origin,
                                                 std::string link_id) const;

    // ---- resources (resources.cpp)

    // Ends the article lease; an id that is not open is no error.
    void release_article(std::string lease_id) const;
    Result<ResourceRead> read_resource(std::string lease_id, std::string resource_id,
                                       std::optional<ByteRange> range) const;
};

// The handle with its base set to `origin`: exactly the internal base, or "http://127.0.0.1:"
// with an explicit port and the path "/", nothing more.
Result<ResourceAccess> check_resource_origin(ResourceAccess access, std::string_view origin);

}  // namespace wordmere::library
