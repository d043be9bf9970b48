/*
 * Turns a dictionary file, packed or plain and in one of many encodings, into lines of UTF-8. Byte
 * readers are stacked: a file or a block of memory at the bottom, then a reader that puts back the
 * first two bytes after a look at them, then an inflater if those bytes mark gzip.
 * LineReader::open settles the encoding from a sample; next() then cuts lines out of text_ and
 * calls fill() when it needs more, which moves bytes from raw_ into text_ as UTF-8. Through the
 * whole stack a read of 0 bytes means the end, and failures travel up as error results.
 */
#include "text_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/codes/importers.hpp"

namespace wordmere::import_dsl {

namespace {

constexpr std::size_t kChunk = 65536;

model::AppError unreadable() {
    return model::AppError::make(model::code::importer_source_unreadable,
                                 "Не удалось прочитать файл словаря");
}

model::AppError corrupt() {
    return model::AppError::make(model::code::importer_source_corrupt,
                                 "Сжатый файл словаря повреждён");
}

model::AppError inflated_too_large() {
    return model::AppError::make(model::code::importer_source_limit,
                                 "Сжатый файл словаря распаковывается в слишком большой объём");
}

// The bottom reader for a file, whose descriptor it owns. The size is the one taken when the file
// was opened, so consumed() can pass it if the file grows meanwhile.
class FileBytes : public ByteReader {
  public:
    FileBytes(base::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    model::Result<std::size_t> read(char* out, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), out, size);
            // A signal that interrupts the call is no read error, so the read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(unreadable());
            consumed_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
    }
    std::uint64_t consumed() const override { return consumed_; }
    std::uint64_t file_size() const override { return size_; }

  private:
    base::UniqueFd fd_;
    std::uint64_t size_;
    std::uint64_t consumed_ = 0;
};

class MemoryBytes : public ByteReader {
  public:
    explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    model::Result<std::size_t> read(char* out, std::size_t size) override {
        // At the end the difference is 0, so further reads return 0 like a file's.
        const std::size_t n = std::min(size, bytes_.size() - pos_);
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    std::uint64_t consumed() const override { return pos_; }
    std::uint64_t file_size() const override { return bytes_.size(); }

  private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// gzip members one after another (dictzip is one member with an index in its extra field).
class InflatingBytes : public ByteReader {
  public:
    InflatingBytes(std::unique_ptr<ByteReader> inner, InflateLimits limits)
        : inner_(std::move(inner)), limits_(limits) {
        // Zeroed fields make zlib use its own allocator and leave no pending input, so the first
        // read() fetches some. They also let the destructor call inflateEnd even where the
        // initialisation failed.
        std::memset(&stream_, 0, sizeof stream_);
        // 15 is the largest window, and adding 32 makes zlib recognise a gzip or zlib header by
        // itself.
        ok_ = inflateInit2(&stream_, 15 + 32) == Z_OK;
    }
    ~InflatingBytes() override { inflateEnd(&stream_); }
    model::Result<std::size_t> read(char* out, std::size_t size) override {
        if (!ok_) return std::unexpected(corrupt());
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        // Goes on until inflate has produced at least one byte. One pass may yield nothing, as
        // when it only reads a header or an empty member, and returning 0 then would look like the
        // end of the text to the caller.
        while (stream_.avail_out == size && !done_) {
            if (stream_.avail_in == 0) {
                auto n = inner_->read(input_.data(), input_.size());
                if (!n) return std::unexpected(n.error());
                if (*n == 0) {
                    // Input that stops inside a member is a cut-off file; between members it is
                    // the regular end. An input with no bytes at all thus reads as empty text.
                    if (in_member_) return std::unexpected(corrupt());
                    done_ = true;
                    break;
                }
                stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
                stream_.avail_in = static_cast<uInt>(*n);
            }
            if (!in_member_) {
                // Another member follows, or padding of zero bytes ends the file.
                if (*stream_.next_in == 0) {
                    // A gzip member begins with 0x1F, so a zero byte cannot start one. The rest of
                    // this buffer is dropped and the next one is read.
                    stream_.avail_in = 0;
                    continue;
                }
                in_member_ = true;
            }
            const uInt in_before = stream_.avail_in;
            const uInt out_before = stream_.avail_out;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            // zlib lowers avail_in and avail_out by what it used, so the differences are the bytes
            // taken and given in this call. Both sums run over all members, so splitting the data
            // into many members does not start the limits afresh.
            compressed_ += in_before - stream_.avail_in;
            inflated_ += out_before - stream_.avail_out;
            // Checked after each inflate call, so the excess stays below one output buffer. With a
            // ratio of 100, for example, 50 compressed bytes may give up to 5000 bytes and the
            // 5001st fails. The max() keeps the product above zero while nothing has been taken
            // yet.
            if (inflated_ > limits_.max_bytes ||
                inflated_ > limits_.max_ratio * std::max<std::uint64_t>(compressed_, 1)) {
                return std::unexpected(inflated_too_large());
            }
            if (rc == Z_STREAM_END) {
                in_member_ = false;
                // The reset keeps next_in and avail_in, so a member that follows in the same
                // buffer is read from where this one stopped. Z_BUF_ERROR, let through below, only
                // says that no progress was possible without more input.
                inflateReset(&stream_);
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return std::unexpected(corrupt());
            }
        }
        return size - stream_.avail_out;
    }
    // Progress is measured in packed bytes, because the unpacked size is not known beforehand; it
    // therefore compares directly with file_size().
    std::uint64_t consumed() const override { return inner_->consumed(); }
    std::uint64_t file_size() const override { return inner_->file_size(); }

  private:
    std::unique_ptr<ByteReader> inner_;
    InflateLimits limits_;
    // zlib's internal state points back to this structure, so the object must stay where it was
    // built; it is handed around by unique_ptr.
    z_stream stream_;
    std::array<char, kChunk> input_{};
    bool ok_ = false;
    bool in_member_ = false;
    bool done_ = false;
    std::uint64_t compressed_ = 0;  // bytes given to inflate, over every member
    std::uint64_t inflated_ = 0;
};

// A reader that first hands out bytes it has already looked at.
class PeekedBytes : public ByteReader {
  public:
    PeekedBytes(std::string head, std::unique_ptr<ByteReader> rest)
        : head_(std::move(head)), rest_(std::move(rest)) {}
    model::Result<std::size_t> read(char* out, std::size_t size) override {
        // While the head lasts, only bytes from it are returned, even if more would fit. Callers
        // have to accept short reads.
        if (pos_ < head_.size()) {
            const std::size_t n = std::min(size, head_.size() - pos_);
            std::memcpy(out, head_.data() + pos_, n);
            pos_ += n;
            return n;
        }
        return rest_->read(out, size);
    }
    // Counts the peeked bytes from the start, since the inner reader has already given them out.
    std::uint64_t consumed() const override { return rest_->consumed(); }
    std::uint64_t file_size() const override { return rest_->file_size(); }

  private:
    std::string head_;
    std::size_t pos_ = 0;
    std::unique_ptr<ByteReader> rest_;
};

// Repeats the read until `want` bytes are there or the input ends, as one read may bring fewer. A
// result shorter than `want` therefore proves that the end was reached; LineReader::open relies on
// this.
model::Result<std::string> read_some(ByteReader& bytes, std::size_t want) {
    std::string out(want, '\0');
    std::size_t have = 0;
    while (have < want) {
        auto n = bytes.read(out.data() + have, want - have);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        have += *n;
    }
    out.resize(have);
    return out;
}

// Takes the first two bytes to look for the gzip mark 1F 8B and puts them back in front of the
// rest. On a read error `head` holds it and the reader comes back with its bytes missing, so a
// caller whose reader can fail must check `head` first. Inputs of zero or one byte count as plain.
std::unique_ptr<ByteReader> maybe_inflate(std::unique_ptr<ByteReader> bytes,
                                          model::Result<std::string>& head) {
    head = read_some(*bytes, 2);
    if (!head) return bytes;
    const bool gzip = head->size() == 2 && static_cast<unsigned char>((*head)[0]) == 0x1F &&
                      static_cast<unsigned char>((*head)[1]) == 0x8B;
    auto peeked = std::make_unique<PeekedBytes>(*head, std::move(bytes));
    if (!gzip) return peeked;
    return std::make_unique<InflatingBytes>(std::move(peeked), InflateLimits{});
}

// The value of a header line "#NAME value" in the first bytes, read as ASCII.
std::optional<std::string> ascii_header(std::string_view sample, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = sample.find(name, pos)) != std::string_view::npos) {
        // The name counts only at the start of the sample or of a line; 0xBF is the last byte of a
        // UTF-8 byte order mark. For `#INDEX_LANGUAGE "Greek"` the result is Greek, without the
        // quotes.
        if (pos == 0 || sample[pos - 1] == '\n' || sample[pos - 1] == '\r' ||
            static_cast<unsigned char>(sample[pos - 1]) == 0xBF) {
            // Only this line is looked at. Where it holds no quoted value, no later match on it
            // can (its text is a part of this one), so the search goes on after it.
            const std::size_t line_end = sample.find('\n', pos);
            const std::string_view line = sample.substr(pos, line_end - pos);
            const std::size_t open = line.find('"');
            if (open != std::string_view::npos) {
                const std::size_t close = line.find('"', open + 1);
                if (close != std::string_view::npos) {
                    return std::string(line.substr(open + 1, close - open - 1));
                }
            }
            if (line_end == std::string_view::npos) break;
            pos = line_end;
            continue;
        }
        pos += name.size();
    }
    return std::nullopt;
}

// Maps a language name, spelled exactly as here, to the Windows code page used for it. Other
// languages give nothing, so the caller can try its next hint.
std::optional<std::string> language_encoding(std::string_view language) {
    for (std::string_view cyrillic : {"Russian", "Ukrainian", "Belarusian", "Bulgarian", "Serbian",
                                      "Macedonian", "Kazakh", "Tatar"}) {
        if (language == cyrillic) return "windows-1251";
    }
    for (std::string_view central :
         {"Polish", "Czech", "Slovak", "Hungarian", "Slovenian", "Croatian", "Romanian"}) {
        if (language == central) return "windows-1250";
    }
    if (language == "Greek") return "windows-1253";
    if (language == "Turkish") return "windows-1254";
    return std::nullopt;
}

// ASCII characters in UTF-16 have a zero high byte: at odd offsets in little-endian order, at even
// ones in big-endian. One side needs zeros in at least 30% of the pairs and the other in fewer
// than 10%. Of 100 pairs with 40 ASCII and 60 Cyrillic letters, little-endian text has about 40
// odd zeros and no even ones, so it is recognised. `little_endian` is set only when the result is
// true.
bool looks_utf16(std::string_view sample, bool& little_endian) {
    std::size_t even = 0, odd = 0;
    const std::size_t n = sample.size() & ~std::size_t{1};
    if (n < 4) return false;
    for (std::size_t i = 0; i < n; i += 2) {
        if (sample[i] == 0) ++even;
        if (sample[i + 1] == 0) ++odd;
    }
    const std::size_t pairs = n / 2;
    if (odd * 10 >= pairs * 3 && even * 10 < pairs) {
        little_endian = true;
        return true;
    }
    if (even * 10 >= pairs * 3 && odd * 10 < pairs) {
        little_endian = false;
        return true;
    }
    return false;
}

// UTF-8, perhaps with a few stray bytes among many well-formed sequences (those become U+FFFD);
// a sequence cut off at the sample's end does not count.
bool looks_utf8(std::string_view sample, bool complete) {
    std::size_t pos = 0, multibyte = 0, invalid = 0;
    while (pos < sample.size()) {
        const std::size_t len = base::utf8_sequence_at(sample, pos);
        if (len == 0) {
            // A UTF-8 sequence has at most 4 bytes, so a broken one among the last 3 bytes may
            // just go on past the sample. With a complete sample nothing follows, and it counts as
            // invalid.
            if (!complete && sample.size() - pos < 4) break;
            ++invalid;
            ++pos;
            continue;
        }
        if (len > 1) ++multibyte;
        pos += len;
    }
    // Up to one stray byte per four multibyte sequences is accepted: 2 strays need at least 8
    // sequences. Plain ASCII and an empty sample have no strays and count as UTF-8.
    return invalid == 0 || invalid * 4 <= multibyte;
}

}  // namespace

model::Result<std::unique_ptr<ByteReader>> open_source_bytes(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe; the S_ISREG
    // test then refuses it. The test uses the open descriptor, so it judges the very file that
    // will be read.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(unreadable());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(unreadable());
    std::unique_ptr<ByteReader> file =
        std::make_unique<FileBytes>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
    model::Result<std::string> head;
    auto out = maybe_inflate(std::move(file), head);
    if (!head) return std::unexpected(head.error());
    return out;
}

// `head` is not checked because reading from memory has no failure path.
std::unique_ptr<ByteReader> memory_bytes(std::string bytes) {
    model::Result<std::string> head;
    return maybe_inflate(std::make_unique<MemoryBytes>(std::move(bytes)), head);
}

// Inflates without looking for the gzip mark and with the caller's limits, where the two functions
// above use the default ones.
std::unique_ptr<ByteReader> inflating_bytes(std::unique_ptr<ByteReader> compressed,
                                            InflateLimits limits) {
    return std::make_unique<InflatingBytes>(std::move(compressed), limits);
}

std::optional<std::string> code_page_encoding(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kPages[] = {
        {"Latin", "windows-1252"},
        {"Cyrillic", "windows-1251"},
        {"EasternEuropean", "windows-1250"},
        {"Greek", "windows-1253"},
        {"Turkish", "windows-1254"},
        {"Hebrew", "windows-1255"},
        {"Arabic", "windows-1256"},
        {"Baltic", "windows-1257"},
        {"Vietnamese", "windows-1258"},
        {"Thai", "windows-874"},
        {"Korean", "windows-949"},
        {"Japanese", "windows-31j"},
        {"SimplifiedChinese", "windows-936"},
        {"TraditionalChinese", "windows-950"},
    };
    for (const auto& [page, encoding] : kPages) {
        if (name == page) return std::string(encoding);
    }
    return std::nullopt;
}

// Holds both ICU converters and the UTF-16 buffer between them. The pivot pointers keep units left
// over from one call for the next and point into this same object, so it must not be copied or
// moved.
struct LineReader::Converter {
    UConverter* source = nullptr;
    UConverter* utf8 = nullptr;
    std::array<UChar, 4096> pivot{};
    UChar* pivot_source = pivot.data();
    UChar* pivot_target = pivot.data();
    ~Converter() {
        if (source) ucnv_close(source);
        if (utf8) ucnv_close(utf8);
    }
};

// Defined here because Converter is a complete type only in this file, and destroying converter_
// needs that.
LineReader::~LineReader() = default;

model::Result<std::unique_ptr<LineReader>> LineReader::open(std::unique_ptr<ByteReader> bytes,
                                                            std::optional<std::string> manual) {
    std::unique_ptr<LineReader> out(new LineReader());
    auto sample = read_some(*bytes, kChunk);
    if (!sample) return std::unexpected(sample.error());
    // read_some stops early only at the end of the input, so a short sample is the whole text.
    const bool complete = sample->size() < kChunk;
    std::string_view head = *sample;
    std::size_t skip = 0;
    bool little = true;
    // The order is a ranking. A byte order mark beats even the encoding chosen by hand, and that
    // beats every guess. The headers are consulted only for samples that look like neither UTF-16
    // nor UTF-8: first the named code page, then the index language, then the contents language,
    // and last windows-1252.
    if (head.starts_with("\xEF\xBB\xBF")) {
        out->encoding_ = "UTF-8";
        skip = 3;
    } else if (head.starts_with("\xFF\xFE")) {
        out->encoding_ = "UTF-16LE";
        skip = 2;
    } else if (head.starts_with("\xFE\xFF")) {
        out->encoding_ = "UTF-16BE";
        skip = 2;
    } else if (manual) {
        out->encoding_ = *manual;
    } else if (looks_utf16(head, little)) {
        out->encoding_ = little ? "UTF-16LE" : "UTF-16BE";
    } else if (looks_utf8(head, complete)) {
        out->encoding_ = "UTF-8";
    } else if (auto page = ascii_header(head, "#SOURCE_CODE_PAGE");
               page && code_page_encoding(*page)) {
        out->encoding_ = *code_page_encoding(*page);
    } else if (auto index = ascii_header(head, "#INDEX_LANGUAGE");
               index && language_encoding(*index)) {
        out->encoding_ = *language_encoding(*index);
    } else if (auto contents = ascii_header(head, "#CONTENTS_LANGUAGE");
               contents && language_encoding(*contents)) {
        out->encoding_ = *language_encoding(*contents);
    } else {
        out->encoding_ = "windows-1252";
    }
    // ICU ignores case and punctuation here, so "utf8" chosen by hand matches too. UTF-8 gets no
    // converter: next() checks and repairs its lines instead, which lets it count them.
    out->utf8_ = ucnv_compareNames(out->encoding_.c_str(), "UTF-8") == 0;
    if (!out->utf8_) {
        auto converter = std::make_unique<Converter>();
        UErrorCode status = U_ZERO_ERROR;
        converter->source = ucnv_open(out->encoding_.c_str(), &status);
        if (U_FAILURE(status) || converter->source == nullptr) {
            return model::fail(model::code::importer_encoding_unsupported,
                               "Неизвестная кодировка словаря");
        }
        status = U_ZERO_ERROR;
        converter->utf8 = ucnv_open("UTF-8", &status);
        if (U_FAILURE(status)) {
            return model::fail(model::code::importer_encoding_unsupported,
                               "Неизвестная кодировка словаря");
        }
        out->converter_ = std::move(converter);
    }
    // The sample has already left the reader, so it waits in raw_, without its byte order mark,
    // for the first fill() to convert it.
    out->raw_ = sample->substr(skip);
    out->bytes_ = std::move(bytes);
    return out;
}

// Reads one more chunk and converts what raw_ holds. It returns true even when the read brought 0
// bytes, because the sample or a converter's remainder may still have become text. False comes
// only on a call after that last one.
model::Result<bool> LineReader::fill() {
    if (end_) return false;
    std::string chunk(kChunk, '\0');
    auto n = bytes_->read(chunk.data(), chunk.size());
    if (!n) return std::unexpected(n.error());
    chunk.resize(*n);
    const bool last = *n == 0;
    raw_.append(chunk);
    if (text_pos_ > 0) {
        // Drops the lines already handed out, so text_ does not grow with the file. scanned_ is an
        // offset into text_ and has to move along: with text_pos_ 100 and scanned_ 250 they become
        // 0 and 150.
        text_.erase(0, text_pos_);
        scanned_ -= std::min(scanned_, text_pos_);
        text_pos_ = 0;
    }
    if (utf8_) {
        // A sequence split between two chunks joins up again here, since validity is checked only
        // on whole lines.
        text_.append(raw_);
        raw_.clear();
    } else {
        const char* source = raw_.data();
        const char* source_limit = raw_.data() + raw_.size();
        // Three bytes of UTF-8 for each raw byte: windows-1252 turns the single byte 0x80 into the
        // three of the euro sign, while a UTF-16 unit spends two raw bytes on at most three.
        std::string out(raw_.size() * 3 + 16, '\0');
        char* target = out.data();
        UErrorCode status = U_ZERO_ERROR;
        auto& c = *converter_;
        // No reset between calls, so a character cut by a chunk's end is finished by the next one.
        // `last` flushes what the converters still hold.
        ucnv_convertEx(c.utf8, c.source, &target, out.data() + out.size(), &source, source_limit,
                       c.pivot.data(), &c.pivot_source, &c.pivot_target,
                       c.pivot.data() + c.pivot.size(), false, last, &status);
        if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
            return std::unexpected(unreadable());
        }
        text_.append(out.data(), static_cast<std::size_t>(target - out.data()));
        // `source` now points past the bytes taken; those not taken stay for the next call.
        raw_.erase(0, static_cast<std::size_t>(source - raw_.data()));
    }
    if (last) end_ = true;
    return true;
}

model::Result<bool> LineReader::next(std::string& line) {
    for (;;) {
        // What was searched before holds no line feed: only new text is searched.
        const std::size_t lf = text_.find('\n', std::max(text_pos_, scanned_));
        scanned_ = lf == std::string::npos ? text_.size() : lf + 1;
        // Tested on unfinished lines too, so a file without line feeds fails here instead of
        // filling memory. The length is that of the UTF-8 text and includes a '\r' before the line
        // feed.
        if ((lf == std::string::npos ? text_.size() : lf) - text_pos_ > kMaxLineBytes) {
            auto error = model::AppError::make(
                model::code::importer_source_limit,
                "Строка " + std::to_string(line_number_ + 1) + " словаря длиннее 4 МиБ");
            error.details = nlohmann::json::object({{"line", line_number_ + 1}});
            return std::unexpected(std::move(error));
        }
        // At the end, leftover text is a last line without a line feed. Nothing left means no
        // further line: "a\n" gives one line, and "a\n\nb" gives three, the second empty.
        if (lf != std::string::npos || (end_ && text_pos_ < text_.size())) {
            const std::size_t stop = lf == std::string::npos ? text_.size() : lf;
            line.assign(text_, text_pos_, stop - text_pos_);
            text_pos_ = lf == std::string::npos ? text_.size() : lf + 1;
            // Takes off one '\r', for files with "\r\n" ends. A '\r' alone does not end a line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++line_number_;
            if (utf8_ && !base::is_valid_utf8(line)) {
                line = base::to_lossy_utf8(line);
                ++repaired_lines_;
            }
            return true;
        }
        if (end_) return false;
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
    }
}

// Joins the lines with '\n', so "a\r\nb\r\n" comes out as "a\nb", without the final line feed. The
// limit counts UTF-8 bytes with these separators; a text of exactly `limit` bytes passes.
model::Result<std::string> read_whole_text(std::unique_ptr<ByteReader> bytes,
                                           std::optional<std::string> manual, std::size_t limit) {
    auto reader = LineReader::open(std::move(bytes), std::move(manual));
    if (!reader) return std::unexpected(reader.error());
    std::string out, line;
    bool first = true;
    for (;;) {
        auto more = (*reader)->next(line);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // A flag and not out.empty(), because a blank first line leaves `out` empty and would lose
        // its line feed.
        if (!first) out.push_back('\n');
        out.append(line);
        first = false;
        if (out.size() > limit) {
            return model::fail(model::code::importer_source_limit,
                               "Текст файла больше " + std::to_string(limit) + " байт");
        }
    }
    return out;
}

}  // namespace wordmere::import_dsl
