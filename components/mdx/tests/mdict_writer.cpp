/*
 * Builds small dictionary files in memory, byte by byte, so that tests can read them back or
 * damage chosen parts first. The builder lays out records, key blocks with their index, and record
 * blocks, and keeps each section apart in an image; joining the sections in file order gives the
 * final bytes. Later steps depend on earlier ones: records fix the starts stored with the keys,
 * and finished blocks fix the sizes stored in the indexes and headers. A temporary folder puts the
 * result on disk, and a count of open descriptors serves checks for leaks.
 */
#include "mdict_writer.hpp"

#include <dirent.h>
#include <unicode/ucnv.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace wordmere::mdx::testing {

// Sections are joined in the order a reader meets them. Their sizes are not recomputed, so a test
// that changes a section's length must also correct the header that states it.
ByteVec MdictImage::bytes() const {
    ByteVec out;
    for (const ByteVec* part : {&header, &keyword_header, &key_index, &key_blocks, &record_header,
                                &record_index, &record_blocks})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

// Writes the low width bytes, highest first, and drops anything above them: 258 in four bytes
// becomes 00 00 01 02.
void put_be(ByteVec& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

static void put_le32(ByteVec& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A view without a copy, valid while the vector lives and is not resized.
std::span<const std::byte> as_bytes(const ByteVec& v) {
    return {reinterpret_cast<const std::byte*>(v.data()), v.size()};
}

ByteVec to_vec(std::span<const std::byte> s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    return ByteVec(p, p + s.size());
}

// Expects well-formed UTF-8, since neither lead nor continuation bytes are checked. For é, C3 A9,
// the lead gives 3, and 3 << 6 | 0x29 is 0xE9. A NUL passes through as an ordinary unit.
static std::u16string utf8_to_utf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            len = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        // Code points above U+FFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// UTF-8 is copied and UTF-16 written low byte first, both without a byte order mark or terminator.
// Everything else goes through an ICU converter, with GB18030 as the choice for any encoding not
// named here.
ByteVec encode_text(TextEncoding encoding, const std::string& utf8) {
    if (encoding == TextEncoding::Utf8) return ByteVec(utf8.begin(), utf8.end());
    std::u16string units = utf8_to_utf16(utf8);
    ByteVec out;
    if (encoding == TextEncoding::Utf16Le) {
        for (char16_t u : units) {
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        return out;
    }
    const char* name = encoding == TextEncoding::Big5 ? "ibm-1375_P100-2008" : "gb18030";
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    if (U_FAILURE(status)) throw std::runtime_error("converter");
    // GB18030 needs at most four bytes for a character; the extra four leave room for ICU's
    // closing NUL and keep the buffer non-empty for empty text.
    out.resize(units.size() * 4 + 4);
    int32_t n =
        ucnv_fromUChars(c, reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                        units.data(), static_cast<int32_t>(units.size()), &status);
    // Closed before the status is checked, so the converter is released on the failing path too.
    ucnv_close(c);
    if (U_FAILURE(status)) throw std::runtime_error("encode");
    out.resize(n);
    return out;
}

ByteVec zlib_compress(const ByteVec& content, int level) {
    // Starts as the worst-case size and is overwritten by compress2 with the real one, to which
    // the buffer is then cut.
    uLongf bound = compressBound(content.size());
    ByteVec out(bound);
    if (compress2(out.data(), &bound, content.data(), content.size(), level) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(bound);
    return out;
}

// Puts an 8-byte head before the content: the type, low byte first, and the checksum, high byte
// first. The checksum covers the content before compression, so a reader can verify it after
// unpacking. Type 2 compresses; any other number is written to the head as given, with the content
// stored plain.
ByteVec encode_block(int type, const ByteVec& content, int zlib_level) {
    ByteVec out;
    put_le32(out, static_cast<std::uint32_t>(type));
    put_be(out, ::adler32(1, content.data(), content.size()), 4);
    if (type == 2) {
        ByteVec z = zlib_compress(content, zlib_level);
        out.insert(out.end(), z.begin(), z.end());
    } else {
        out.insert(out.end(), content.begin(), content.end());
    }
    return out;
}

// Works in place on a finished block of at least 8 bytes. The key is derived from the block's
// checksum, so the head stays readable for the reader to derive the same key.
void scramble_key_index(ByteVec& block) {
    std::byte message[8] = {std::byte(block[4]), std::byte(block[5]), std::byte(block[6]),
                            std::byte(block[7]), std::byte{0x95},     std::byte{0x36},
                            std::byte{0},        std::byte{0}};
    auto key = ripemd128(message);
    std::uint8_t previous = 0x36;
    for (std::size_t i = 8; i < block.size(); ++i) {
        std::size_t k = i - 8;
        std::uint8_t t = block[i] ^ previous ^ static_cast<std::uint8_t>(k & 0xFF) ^ key[k % 16];
        // Swapping the halves comes after the XOR, so a reader swaps first: 0x4E is stored as
        // 0xE4.
        std::uint8_t stored = static_cast<std::uint8_t>((t >> 4) | (t << 4));
        block[i] = stored;
        // Chained on the stored byte, not the plain one, as that is what a reader has at hand when
        // undoing the next.
        previous = stored;
    }
}

// The length counts bytes of UTF-16 text, without itself or the checksum. This checksum is written
// low byte first, unlike the one in a block's head.
ByteVec header_section(const std::string& xml) {
    ByteVec text = encode_text(TextEncoding::Utf16Le, xml);
    ByteVec out;
    put_be(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
    put_le32(out, static_cast<std::uint32_t>(::adler32(1, text.data(), text.size())));
    return out;
}

// Characters are replaced one at a time, so the ampersands added here are not escaped again.
// Single quotes can stay, as attribute values are written in double quotes.
static std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Applies to version 2, whose header is five 8-byte numbers. Cutting back to 40 bytes removes an
// earlier checksum, so it can be called again after a test has changed a number.
void fix_keyword_checksum(MdictImage& image, bool compact) {
    ByteVec& h = image.keyword_header;
    h.resize(40);
    std::uint32_t sum = static_cast<std::uint32_t>(::adler32(1, h.data(), 40));
    if (compact)
        put_le32(h, sum);
    else
        put_be(h, sum, 4);
}

MdictImage build_mdict(const std::vector<WriterEntry>& entries, const WriterOptions& o) {
    const bool v2 = o.version == 2;
    // Version 2 writes its counts, sizes and record starts in 8 bytes, the earlier form in 4.
    const int num = v2 ? 8 : 4;
    const TextEncoding key_encoding =
        o.kind == MdictKind::Mdd ? TextEncoding::Utf16Le : o.text_encoding;
    const bool utf16 = key_encoding == TextEncoding::Utf16Le;
    MdictImage image;

    // Header.
    std::string xml;
    // A supplied header is used as it is, so the attributes derived from the other options are
    // then left out, as is the closing NUL.
    if (o.header_text) {
        xml = *o.header_text;
    } else {
        std::string generated = o.generated_by.empty() ? (v2 ? "2.0" : "1.2") : o.generated_by;
        xml = o.kind == MdictKind::Mdx ? "<Dictionary" : "<Library_Data";
        xml += fmt::format(" GeneratedByEngineVersion=\"{}\"", generated);
        if (o.required_by) xml += fmt::format(" RequiredEngineVersion=\"{}\"", *o.required_by);
        xml += fmt::format(" Encrypted=\"{}\"", o.scramble ? "2" : "No");
        if (o.encoding_attribute)
            xml += fmt::format(" Encoding=\"{}\"", xml_escape(*o.encoding_attribute));
        for (const auto& [name, value] : o.attributes)
            xml += fmt::format(" {}=\"{}\"", name, xml_escape(value));
        xml += "/>\r\n";
        xml.push_back('\0');
    }
    image.header = header_section(xml);

    // Records, laid end to end, and each key's record start.
    ByteVec records;
    std::vector<std::uint64_t> starts;
    for (const auto& e : entries) {
        // Starts are offsets into the joined, uncompressed records and take no account of where
        // the blocks are cut.
        starts.push_back(records.size());
        ByteVec r;
        if (o.kind == MdictKind::Mdx) {
            r = encode_text(o.text_encoding, e.record);
            if (o.record_terminator)
                r.insert(r.end(), o.text_encoding == TextEncoding::Utf16Le ? 2 : 1, 0);
        } else {
            r.assign(e.record.begin(), e.record.end());
        }
        records.insert(records.end(), r.begin(), r.end());
    }

    // Key blocks and the key index.
    ByteVec index;
    std::uint64_t key_blocks_count = 0;
    auto put_index_key = [&](const ByteVec& key) {
        // The length is given in characters units, not bytes, and excludes the terminator: "apple"
        // in UTF-16 has length 5 and takes 10 bytes.
        std::uint64_t units = utf16 ? key.size() / 2 : key.size();
        put_be(index, units, v2 ? 2 : 1);
        index.insert(index.end(), key.begin(), key.end());
        if (v2 && !o.compact) index.insert(index.end(), utf16 ? 2 : 1, 0);
    };
    for (std::size_t first = 0; first < entries.size(); first += o.keys_per_block) {
        std::size_t last = std::min(entries.size(), first + o.keys_per_block);
        ByteVec content;
        for (std::size_t i = first; i < last; ++i) {
            // An override changes the start written beside the key, while the record data stays
            // where it was; this is how tests get starts that run backwards or past the end.
            auto over = o.record_start_override.find(i);
            put_be(content, over == o.record_start_override.end() ? starts[i] : over->second, num);
            ByteVec k = encode_text(key_encoding, entries[i].key);
            content.insert(content.end(), k.begin(), k.end());
            content.insert(content.end(), utf16 ? 2 : 1, 0);
        }
        ByteVec block = encode_block(o.key_block_type, content, o.zlib_level);
        // The index entry can be written once its block is finished, as it ends with the block's
        // stored size and its unpacked size.
        put_be(index, last - first, num);
        put_index_key(encode_text(key_encoding, entries[first].key));
        put_index_key(encode_text(key_encoding, entries[last - 1].key));
        put_be(index, block.size(), num);
        put_be(index, content.size(), num);
        image.key_blocks.insert(image.key_blocks.end(), block.begin(), block.end());
        ++key_blocks_count;
    }
    if (v2) {
        image.key_index = encode_block(o.key_index_type, index, o.zlib_level);
        // Must follow the encoding, because the key is taken from the checksum in the finished
        // block.
        if (o.scramble) scramble_key_index(image.key_index);
        put_be(image.keyword_header, key_blocks_count, 8);
        put_be(image.keyword_header, entries.size(), 8);
        put_be(image.keyword_header, index.size(), 8);
        put_be(image.keyword_header, image.key_index.size(), 8);
        put_be(image.keyword_header, image.key_blocks.size(), 8);
        fix_keyword_checksum(image, o.compact);
    } else {
        // The earlier form keeps the index plain, without a block head, so it has one size to
        // state where version 2 has two.
        image.key_index = index;
        put_be(image.keyword_header, key_blocks_count, 4);
        put_be(image.keyword_header, entries.size(), 4);
        put_be(image.keyword_header, index.size(), 4);
        put_be(image.keyword_header, image.key_blocks.size(), 4);
    }

    // Record blocks and the record index.
    std::uint64_t record_blocks_count = 0;
    // Cuts at fixed distances regardless of where records end, so a record may span blocks. With
    // no record bytes there are no blocks either.
    for (std::size_t off = 0; off < records.size(); off += o.record_block_bytes) {
        std::size_t end = std::min(records.size(), off + o.record_block_bytes);
        ByteVec content(records.begin() + off, records.begin() + end);
        ByteVec block = encode_block(o.record_block_type, content, o.zlib_level);
        put_be(image.record_index, block.size(), num);
        put_be(image.record_index, content.size(), num);
        image.record_blocks.insert(image.record_blocks.end(), block.begin(), block.end());
        ++record_blocks_count;
    }
    put_be(image.record_header, record_blocks_count, num);
    put_be(image.record_header, entries.size(), num);
    put_be(image.record_header, image.record_index.size(), num);
    put_be(image.record_header, image.record_blocks.size(), num);
    return image;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in this string, so after the call it holds the real,
    // unique path.
    std::string pattern = (std::filesystem::temp_directory_path() / "mdx-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// An existing file of that name is replaced. The stream closes on return, so the caller can open
// the path at once.
std::string TempDir::write(const std::string& name, const ByteVec& bytes) const {
    std::string p = path_ + "/" + name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return p;
}

// The count includes the descriptor opened for the listing itself, so compare two counts instead
// of relying on one. It is -1 where /proc can't be read.
int open_descriptor_count() {
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++count;
    ::closedir(d);
    return count;
}

}  // namespace wordmere::mdx::testing
