#pragma once

// A built page read from a folder at start, for the end-to-end host: a test builds the page with
// settings of its own (a catalog on its loopback server) and the host serves that page instead
// of the embedded one, packed as the build packs the embedded page. Test only.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "wordmere/shell/page_files.hpp"

namespace wordmere::e2e {

// Owns the packed bytes and the table over them.
class PageFolder {
  public:
    // Every regular file under `folder`, Brotli-packed, with the hash sources of its scripts;
    // the failure's text when a file cannot be read or packed, or the folder holds none.
    static std::expected<std::unique_ptr<PageFolder>, std::string> load(
        const std::filesystem::path& folder);

    const shell::PageFiles& files() const { return table_; }

    struct Data;
    ~PageFolder();

  private:
    explicit PageFolder(std::unique_ptr<Data> data);
    std::unique_ptr<Data> data_;
    shell::PageFiles table_;
};

}  // namespace wordmere::e2e
