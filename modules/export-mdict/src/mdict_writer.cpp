/*
 * Lays out an MDict 2.0 file from keys gathered by add(): header, key section, then record
 * section. write() sorts a list of indexes and builds the key section in memory, which needs the
 * records' sizes and not their bytes. It then streams the records from the RecordSource one block
 * at a time and at the end patches in the record index, whose length was known from the plan. Key
 * offsets, block plan and copy loop all rest on the same order and the same sizes, so a change to
 * one has to be carried through the others.
 */
#include "mdict_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/mdx/keys.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/worker_kit/write_failure.hpp"

namespace wordmere::export_mdict {

namespace {

// 1 MiB; a piece of this size or more skips the buffer in OutFile::write.
constexpr std::size_t kWriteBuffer = 1 << 20;

// The file could not be written: with errno's cause, a full disk named as such.
model::AppError output_failed(int error_number = 0) {
    return worker_kit::write_failure(error_number,
                                     model::AppError::make(model::code::exporter_output_failed,
                                                           "Не удалось записать файл MDict"));
}

// Writes the low `width` bytes, the most significant first, and drops higher ones: 0x1234 with
// width 4 becomes 00 00 12 34. The caller must pick a width that holds the value.
void put_be(std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Least significant byte first, so 2 becomes 02 00 00 00. In this format the block type and the
// header's checksum are little-endian; the other numbers go through put_be.
void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// 1 is the starting value Adler-32 defines, so empty input gives 1. adler32_z takes a size_t
// length, where plain adler32 takes a narrower one.
std::uint32_t adler(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::adler32_z(1, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void append_utf16le(std::string& out, std::string_view utf8) {
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (std::size_t pos = 0; pos < utf8.size();) {
        // next_code_point moves `pos` forward, which is why the loop has no step of its own.
        const char32_t cp = base::next_code_point(utf8, pos);
        if (cp >= 0x10000) {
            // Code points past the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
            // 0xF600; its upper bits give 0xD83D and its low ten bits 0xDE00, written as 3D D8 00
            // DE.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
}

// A stored block: the type word (2, zlib), the Adler-32 of `content`, the deflated content.
model::Result<void> append_block(std::string& out, std::string_view content) {
    put_le32(out, 2);
    // The checksum is of the plain content and big-endian, unlike the type word before it.
    // Together they make the stored size 8 bytes more than the deflated data, and the indexes
    // count these 8 bytes in.
    put_be(out, adler(content), 4);
    // compressBound gives the worst case, so `out` is grown to that and zlib writes straight into
    // it. compress2 then replaces `bound` with the true length, and the last resize cuts off the
    // rest.
    uLongf bound = ::compressBound(content.size());
    const std::size_t at = out.size();
    out.resize(at + bound);
    if (::compress2(reinterpret_cast<Bytef*>(out.data() + at), &bound,
                    reinterpret_cast<const Bytef*>(content.data()), content.size(),
                    Z_DEFAULT_COMPRESSION) != Z_OK) {
        return std::unexpected(output_failed());
    }
    out.resize(at + bound);
    return {};
}

// The value is escaped, the name is not, so names have to be plain literals as in header_xml.
void append_xml_attribute(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    for (char c : value) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '\n':
                // An XML parser turns a raw line break inside an attribute into a space; the
                // character reference keeps the breaks of a description.
                out.append("&#10;");
                break;
            case '\r':
                out.append("&#13;");
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back('"');
}

// The two kinds differ in the root element, the Format and StripKey attributes and the Encoding,
// which is empty for an .mdd because its keys are UTF-16. KeyCaseSensitive and StripKey tell
// readers how keys compare, so they have to agree with the flags write() sorts by.
std::string header_xml(MdictKind kind, const MdictHeaderText& header) {
    std::string xml = kind == MdictKind::Mdx ? "<Dictionary" : "<Library_Data";
    append_xml_attribute(xml, "GeneratedByEngineVersion", "2.0");
    append_xml_attribute(xml, "RequiredEngineVersion", "2.0");
    if (kind == MdictKind::Mdx) append_xml_attribute(xml, "Format", "Html");
    append_xml_attribute(xml, "KeyCaseSensitive", "No");
    if (kind == MdictKind::Mdx) append_xml_attribute(xml, "StripKey", "Yes");
    append_xml_attribute(xml, "Encrypted", "0");
    append_xml_attribute(xml, "Encoding", kind == MdictKind::Mdx ? "UTF-8" : "");
    append_xml_attribute(xml, "Title", header.title);
    append_xml_attribute(xml, "Description", header.description);
    if (!header.creation_date.empty()) {
        append_xml_attribute(xml, "CreationDate", header.creation_date);
    }
    append_xml_attribute(xml, "Compact", "No");
    append_xml_attribute(xml, "Compat", "No");
    append_xml_attribute(xml, "Left2Right", "Yes");
    xml.append("/>\r\n");
    // Part of the header text: it becomes two zero bytes in UTF-16 and is counted in both the
    // header's length and its checksum.
    xml.push_back('\0');
    return xml;
}

// A new file behind a large write buffer; `patch` rewrites bytes already written.
class OutFile {
  public:
    static model::Result<OutFile> create(const std::filesystem::path& path) {
        // O_EXCL makes the open fail if the path exists, so a file already there is not
        // overwritten.
        base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd) return std::unexpected(output_failed(errno));
        return OutFile(std::move(fd));
    }

    // The offset the next byte will have in the file, with bytes still in the buffer counted: 1000
    // written and 24 buffered give 1024.
    std::uint64_t position() const { return written_ + buffer_.size(); }

    model::Result<void> write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kWriteBuffer) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
        // The buffer is empty at this point: one buffered byte plus a piece this large would have
        // passed the limit and been flushed above. So writing directly keeps the bytes in order.
        if (bytes.size() >= kWriteBuffer) return write_all(bytes);
        buffer_.append(bytes);
        return {};
    }

    // The range may still be in the buffer, so that is flushed first. pwrite leaves the
    // descriptor's position and written_ alone, and later writes go on at the end.
    model::Result<void> patch(std::uint64_t offset, std::string_view bytes) {
        if (auto flushed = flush(); !flushed) return flushed;
        while (!bytes.empty()) {
            const ssize_t n =
                ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(output_failed(errno));
            if (n == 0) return std::unexpected(output_failed());
            bytes.remove_prefix(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    // The last step, and a needed one: the class has no destructor that flushes, so without this
    // call the buffered bytes are lost. fsync and close are both checked, since a write error may
    // show up only there.
    model::Result<void> finish() {
        if (auto flushed = flush(); !flushed) return flushed;
        if (::fsync(fd_.get()) != 0) return std::unexpected(output_failed(errno));
        if (const int error = fd_.close(); error != 0) {
            return std::unexpected(output_failed(error));
        }
        return {};
    }

  private:
    explicit OutFile(base::UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kWriteBuffer); }

    model::Result<void> flush() {
        auto done = write_all(buffer_);
        buffer_.clear();
        return done;
    }

    // Loops over partial writes and adds each to written_, so the count matches what the system
    // accepted even when a later write fails.
    model::Result<void> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(output_failed(errno));
            if (n == 0) return std::unexpected(output_failed());
            bytes.remove_prefix(static_cast<std::size_t>(n));
            written_ += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    base::UniqueFd fd_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

// The decompressed size of every record block, from the records' sizes in key order: records
// share a block up to kRecordBlockBytes; a larger one starts a block of its own and is cut into
// blocks of at most kMaxRecordBlockBytes.
std::vector<std::uint64_t> plan_record_blocks(const std::vector<MdictKey>& keys,
                                              const std::vector<std::uint32_t>& order) {
    // With limits of 100 and 250 taken as an example, records of 60, 30, 50 and 600 bytes give
    // blocks of 90, 50, 250, 250 and 100. The sizes add up to the total of the records, which the
    // copy loop in write() relies on.
    std::vector<std::uint64_t> sizes;
    std::uint64_t current = 0;
    for (const std::uint32_t i : order) {
        std::uint64_t length = keys[i].bytes;
        // An empty record takes no room in a block. The copy loop passes over it in the same way,
        // without a read.
        if (length == 0) continue;
        if (current > 0 && current + length > kRecordBlockBytes) {
            sizes.push_back(current);
            current = 0;
        }
        while (length > kMaxRecordBlockBytes) {
            sizes.push_back(kMaxRecordBlockBytes);
            length -= kMaxRecordBlockBytes;
        }
        // What is left of a cut record stays open as the current block, so small records after it
        // may still join it up to the limit.
        current += length;
    }
    // The last block is closed here. When there are no bytes at all the plan stays empty.
    if (current > 0) sizes.push_back(current);
    return sizes;
}

}  // namespace

// Measures the key in the units index_key will count: bytes for an .mdx, UTF-16 units for an .mdd,
// where a character past U+FFFF counts as 2. The .mdd key "\é.png" is 7 bytes of UTF-8 but 6
// units. A key over the limit is refused and nothing is stored; duplicates are accepted.
model::Result<void> MdictWriter::add(std::string key, std::uint64_t bytes, std::uint64_t source) {
    std::uint64_t units = key.size();
    if (kind_ == MdictKind::Mdd) {
        units = 0;
        for (std::size_t pos = 0; pos < key.size();)
            units += base::next_code_point(key, pos) >= 0x10000 ? 2 : 1;
    }
    if (units > kMaxKeyUnits) {
        return model::fail(model::code::exporter_key_too_long,
                           "Заголовок слишком длинный для MDict: " + key.substr(0, 64));
    }
    keys_.push_back({std::move(key), bytes, source});
    return {};
}

model::Result<void> MdictWriter::write(const std::filesystem::path& path,
                                       const MdictHeaderText& header, RecordSource& records,
                                       const WriteTick& tick) {
    const bool mdd = kind_ == MdictKind::Mdd;
    // Sorted as the reader compares keys, so that readers searching the blocks find them.
    const mdx::KeyNormalization flags{kind_, false, !mdd};
    // Normal forms are made once per key and not inside the comparison, which would repeat the
    // work many times over.
    std::vector<std::string> normal(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        auto n = mdx::normalize_key(flags, keys_[i].key);
        if (!n) return std::unexpected(output_failed());
        normal[i] = std::move(*n);
    }
    std::vector<std::uint32_t> order(keys_.size());
    std::iota(order.begin(), order.end(), 0u);
    // Equal normal forms are ordered by the raw key and then by the order of add(). std::sort does
    // not keep equal elements in place, so the last test is what makes the output the same for the
    // same input.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int c = normal[a].compare(normal[b]); c != 0) return c < 0;
        if (const int c = keys_[a].key.compare(keys_[b].key); c != 0) return c < 0;
        return a < b;
    });
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::string>().swap(normal);

    // The key section, whole in memory: a few bytes a key.
    std::string key_blocks, key_index, content, first, last, encoded;
    std::uint64_t key_block_count = 0, record_start = 0;
    std::size_t block_entries = 0;
    // The width of the closing zero and also of one key unit, so index_key can divide by it.
    const std::size_t terminator = mdd ? 2 : 1;
    auto encode = [&](const std::string& key, std::string& out) {
        out.clear();
        if (mdd) {
            append_utf16le(out, key);
        } else {
            out.append(key);
        }
    };
    auto index_key = [&](const std::string& key) {
        // The count leaves out the terminator that follows the key: the .mdd key "\a.png" is 12
        // bytes, written as 6, then the 12 bytes and two zeros.
        put_be(key_index, key.size() / terminator, 2);
        key_index.append(key);
        key_index.append(terminator, '\0');
    };
    // Compresses the pending keys into key_blocks and adds their index entry: number of keys,
    // first key, last key, stored size, plain size. The stored size is found as the growth of
    // key_blocks, so nothing else may be appended there in between.
    auto close_key_block = [&]() -> model::Result<void> {
        // Makes the call after the last key harmless when that key has just closed a block.
        if (block_entries == 0) return {};
        const std::size_t before = key_blocks.size();
        if (auto b = append_block(key_blocks, content); !b) return b;
        put_be(key_index, block_entries, 8);
        index_key(first);
        index_key(last);
        put_be(key_index, key_blocks.size() - before, 8);
        put_be(key_index, content.size(), 8);
        ++key_block_count;
        content.clear();
        block_entries = 0;
        if (key_block_count % 64 == 0) return tick();
        return {};
    };
    for (const std::uint32_t i : order) {
        encode(keys_[i].key, encoded);
        if (block_entries == 0) first = encoded;
        last = encoded;
        // The record's offset in the joined, uncompressed records, which is the sum of the sizes
        // before it in sorted order. Sizes of 162 and 12 put the third record at 174.
        put_be(content, record_start, 8);
        content.append(encoded);
        content.append(terminator, '\0');
        ++block_entries;
        record_start += keys_[i].bytes;
        // Tested after the key is added, so a block may pass the limit by part of one entry, and
        // no block is ever empty.
        if (content.size() >= kKeyBlockBytes) {
            if (auto c = close_key_block(); !c) return c;
        }
    }
    if (auto c = close_key_block(); !c) return c;
    std::string stored_index;
    if (auto b = append_block(stored_index, key_index); !b) return b;

    // Created only once the key section is complete, so an error or a cancel before this leaves no
    // file behind.
    auto out = OutFile::create(path);
    if (!out) return std::unexpected(out.error());
    auto write = [&](std::string_view bytes) { return out->write(bytes); };

    std::string section;
    encoded.clear();
    append_utf16le(encoded, header_xml(kind_, header));
    // The length is in bytes of UTF-16, not in characters, and the checksum covers those same
    // bytes.
    put_be(section, encoded.size(), 4);
    section.append(encoded);
    put_le32(section, adler(encoded));
    std::string keyword;
    put_be(keyword, key_block_count, 8);
    put_be(keyword, keys_.size(), 8);
    put_be(keyword, key_index.size(), 8);
    put_be(keyword, stored_index.size(), 8);
    put_be(keyword, key_blocks.size(), 8);
    // The argument is worked out before put_be appends, so the checksum covers the five numbers,
    // 40 bytes, and not itself.
    put_be(keyword, adler(keyword), 4);
    section.append(keyword);
    if (auto w = write(section); !w) return w;
    if (auto w = write(stored_index); !w) return w;
    if (auto w = write(key_blocks); !w) return w;
    // The key section is on its way to the file, so its memory is released before the long copy of
    // the records.
    std::string().swap(key_blocks);
    std::string().swap(key_index);

    // The record section: its header and index are known in size now and filled in at the end.
    const std::vector<std::uint64_t> plan = plan_record_blocks(keys_, order);
    const std::uint64_t record_header_at = out->position();
    // Zeros that hold the place: four 8-byte numbers, then two for each block, so 3 blocks take 32
    // + 48 = 80 bytes. The patch at the end has to have exactly this length.
    std::string record_head(32 + 16 * plan.size(), '\0');
    if (auto w = write(record_head); !w) return w;
    std::string record_index;
    std::uint64_t blocks_total = 0;
    std::size_t next = 0;      // position in `order` of the record being copied
    std::uint64_t offset = 0;  // bytes of that record already copied
    std::string block;
    for (const std::uint64_t size : plan) {
        content.clear();
        while (content.size() < size) {
            const MdictKey& key = keys_[order[next]];
            // The smaller of what remains of the record and what the block still has room for. A
            // 600-byte record over blocks of 250, 250 and 100 is taken in those three pieces,
            // `offset` going 250, 500, 600.
            const std::uint64_t take = std::min(key.bytes - offset, size - content.size());
            if (take > 0) {
                // The source has to append exactly `take` bytes to `content`: the loop measures
                // the block by content.size() and the record by `offset`, and both must move
                // together.
                if (auto r = records.read(key, offset, take, content); !r) return r;
            }
            offset += take;
            if (offset == key.bytes) {
                ++next;
                offset = 0;
            }
        }
        block.clear();
        if (auto b = append_block(block, content); !b) return b;
        put_be(record_index, block.size(), 8);
        put_be(record_index, size, 8);
        blocks_total += block.size();
        if (auto w = write(block); !w) return w;
        // Once per block, so a cancel waits for one block at most.
        if (auto t = tick(); !t) return t;
    }
    // Built anew with the real numbers, the stored sizes being known only after compression. Until
    // the patch, the file has zeros in this place.
    record_head.clear();
    put_be(record_head, plan.size(), 8);
    put_be(record_head, keys_.size(), 8);
    put_be(record_head, record_index.size(), 8);
    put_be(record_head, blocks_total, 8);
    record_head.append(record_index);
    if (auto p = out->patch(record_header_at, record_head); !p) return p;
    return out->finish();
}

}  // namespace wordmere::export_mdict
