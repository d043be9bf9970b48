/*
 * Fills in default package metadata and reads a manifest from a descriptor by feeding the JSON
 * reader one chunk at a time.
 */
#include "wordmere/model/metadata.hpp"

#include <unistd.h>

#include <cerrno>

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::model {

PackageMetadata PackageMetadata::make(std::string dictionary_id, std::string dictionary_version) {
    PackageMetadata m;
    m.dictionary_id = std::move(dictionary_id);
    m.dictionary_version = std::move(dictionary_version);
    m.importer_id = kBuiltinImporterId;
    m.importer_version = kBuiltinImporterVersion;
    return m;
}

json::Read<PackageManifest> PackageManifest::read_from_file(int fd) {
    const base::UniqueFd closer(fd);
    auto chunks = [fd](char* buffer, std::size_t size) -> std::ptrdiff_t {
        for (;;) {
            // A return of 0 means end of file. A read interrupted by a signal is tried again, and
            // other failures are passed on as -1.
            const auto n = ::read(fd, buffer, size);
            if (n >= 0) return n;
            if (errno != EINTR) return -1;
        }
    };
    return json::from_chunks<PackageManifest>(chunks);
}

}  // namespace wordmere::model
