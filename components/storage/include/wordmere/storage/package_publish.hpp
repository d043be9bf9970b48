#pragma once

// Publication of a finished package into the library's packages folder: where each version goes,
// and the one move that puts a verified package there without replacing anything.

#include <filesystem>
#include <string_view>

#include "wordmere/storage/package_format.hpp"

namespace wordmere::storage {

// <root>/packages, created with its parents.
Result<std::filesystem::path> packages_dir(const std::filesystem::path& root);
// <packages>/<dictionary_id>/<dictionary_version> after checking both identifiers.
Result<std::filesystem::path> package_version_dir(const std::filesystem::path& packages,
                                                  std::string_view dictionary_id,
                                                  std::string_view dictionary_version);
// Verifies the staged package again and moves it into its version folder with one rename that
// never replaces anything.
Result<FinishedPackage> publish_package(const std::filesystem::path& packages,
                                        const FinishedPackage& staged);
// Renames a file or folder (an existing target may be replaced, as rename(2) does).
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wordmere::storage
