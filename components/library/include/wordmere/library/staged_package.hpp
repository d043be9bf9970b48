#pragma once

// A conversion exports from import sources rather than from a library dictionary: before each
// export attempt it needs a package that has just been built or just been checked again. The
// export job keeps its `ConversionState` across attempts; dropping it removes the staged package.

#include <filesystem>
#include <memory>
#include <optional>

#include "wordmere/library/import_backend.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::library {

struct StagedPackage {
    storage::TempDir folder;        // ".tmpXXXXXX" in the conversion's folder for temporary files
    std::filesystem::path package;  // folder / "package"
    model::PackageManifest manifest;
};

struct ConversionState {
    ImportBinding binding;
    StoredSource source;
    ImportOptions options;
    std::filesystem::path temp_folder;
    std::shared_ptr<ImportBackend> import_backend;
    std::optional<StagedPackage> staged;  // the package of an earlier attempt
};

// Re-opens and re-verifies the staged package of an earlier attempt (its manifest must be the
// one recorded: "dictionary_mismatch" "Временный пакет изменился"), or runs the importer into a
// new one, recorded in `state`. A failed new staging leaves no folder behind.
Result<const StagedPackage*> verify_staged_package(ConversionState& state,
                                                   const CancelToken& cancel);

}  // namespace wordmere::library
