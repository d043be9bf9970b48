#pragma once

// The receiver of an import's records, one call per record: the package writer, a job's sink and
// the canary implement it, so importers need know none of them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "wordmere/model/entry.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/model/metadata.hpp"

namespace wordmere::model {

// One source file as the importer prepared it.
struct PreparedSource {
    std::filesystem::path path;
    std::string sha256;
    std::uint64_t bytes = 0;
    friend bool operator==(const PreparedSource&, const PreparedSource&) = default;
};

// The receiver of one import's records, one call per record in the importer's order; the caller
// ends the import at the first failure returned. The package writer, the job's sink and the
// canary sink implement it. Diagnostics and prepared sources are dropped and the progress reports
// ignored unless an implementation says otherwise.
// The path that names an open descriptor of this process ("/proc/self/fd/N"); opening it opens
// the same file, wherever its name has gone since.
inline std::filesystem::path descriptor_path(int fd) {
    return std::filesystem::path("/proc/self/fd") / std::to_string(fd);
}

class ImportSink {
  public:
    virtual ~ImportSink() = default;

    virtual Result<void> entry(ImportedEntry entry) = 0;
    virtual Result<void> entry_progress(std::uint64_t /*completed*/, std::uint64_t /*total*/) {
        return {};
    }
    virtual Result<void> byte_progress(std::uint64_t /*completed*/, std::uint64_t /*total*/) {
        return {};
    }
    virtual Result<void> metadata(DictionaryMetadata metadata) = 0;
    // `file` is a local file holding the resource's bytes.
    virtual Result<void> resource(std::string key, std::filesystem::path file) = 0;
    // The same record with the resource's file already open: `fd` is the caller's descriptor of
    // the file whose bytes were checked, open for reading for this call only; the sink reads it
    // and never closes it. A caller that checked a file hands it over this way, so that nothing
    // can swap the name in between. Sinks that only take paths get one naming this open file.
    virtual Result<void> resource_fd(std::string key, int fd) {
        return resource(std::move(key), descriptor_path(fd));
    }
    virtual Result<void> diagnostic(ImportDiagnostic /*diagnostic*/) { return {}; }
    virtual Result<void> prepared_sources(std::vector<PreparedSource> /*sources*/) { return {}; }
    virtual Result<void> source_progress(std::uint64_t /*completed*/, std::uint64_t /*total*/) {
        return {};
    }
};

}  // namespace wordmere::model
