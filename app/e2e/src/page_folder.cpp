#include "page_folder.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "wordmere/base/base64.hpp"
#include "wordmere/base/sha256.hpp"

namespace wordmere::e2e {

namespace fs = std::filesystem;

struct PageFolder::Data {
    std::vector<std::string> keys;
    std::vector<std::string> packed;
    std::vector<shell::PageFile> files;
    std::vector<std::string> hashes;
    std::vector<std::string_view> hash_views;
};

namespace {

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool pack(const std::string& plain, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 64;
    out.resize(size);
    // A test's page is packed at every start: a quick quality, not the build's smallest.
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return false;
    }
    out.resize(size);
    return true;
}

}  // namespace

PageFolder::PageFolder(std::unique_ptr<Data> data) : data_(std::move(data)) {
    table_.files = data_->files;
    table_.script_hashes = data_->hash_views;
}

PageFolder::~PageFolder() = default;

std::expected<std::unique_ptr<PageFolder>, std::string> PageFolder::load(const fs::path& folder) {
    struct Plain {
        std::string key;
        std::string bytes;
    };
    std::vector<Plain> plain;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        Plain file{fs::relative(it->path(), folder).generic_string(), {}};
        if (!read_file(it->path(), file.bytes)) return std::unexpected("cannot read " + file.key);
        plain.push_back(std::move(file));
    }
    if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
    if (plain.empty()) return std::unexpected(folder.string() + " holds no files");
    // The table is searched by key in byte order, as the embedded one is.
    std::sort(plain.begin(), plain.end(),
              [](const Plain& a, const Plain& b) { return a.key < b.key; });

    auto data = std::make_unique<Data>();
    data->keys.reserve(plain.size());
    data->packed.reserve(plain.size());
    for (const auto& file : plain) {
        std::string packed;
        if (!pack(file.bytes, packed)) return std::unexpected("cannot pack " + file.key);
        data->keys.push_back(file.key);
        data->packed.push_back(std::move(packed));
        if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) {
            const auto digest =
                base::sha256(std::as_bytes(std::span(file.bytes.data(), file.bytes.size())));
            if (!digest) return std::unexpected("no SHA-256 for " + file.key);
            data->hashes.push_back("'sha256-" + base::base64_encode(*digest) + "'");
        }
    }
    for (std::size_t i = 0; i < plain.size(); ++i) {
        data->files.push_back(shell::PageFile{
            data->keys[i], reinterpret_cast<const unsigned char*>(data->packed[i].data()),
            data->packed[i].size(), plain[i].bytes.size()});
    }
    for (const auto& hash : data->hashes)
        data->hash_views.emplace_back(hash);
    return std::unique_ptr<PageFolder>(new PageFolder(std::move(data)));
}

}  // namespace wordmere::e2e
