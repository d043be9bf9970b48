#pragma once

// A test-only MDict writer: builds files of every variant the reader accepts, section by section,
// so that tests can also break any part of them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wordmere/mdx/error.hpp"
#include "wordmere/mdx/format.hpp"

namespace wordmere::mdx::testing {

using ByteVec = std::vector<std::uint8_t>;

struct WriterEntry {
    std::string key;     // UTF-8; written in the file's key encoding
    std::string record;  // .mdx: UTF-8 text written in the record encoding; .mdd: raw bytes
};

struct WriterOptions {
    MdictKind kind = MdictKind::Mdx;
    int version = 2;
    // The Encoding attribute; nothing leaves it out. Keys and records of an .mdx are written in
    // `text_encoding`.
    std::optional<std::string> encoding_attribute = "UTF-8";
    TextEncoding text_encoding = TextEncoding::Utf8;
    std::string generated_by = "";  // empty: "2.0" or "1.2" by version
    std::optional<std::string> required_by;
    std::vector<std::pair<std::string, std::string>> attributes;  // further header attributes
    std::optional<std::string> header_text;                       // replaces the whole element
    int key_index_type = 2;
    int key_block_type = 2;
    int record_block_type = 2;
    std::size_t keys_per_block = 4;
    std::size_t record_block_bytes = 64;  // decompressed size of each record block
    bool compact = false;                 // version 2 key index without terminators
    bool scramble = false;                // Encrypted="2" and a scrambled key index
    bool record_terminator = true;        // .mdx records end with a NUL in their encoding
    int zlib_level = 6;
    // Record starts written into the key blocks in place of the true ones, by entry.
    std::map<std::size_t, std::uint64_t> record_start_override;
};

// The seven sections of a file; `bytes()` lays them end to end.
struct MdictImage {
    ByteVec header;
    ByteVec keyword_header;
    ByteVec key_index;
    ByteVec key_blocks;
    ByteVec record_header;
    ByteVec record_index;
    ByteVec record_blocks;
    ByteVec bytes() const;
};

ByteVec encode_text(TextEncoding encoding, const std::string& utf8);
ByteVec encode_block(int type, const ByteVec& content, int zlib_level = 6);
ByteVec zlib_compress(const ByteVec& content, int level = 6);
void put_be(ByteVec& out, std::uint64_t value, int width);
// The inverse of the reader's unscrambling, on a whole stored block.
void scramble_key_index(ByteVec& block);

MdictImage build_mdict(const std::vector<WriterEntry>& entries, const WriterOptions& options);
// The header section for `xml` (the element text).
ByteVec header_section(const std::string& xml);
// Recomputes the version 2 keyword section header checksum (big-endian, or little-endian when
// `compact`).
void fix_keyword_checksum(MdictImage& image, bool compact);

// A private folder removed with its contents at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const ByteVec& bytes) const;

  private:
    std::string path_;
};

std::span<const std::byte> as_bytes(const ByteVec& v);
ByteVec to_vec(std::span<const std::byte> s);
// Open descriptors of this process.
int open_descriptor_count();

}  // namespace wordmere::mdx::testing
