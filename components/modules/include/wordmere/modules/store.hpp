#pragma once

// The module cache store: the folders of the module root that hold package archives
// (`downloads/<archive_sha256>.wmmod`), packages unpacked for a running operation (`staging`)
// and installed versions (`versions/<id>/<version>/<target>/<archive_sha256>`). Every path is
// computed from a checked reference and refused where it would leave the root through a link;
// packages enter only through verification, and a cached archive is never replaced.

#include <filesystem>
#include <string_view>

#include "wordmere/modules/extract.hpp"
#include "wordmere/modules/package.hpp"

namespace wordmere::modules {

// The targets a stored reference may carry: the three of the module format and this Core's own.
bool is_store_target(std::string_view target);

struct InstalledVersion {
    contracts::ModuleManifestV1 manifest;
    std::filesystem::path folder;
};

class ModuleStore {
  public:
    // Creates the root and its three folders; a folder that is a link or resolves outside the
    // root is "module_path_invalid".
    static Result<ModuleStore> open(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }

    Result<std::filesystem::path> archive_path(const contracts::ModuleRef& ref) const;
    Result<std::filesystem::path> version_path(const contracts::ModuleRef& ref) const;

    // Copies a package file into the cache under its digest once it verifies; an archive already
    // cached under that digest stays, and must be the same package.
    Result<VerifiedPackage> import_archive(const std::filesystem::path& source,
                                           const TrustState& trust,
                                           const contracts::CoreCapabilities& capabilities) const;
    // Verifies the cached archive of `ref` again and unpacks it under `staging/<name>`.
    Result<ExtractedPackage> stage(const contracts::ModuleRef& ref, std::string_view name,
                                   const TrustState& trust,
                                   const contracts::CoreCapabilities& capabilities) const;
    Result<InstalledVersion> open_installed(const contracts::ModuleRef& ref,
                                            const TrustState& trust,
                                            const contracts::CoreCapabilities& capabilities) const;
    // The version's folder, then its cached archive; what is missing is skipped.
    Result<void> remove_version(const contracts::ModuleRef& ref) const;

  private:
    explicit ModuleStore(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

}  // namespace wordmere::modules
