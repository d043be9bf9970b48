#pragma once

// The page as the build embeds it: compressed files under their keys and the hashes of its
// scripts, so the application serves its own page without reading files at run time.

#include <cstddef>
#include <span>
#include <string_view>

namespace wordmere::shell {

// One page file as the build embedded it: Brotli bytes and the size they expand to.
struct PageFile {
    std::string_view key;  // the path inside the page, without a leading "/"
    const unsigned char* data;
    std::size_t packed_size;
    std::size_t size;

    std::span<const std::byte> packed() const {
        return {reinterpret_cast<const std::byte*>(data), packed_size};
    }
};

// The constant table of a built page, sorted by key, with the hash source of every script.
struct PageFiles {
    std::span<const PageFile> files;
    std::span<const std::string_view> script_hashes;

    const PageFile* find(std::string_view key) const;
};

// The page built from ui/, linked into the application and the test hosts.
const PageFiles& embedded_page_files();

}  // namespace wordmere::shell
