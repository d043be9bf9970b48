#pragma once

// ZIP archives around a DSL dictionary: the resource archive beside it ("….dsl.files.zip"), and
// an archive that holds the dictionary itself, from which one member is read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text_source.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::import_dsl {

class ZipArchive {
  public:
    // An archive the ZIP library cannot open is "importer_source_unreadable"; one it opens but
    // whose stored entries disagree with their local headers, with the library or overlap one
    // another is refused as "invalid_archive".
    static model::Result<std::unique_ptr<ZipArchive>> open(const std::filesystem::path& path);
    ~ZipArchive();

    struct Member {
        std::uint64_t index = 0;
        std::string name;
        std::uint64_t size = 0;
    };
    // Regular members (folder entries left out), in the archive's order.
    const std::vector<Member>& members() const { return members_; }
    // A member's bytes as stored (a resource: a gzip file stays one), read as they are needed.
    model::Result<std::unique_ptr<ByteReader>> open_member(const Member& member);
    // A dictionary member's bytes, inflated again when it is gzip (a ".dsl.dz" in the archive).
    model::Result<std::unique_ptr<ByteReader>> open_text_member(const Member& member);

  private:
    ZipArchive() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<Member> members_;
};

// Names of the DSL dictionaries in an archive ("….dsl", "….dsl.dz"), in the archive's order.
std::vector<std::string> dsl_members(const ZipArchive& archive);

}  // namespace wordmere::import_dsl
