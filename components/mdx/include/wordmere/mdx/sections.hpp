/*
 * Declares the steps that turn raw file bytes into one MdictLayout, and the plain structs handed
 * from step to step. The header comes first, because the readers for both format versions take it
 * as input. A keyword reader then yields the key block summaries along with record_section_offset,
 * the kind of offset a record reader takes as its starting point. The summaries only describe
 * blocks; their contents are decoded separately, through the layout's key_block_parser for keys.
 * Readers that touch the file share one MdictSource and one MemoryBudget, while the parse
 * functions work on bytes or text already in memory.
 */
#pragma once

// The header, keyword and record sections of an MDict file, and the layout they form.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/mdx/error.hpp"
#include "wordmere/mdx/format.hpp"

namespace wordmere::mdx {

struct HeaderAttribute {
    std::string name;   // as written
    std::string value;  // entities decoded
};

// Attributes held as std::optional keep "absent" distinct from "present but empty";
// parse_text_encoding takes the encoding in that same form. The two engine versions are plain
// strings, so that difference is lost for them. The working_bytes count is just a number and holds
// no memory budget itself; the reservation for the header sits in MdictLayout.
struct MdictHeader {
    std::string text;  // decoded and trimmed
    std::string tag;
    std::vector<HeaderAttribute> attributes;
    std::string generated_by_engine_version;
    std::string required_engine_version;
    std::optional<std::string> encoding;
    std::optional<std::string> format;
    std::optional<std::string> description;
    std::optional<std::string> title;
    std::optional<std::string> creation_date;
    bool key_case_sensitive = false;
    bool strip_key = false;
    std::uint8_t encrypted = 0;
    std::uint32_t xml_length = 0;
    std::uint64_t working_bytes = 0;

    std::uint64_t section_offset() const { return 0; }
    // The cast widens before the addition, so a large xml_length cannot wrap in 32 bits:
    // 4294967295 gives 4294967303, not 7. With an xml_length of 100 the section covers bytes 0 up
    // to, but not including, 108.
    std::uint64_t section_length() const { return static_cast<std::uint64_t>(xml_length) + 8; }
};

// Owns all its strings, so it stays valid after the text given to parse_header_xml is gone.
struct ParsedHeaderXml {
    std::string tag;
    std::vector<HeaderAttribute> attributes;
};

MdictResult<MdictHeader> read_header_section(MdictSource& source, MdictKind kind,
                                             const MdictOpenOptions& options, MemoryBudget& budget);
MdictResult<MdictHeader> parse_header_bytes(std::span<const std::byte> section, MdictKind kind,
                                            std::uint64_t header_attributes, bool verify_checksums,
                                            MemoryBudget& budget);
MdictResult<ParsedHeaderXml> parse_header_xml(std::string_view text,
                                              std::uint64_t header_attributes);
// Returns a new string because decoding can shorten the text: the 7 bytes of "a&amp;b" become the
// 3 bytes of "a&b".
MdictResult<std::string> decode_xml_entities(std::string_view value);
// Takes the text and the parsed attributes by value, so a caller that no longer needs them can
// move them in instead of copying.
MdictResult<MdictHeader> interpret_header_attributes(MdictKind kind, std::uint32_t xml_length,
                                                     std::string text, ParsedHeaderXml parsed,
                                                     std::uint64_t working_bytes);

// Describes one key block without holding its entries. The file_offset and compressed_size locate
// the stored bytes, whereas decompressed_size is what decode_block needs as its exact expected
// size; swapping the two sizes makes decoding fail.
struct KeyBlockSummary {
    std::string first_key;
    std::string last_key;
    std::uint64_t entry_count = 0;
    std::uint64_t first_ordinal = 0;
    std::uint64_t file_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t decompressed_size = 0;
};

// Only the start of a record is kept here. The exclusive end in a RecordDescriptor has to come
// from elsewhere, which is why record_descriptor_for_entry takes the file and the block index
// besides the block.
struct KeyEntry {
    std::string key;
    std::uint64_t record_start = 0;
};

struct SectionRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct KeywordSection {
    std::vector<KeyBlockSummary> key_blocks;
    std::uint64_t entry_count = 0;
    std::uint64_t record_section_offset = 0;
    std::uint64_t metadata_bytes = 0;
    bool compact = false;  // version 2 key index without terminators
    SectionRange section_header;
    SectionRange key_index;
    SectionRange key_blocks_range;
};

// The index parsers receive bytes but no source, so what they cannot learn from those bytes, such
// as where the key blocks begin in the file, is passed in through this struct.
struct KeyIndexForm {
    TextEncoding key_encoding = TextEncoding::Utf8;
    bool compact = false;
    std::uint64_t key_blocks_offset = 0;
};

MdictResult<KeywordSection> read_keyword_section_v1(MdictSource& source, const MdictHeader& header,
                                                    TextEncoding key_encoding,
                                                    std::uint64_t section_offset,
                                                    const MdictOpenOptions& options,
                                                    MemoryBudget& budget);
MdictResult<KeywordSection> read_keyword_section_v2(MdictSource& source, const MdictHeader& header,
                                                    TextEncoding key_encoding,
                                                    std::uint64_t section_offset,
                                                    const MdictOpenOptions& options,
                                                    MemoryBudget& budget);
MdictResult<std::vector<KeyBlockSummary>> parse_key_index_v1(std::span<const std::byte> index,
                                                             std::uint64_t blocks,
                                                             const KeyIndexForm& form,
                                                             const MdictOpenOptions& limits);
MdictResult<std::vector<KeyBlockSummary>> parse_key_index_v2(std::span<const std::byte> index,
                                                             std::uint64_t blocks,
                                                             const KeyIndexForm& form,
                                                             const MdictOpenOptions& limits);
// The stored key index block (type word, checksum, payload); the payload is unscrambled in place.
void unscramble_key_index(std::span<std::byte> block);

using KeyBlockParser = MdictResult<std::vector<KeyEntry>> (*)(std::span<const std::byte> content,
                                                              std::uint64_t expected_entries,
                                                              std::uint64_t total_record_bytes,
                                                              TextEncoding key_encoding);
// Both versions have exactly the KeyBlockParser signature, so either can be stored in the layout
// and called without testing the version again. A change to one parameter list must be made to the
// other and to the alias.
MdictResult<std::vector<KeyEntry>> decode_key_block_v1(std::span<const std::byte> content,
                                                       std::uint64_t expected_entries,
                                                       std::uint64_t total_record_bytes,
                                                       TextEncoding key_encoding);
MdictResult<std::vector<KeyEntry>> decode_key_block_v2(std::span<const std::byte> content,
                                                       std::uint64_t expected_entries,
                                                       std::uint64_t total_record_bytes,
                                                       TextEncoding key_encoding);

// Holds two separate coordinate systems: position in the file, and position in the joined
// decompressed records. If two blocks decompress to 100 and 50 bytes, they cover 0 to 100 and 100
// to 150, so record byte 120 is byte 20 of the second block.
struct RecordBlockSummary {
    std::uint64_t file_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t decompressed_offset = 0;
    std::uint64_t decompressed_size = 0;
};

struct RecordSection {
    std::vector<RecordBlockSummary> record_blocks;
    std::uint64_t entry_count = 0;
    std::uint64_t total_record_bytes = 0;
    std::uint64_t metadata_bytes = 0;
    SectionRange section_header;
    SectionRange record_index;
    SectionRange record_blocks_range;
};

// No text encoding is passed to the record readers, since they deal in block sizes and offsets;
// the layout's record_encoding matters only once a record is read as text.
MdictResult<RecordSection> read_record_section_v1(MdictSource& source, std::uint64_t section_offset,
                                                  const MdictOpenOptions& options,
                                                  MemoryBudget& budget);
MdictResult<RecordSection> read_record_section_v2(MdictSource& source, std::uint64_t section_offset,
                                                  const MdictOpenOptions& options,
                                                  MemoryBudget& budget);

// The seven sections in file order.
struct NamedRange {
    // A view, not a copy: the characters must outlive the layout, as a string literal does.
    std::string_view name;
    SectionRange range;
};

struct MdictLayout {
    MdictHeader header;
    std::uint32_t format_version = 2;  // the GeneratedByEngineVersion major: 1 or 2
    std::vector<KeyBlockSummary> key_blocks;
    std::vector<RecordBlockSummary> record_blocks;
    // Null until a version-specific reader sets it, and calling it while null is undefined
    // behaviour, so a default-constructed layout cannot be used to decode keys.
    KeyBlockParser key_block_parser = nullptr;
    // Seven is the header's own range plus the three SectionRange members of KeywordSection and
    // the three of RecordSection.
    std::array<NamedRange, 7> sections{};
    std::uint64_t entry_count = 0;
    std::uint64_t total_record_bytes = 0;
    bool compact_key_index = false;
    TextEncoding key_encoding = TextEncoding::Utf8;
    std::optional<TextEncoding> record_encoding;  // none: binary records (.mdd)
    // These reservations live as long as the layout, alongside the header and summaries they
    // account for.
    MemoryReservation header_reservation;
    MemoryReservation keyword_reservation;
    MemoryReservation record_reservation;
};

MdictResult<MdictLayout> read_sections_v1(MdictHeader header, MdictSource& source, MdictKind kind,
                                          const MdictOpenOptions& options, MemoryBudget& budget);
MdictResult<MdictLayout> read_sections_v2(MdictHeader header, MdictSource& source, MdictKind kind,
                                          const MdictOpenOptions& options, MemoryBudget& budget);
// Takes a const layout and returns only a status, so it repairs nothing; call it after the
// sections array is filled, as default entries are all zero.
MdictStatus check_section_ranges(const MdictLayout& layout);

}  // namespace wordmere::mdx
