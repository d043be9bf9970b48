#pragma once

// ZIP archives laid out byte by byte, so that a test can store any name, extra field, host
// system, size or offset it needs, and the hostile layouts the readers must refuse.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wordmere::modules::testing {

struct ZipEntrySpec {
    std::string name;
    std::string data;
    std::uint16_t method = 0;  // 0 stored, 8 DEFLATE; any other is written as stored bytes
    std::uint16_t host = 3;    // Unix
    std::uint32_t external = 0100644u << 16;
    std::string extra;  // raw extra field bytes, central and local
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> declared_size;
    std::optional<std::uint32_t> crc;
    // The stored bytes in place of the compressed data.
    std::optional<std::string> body;
    // Sizes and CRC-32 left out of the local header (zero there) and written after the data.
    bool data_descriptor = false;
    // What the local header says where it differs from the central directory.
    struct Local {
        std::optional<std::string> name;
        std::optional<std::uint16_t> method;
        std::optional<std::uint16_t> flags;
        std::optional<std::uint32_t> compressed_size;
        std::optional<std::uint32_t> size;
        std::optional<std::string> extra;
    } local;
    // The local header offset the central record gives, in place of where the header is written.
    std::optional<std::uint32_t> central_offset;
    // False: only the central record is written (its local header lies in another entry's data).
    bool written = true;
};

inline std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

inline std::string stored_body(const ZipEntrySpec& e) {
    return e.body.value_or(e.method == 8 ? deflate_raw(e.data) : e.data);
}

inline std::uint32_t crc_of(const ZipEntrySpec& e) {
    return e.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
}

// The local header of an entry with its name and extra field, as `build_zip` writes it.
inline std::string local_record(const ZipEntrySpec& e) {
    const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    const auto compressed = static_cast<std::uint32_t>(stored_body(e).size());
    const std::uint16_t flags = e.flags | (e.data_descriptor ? 8 : 0);
    const std::string local_name = e.local.name.value_or(e.name);
    const std::string local_extra = e.local.extra.value_or(e.extra);
    std::string out;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.local.flags.value_or(flags));
    put16(out, e.local.method.value_or(e.method));
    put32(out, 0);
    put32(out, e.data_descriptor ? 0 : crc_of(e));
    put32(out, e.local.compressed_size.value_or(e.data_descriptor ? 0 : compressed));
    put32(out, e.local.size.value_or(e.data_descriptor ? 0 : size));
    put16(out, static_cast<std::uint32_t>(local_name.size()));
    put16(out, static_cast<std::uint32_t>(local_extra.size()));
    return out + local_name + local_extra;
}

struct ZipLayout {
    // End record fields a test may force.
    std::optional<std::uint16_t> total_entries;
    std::optional<std::uint32_t> directory_offset;
    std::uint16_t disk = 0;
    // Bytes before the first entry (another archive, say); the offsets count them.
    std::string prefix;
    std::string comment;
    std::optional<std::uint16_t> comment_length;
};

inline std::string build_zip(const std::vector<ZipEntrySpec>& entries,
                             const ZipLayout& layout = {}) {
    std::string out = layout.prefix, dir;
    for (const auto& e : entries) {
        const std::string body = stored_body(e);
        const std::uint32_t crc = crc_of(e);
        const std::uint32_t size =
            e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto compressed = static_cast<std::uint32_t>(body.size());
        const std::uint16_t flags = e.flags | (e.data_descriptor ? 8 : 0);
        if (e.written) out += local_record(e) + body;
        if (e.written && e.data_descriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, compressed);
            put32(out, size);
        }

        put32(dir, 0x02014b50);
        put16(dir, (e.host << 8) | 20);
        put16(dir, 20);
        put16(dir, flags);
        put16(dir, e.method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, compressed);
        put32(dir, size);
        put16(dir, static_cast<std::uint32_t>(e.name.size()));
        put16(dir, static_cast<std::uint32_t>(e.extra.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, e.external);
        put32(dir, e.central_offset.value_or(offset));
        dir += e.name + e.extra;
    }
    const auto dir_offset = static_cast<std::uint32_t>(out.size());
    out += dir;
    const auto count = static_cast<std::uint16_t>(entries.size());
    put32(out, 0x06054b50);
    put16(out, layout.disk);
    put16(out, 0);
    put16(out, layout.total_entries.value_or(count));
    put16(out, layout.total_entries.value_or(count));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, layout.directory_offset.value_or(dir_offset));
    put16(out, layout.comment_length.value_or(static_cast<std::uint16_t>(layout.comment.size())));
    out += layout.comment;
    return out;
}

// Hostile layouts: entries whose stored bytes overlap, local header offsets a file cannot hold,
// and files that hold two archives.

// A DEFLATE block that stores `bytes` (at most 65,535) as they are and is not the last block.
inline std::string stored_deflate_block(const std::string& bytes) {
    std::string out(1, '\0');
    put16(out, static_cast<std::uint32_t>(bytes.size()));
    put16(out, static_cast<std::uint32_t>(~bytes.size() & 0xffff));
    return out + bytes;
}

// `count` entries, each holding the local headers of all the entries after it and then one
// shared `kernel`: every local header is true, yet all entries expand the kernel's one stored
// copy. With `method` 8 each entry quotes the next one's header in a stored DEFLATE block, so
// the kernel is stored once, deflated.
inline std::vector<ZipEntrySpec> quoted_overlap(std::size_t count, const std::string& kernel,
                                                std::uint16_t method = 8) {
    std::vector<ZipEntrySpec> entries(count);
    for (std::size_t i = count; i-- > 0;) {
        ZipEntrySpec& e = entries[i];
        e.name = "f" + std::to_string(i) + ".bin";
        e.method = method;
        if (i + 1 == count) {
            e.data = kernel;
            e.body = stored_body(e);
            continue;
        }
        const ZipEntrySpec& next = entries[i + 1];
        const std::string quoted = local_record(next);
        e.data = quoted + next.data;
        e.body = (method == 8 ? stored_deflate_block(quoted) : quoted) + *next.body;
    }
    // Where each entry's local header lies inside the data of the one before it.
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            entries[i].written = false;
            entries[i].central_offset = at;
        }
        at += static_cast<std::uint32_t>(local_record(entries[i]).size()) + (method == 8 ? 5 : 0);
    }
    return entries;
}

// Two central records that both point at the one local header of `name`.
inline std::vector<ZipEntrySpec> shared_local_header(const std::string& name,
                                                     const std::string& data) {
    ZipEntrySpec first;
    first.name = name;
    first.data = data;
    first.method = 8;
    ZipEntrySpec again = first;
    again.written = false;
    again.central_offset = 0;
    return {first, again};
}

// The ZIP64 extra field holding a local header offset alone.
inline std::string zip64_offset_field(std::uint64_t offset) {
    std::string out("\x01\x00\x08\x00", 4);
    put32(out, static_cast<std::uint32_t>(offset));
    put32(out, static_cast<std::uint32_t>(offset >> 32));
    return out;
}

// One entry whose central record takes its local header offset, `offset`, from its ZIP64 field.
inline std::vector<ZipEntrySpec> zip64_offset(std::uint64_t offset) {
    ZipEntrySpec e;
    e.name = "far.txt";
    e.data = "far away";
    e.extra = zip64_offset_field(offset);
    e.local.extra = "";
    e.central_offset = 0xFFFFFFFFu;
    return {e};
}

// Two archives in one file, each with its directory and end record: `first` (the hostile one,
// say), then entries of the same names, each one honest stored byte. A reader that takes the last
// end record reads the honest directory; one that takes the first it finds from the front of the
// file's tail (as the ZIP library does) reads `first`. With `first_end_distance`, the second end
// record's comment places the first end record that many bytes before the end of the file; with
// `comment_holds_second`, the first end record's comment runs to the end of the file, so that
// both end records end there.
inline std::string two_directories(const std::vector<ZipEntrySpec>& first,
                                   std::size_t first_end_distance = 0,
                                   bool comment_holds_second = false) {
    std::vector<ZipEntrySpec> honest;
    for (const auto& e : first) {
        ZipEntrySpec one;
        one.name = e.name;
        one.data = "x";
        honest.push_back(std::move(one));
    }
    ZipLayout layout;
    layout.prefix = build_zip(first);
    const std::size_t first_end = layout.prefix.size() - 22;
    const std::size_t distance = build_zip(honest, layout).size() - first_end;
    if (first_end_distance > distance) layout.comment.assign(first_end_distance - distance, 'c');
    if (comment_holds_second) {
        const std::size_t rest = build_zip(honest, layout).size() - layout.prefix.size();
        ZipLayout spanning;
        spanning.comment_length = static_cast<std::uint16_t>(rest);
        layout.prefix = build_zip(first, spanning);
    }
    return build_zip(honest, layout);
}

}  // namespace wordmere::modules::testing
