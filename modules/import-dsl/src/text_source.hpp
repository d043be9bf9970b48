#pragma once

// Source text as the DSL reader takes it: the bytes of a file (inflated when it is gzip or
// dictzip), its encoding found from a byte-order mark, the user's choice, or the header's code
// page, and the text handed out as UTF-8 lines without their line ends.
//
// Nothing is held whole: inflation is bounded as ZIP staging bounds an archive (a size, and a
// ratio to the compressed bytes read), and a line is held only up to its limit. Past any of
// them the reading fails with "importer_source_limit".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"

namespace wordmere::import_dsl {

// What gzip content may inflate to: 32 GiB, and 2,000 times the compressed bytes read so far.
inline constexpr std::uint64_t kMaxInflatedBytes = 34359738368;
inline constexpr std::uint64_t kMaxInflateRatio = 2000;

struct InflateLimits {
    std::uint64_t max_bytes = kMaxInflatedBytes;
    std::uint64_t max_ratio = kMaxInflateRatio;
};
// The longest line, decoded to UTF-8, without its line end: 4 MiB.
inline constexpr std::size_t kMaxLineBytes = 4194304;

// The bytes of one source file, read front to back.
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    // Up to `size` bytes; 0 at the end.
    virtual model::Result<std::size_t> read(char* out, std::size_t size) = 0;
    // Bytes of the file itself consumed so far, and its size: the progress of a read.
    virtual std::uint64_t consumed() const = 0;
    virtual std::uint64_t file_size() const = 0;
};

// Opens a regular file; gzip and dictzip content (found by its magic bytes) is inflated.
model::Result<std::unique_ptr<ByteReader>> open_source_bytes(const std::filesystem::path& path);
// The same over bytes in memory (tests).
std::unique_ptr<ByteReader> memory_bytes(std::string bytes);
// Inflates gzip content read from `compressed` (other limits: tests).
std::unique_ptr<ByteReader> inflating_bytes(std::unique_ptr<ByteReader> compressed,
                                            InflateLimits limits = {});

// The ICU converter name for a DSL #SOURCE_CODE_PAGE value ("Cyrillic", "Latin", ...); nothing
// for a name it does not know.
std::optional<std::string> code_page_encoding(std::string_view name);

class LineReader {
  public:
    // Decides the encoding from the first bytes: a byte-order mark wins; then `manual` (an ICU
    // converter name or alias; unknown: "importer_encoding_unsupported"); then UTF-16 without a
    // mark, UTF-8, and last the header's code page or language (windows-1252 when it names
    // neither).
    static model::Result<std::unique_ptr<LineReader>> open(std::unique_ptr<ByteReader> bytes,
                                                           std::optional<std::string> manual);
    ~LineReader();

    // The next line as UTF-8 (bytes the encoding cannot map become U+FFFD); false at the end.
    model::Result<bool> next(std::string& line);
    // The 1-based number of the line last handed out.
    std::uint64_t line_number() const { return line_number_; }
    // Lines whose bytes were not valid in the encoding.
    std::uint64_t repaired_lines() const { return repaired_lines_; }
    const std::string& encoding() const { return encoding_; }
    std::uint64_t consumed() const { return bytes_->consumed(); }
    std::uint64_t file_size() const { return bytes_->file_size(); }

  private:
    LineReader() = default;
    model::Result<bool> fill();

    std::unique_ptr<ByteReader> bytes_;
    std::string encoding_;
    bool utf8_ = true;
    struct Converter;
    std::unique_ptr<Converter> converter_;
    std::string raw_;   // undecoded bytes
    std::string text_;  // decoded UTF-8 not yet handed out
    std::size_t text_pos_ = 0;
    std::size_t scanned_ = 0;  // text_ before this holds no line feed after text_pos_
    bool end_ = false;
    std::uint64_t line_number_ = 0;
    std::uint64_t repaired_lines_ = 0;
};

// The whole text of a small file (an annotation), decoded like a source; more than `limit` bytes
// of text fail with "importer_source_limit".
model::Result<std::string> read_whole_text(std::unique_ptr<ByteReader> bytes,
                                           std::optional<std::string> manual, std::size_t limit);

}  // namespace wordmere::import_dsl
