#pragma once

// The ZIP archives the importers' tests hand a worker (resource archives, archives holding a
// source), written whole by libzip; a failure throws, as the fake host's do. Whoever includes
// this links libzip.

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wordmere::worker_kit::testing {

// Members as name and bytes, in their order; `name_flags` says how libzip reads the names.
inline void write_test_zip(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& members,
                           zip_flags_t name_flags = 0) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, bytes] : members) {
        zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (data == nullptr || zip_file_add(archive, name.c_str(), data, name_flags) < 0) {
            if (data != nullptr) zip_source_free(data);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + path.string());
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace wordmere::worker_kit::testing
