#pragma once

// Unpacking a verified package into a fresh folder, and the proof that a version folder on disk
// is still exactly what its signed manifest lists: no links, no file more or less, every file of
// its size and digest. An unpacked folder lives as long as its guard is held.

#include <atomic>
#include <filesystem>
#include <memory>

#include "wordmere/modules/package.hpp"

namespace wordmere::modules {

inline constexpr std::size_t kMaxInstalledFiles = kMaxPackageFiles + 2;

// Removes its folder, with everything in it, when the last holder lets go, unless retained.
class ExtractedFolderGuard {
  public:
    explicit ExtractedFolderGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ExtractedFolderGuard(const ExtractedFolderGuard&) = delete;
    ExtractedFolderGuard& operator=(const ExtractedFolderGuard&) = delete;
    ~ExtractedFolderGuard();

    const std::filesystem::path& path() const { return path_; }
    // The folder stays (it has been moved into place, or is kept on purpose).
    void retain() { retained_ = true; }
    bool retained() const { return retained_; }

  private:
    std::filesystem::path path_;
    std::atomic<bool> retained_ = false;
};

struct ExtractedPackage {
    contracts::ModuleManifestV1 manifest;
    contracts::ModuleRef module_ref;
    // Canonical, every link resolved.
    std::filesystem::path folder;
    std::shared_ptr<ExtractedFolderGuard> guard;
};

// Unpacks into a new ".tmp??????" folder under `parent` (made when missing). Every entry is
// tested and hashed again first, so an archive changed since verification writes nothing;
// payload files get mode 0755 when executable and 0644 otherwise. The package file is closed on
// every path.
Result<ExtractedPackage> extract_module_package(VerifiedPackage package,
                                                const std::filesystem::path& parent);

// Checks a version folder against `ref` (the revocation of its archive first), the trust state
// and the Core; gives its manifest.
Result<contracts::ModuleManifestV1> verify_installed_version(
    const std::filesystem::path& folder, const contracts::ModuleRef& ref, const TrustState& trust,
    const contracts::CoreCapabilities& capabilities);

}  // namespace wordmere::modules
