#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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
    virtual Result<void> diagnostic(ImportDiagnostic /*diagnostic*/) { return {}; }
    virtual Result<void> prepared_sources(std::vector<PreparedSource> /*sources*/) { return {}; }
    virtual Result<void> source_progress(std::uint64_t /*completed*/, std::uint64_t /*total*/) {
        return {};
    }
};

}  // namespace wordmere::model
