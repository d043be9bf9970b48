#pragma once

// Writing one MDict file, version 2.0: the UTF-16LE header with its checksum, the key section
// (zlib key blocks and a zlib key index, keyword header checksum) and the record section (zlib
// record blocks, each with the Adler-32 of its content). An .mdx holds UTF-8 keys and records;
// an .mdd holds UTF-16LE keys and raw resource bytes.
//
// Keys may be added in any order and are sorted as the reader compares them (its normalised key,
// then the key's bytes, then the order of adding). Records are not held: the writer asks a
// record source for their bytes, in key order, while it fills the record blocks, so a dictionary
// of any size is written with the keys alone in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/mdx/error.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::export_mdict {

using mdx::MdictKind;

// Decompressed bytes a record block is filled to; a larger record gets blocks of its own, each
// at most kMaxRecordBlockBytes, so that no reader has to inflate more than that at once.
inline constexpr std::uint64_t kRecordBlockBytes = 65536;
inline constexpr std::uint64_t kMaxRecordBlockBytes = 33554432;
inline constexpr std::uint64_t kKeyBlockBytes = 32768;
// A key is at most this many units (UTF-8 bytes in an .mdx, UTF-16 units in an .mdd): the key
// index stores its length in two bytes.
inline constexpr std::uint64_t kMaxKeyUnits = 65535;

struct MdictHeaderText {
    std::string title;
    std::string description;
    std::string creation_date;  // "YYYY-MM-DD"; empty leaves it out
};

// The record source's own reference to a record, beside the key and the record's size.
struct MdictKey {
    std::string key;  // UTF-8
    std::uint64_t bytes = 0;
    std::uint64_t source = 0;
};

// Where records come from: `read` appends `length` bytes of the record, from `offset` on.
class RecordSource {
  public:
    virtual ~RecordSource() = default;
    virtual model::Result<void> read(const MdictKey& key, std::uint64_t offset,
                                     std::uint64_t length, std::string& out) = 0;
};

// Called between blocks; a failure (the host cancelled, the pipe broke) stops the writing.
using WriteTick = std::function<model::Result<void>()>;

class MdictWriter {
  public:
    explicit MdictWriter(MdictKind kind) : kind_(kind) {}

    // "exporter_key_too_long" for a key of more than kMaxKeyUnits units.
    model::Result<void> add(std::string key, std::uint64_t bytes, std::uint64_t source);
    std::size_t size() const { return keys_.size(); }

    // Writes the file at `path`, which must not exist yet. "exporter_output_failed" when the file
    // cannot be written; the source's and the tick's failures as they come.
    model::Result<void> write(const std::filesystem::path& path, const MdictHeaderText& header,
                              RecordSource& records, const WriteTick& tick);

  private:
    MdictKind kind_;
    std::vector<MdictKey> keys_;
};

}  // namespace wordmere::export_mdict
