#pragma once

// Open package readers of versions kept between resource reads: opening a package (its manifest,
// its database and schema) costs far more than the lookup of one resource row, and the web view
// fetches an article's resources in bursts. A reader is used by one thread at a time; it is taken
// out while in use and put back after. Only readers of a version that is leased are put back, and
// the clean-up drops a version's readers once it has claimed the version, so none outlives its
// folder.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "wordmere/storage/package_reader.hpp"

namespace wordmere::library::detail {

using model::Result;

class PackageReaderPool {
  public:
    using Key = std::pair<std::string, std::string>;  // dictionary id, version

    // An idle reader of the version, or a newly opened one of `folder`.
    Result<storage::PackageReader> take(const Key& key, const std::filesystem::path& folder);
    // Keeps the reader for the next read unless the pool is full.
    void put_back(Key key, storage::PackageReader reader);
    // Closes every idle reader of the version.
    void drop(const Key& key);

  private:
    static constexpr std::size_t kMaxIdle = 16;
    std::mutex mutex_;
    std::map<Key, std::vector<storage::PackageReader>> idle_;
    std::size_t count_ = 0;
};

}  // namespace wordmere::library::detail
