#pragma once

// A test-only writer of `.wmmod` packages: ZIP archives laid out byte by byte (so that a test can
// store any name, extra field, host system or size it needs) holding a manifest signed with a key
// generated for the run.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules_test_support.hpp"
#include "signing.hpp"
#include "wordmere/base/sha256.hpp"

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

struct ZipLayout {
    // End record fields a test may force.
    std::optional<std::uint16_t> total_entries;
    std::optional<std::uint32_t> directory_offset;
    std::uint16_t disk = 0;
    std::string comment;
    std::optional<std::uint16_t> comment_length;
};

inline std::string build_zip(const std::vector<ZipEntrySpec>& entries,
                             const ZipLayout& layout = {}) {
    std::string out, dir;
    for (const auto& e : entries) {
        const std::string body = e.body.value_or(e.method == 8 ? deflate_raw(e.data) : e.data);
        const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const std::uint32_t size =
            e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto compressed = static_cast<std::uint32_t>(body.size());
        const std::uint16_t flags = e.flags | (e.data_descriptor ? 8 : 0);
        const std::string local_name = e.local.name.value_or(e.name);
        const std::string local_extra = e.local.extra.value_or(e.extra);
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.local.flags.value_or(flags));
        put16(out, e.local.method.value_or(e.method));
        put32(out, 0);
        put32(out, e.data_descriptor ? 0 : crc);
        put32(out, e.local.compressed_size.value_or(e.data_descriptor ? 0 : compressed));
        put32(out, e.local.size.value_or(e.data_descriptor ? 0 : size));
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        put16(out, static_cast<std::uint32_t>(local_extra.size()));
        out += local_name + local_extra + body;
        if (e.data_descriptor) {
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
        put32(dir, offset);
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

inline std::string sha256_of(const std::string& bytes) {
    return base::sha256_hex(bytes).value();
}

struct PayloadFile {
    std::string path;
    std::string data;
    bool executable = false;
};

// A signed worker package; tests change its parts before `entries()` or `write()`.
struct PackageBuilder {
    const TrustFixture* trust;
    contracts::ModuleManifestV1 manifest;
    std::vector<PayloadFile> files;
    // Applied to the manifest after its file list is made.
    std::function<void(contracts::ModuleManifestV1&)> edit;

    PackageBuilder(const TrustFixture& t, const std::string& id = "xq.fenowl.import.dsl",
                   const std::string& version = "1.0.0")
        : trust(&t), manifest(worker_manifest(id, version)) {
        files = {{"payload/worker", "#!/bin/sh\nexit 0\n", true},
                 {"payload/lib/data.txt", "some data", false}};
    }

    // The manifest's file list as the files are now.
    void list_files() {
        manifest.files.clear();
        for (const auto& f : files) {
            manifest.files.push_back({f.path, f.data.size(), sha256_of(f.data), f.executable});
        }
    }

    std::string module_json() {
        list_files();
        if (edit) edit(manifest);
        return manifest.to_json_bytes();
    }

    std::vector<ZipEntrySpec> entries() {
        const std::string json = module_json();
        std::vector<ZipEntrySpec> out;
        out.push_back({"module.json", json});
        out.push_back({"module.sig", trust->module_sig(json)});
        for (const auto& f : files) {
            ZipEntrySpec e{f.path, f.data};
            e.method = 8;
            e.external = (f.executable ? 0100755u : 0100644u) << 16;
            out.push_back(std::move(e));
        }
        return out;
    }

    static void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream os(path, std::ios::binary | std::ios::trunc);
        os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string bytes() { return build_zip(entries()); }
    void write(const std::filesystem::path& path) { write_bytes(path, bytes()); }
};

}  // namespace wordmere::modules::testing
