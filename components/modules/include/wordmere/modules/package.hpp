#pragma once

// Module packages (`.wmmod`): a plain single-part ZIP of `module.json`, its detached signature
// `module.sig` and the manifest's files under `payload/`. Verification establishes, before
// anything in it is used, that the container is within its bounds, the manifest signed by a key
// the trust state accepts and fit for this Core, and that the archive holds exactly the listed
// files with their sizes, digests and executable flags. Every metadata check reads the stored
// central directory itself; the ZIP library only inflates entries and checks their CRC-32.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/modules/trust.hpp"

namespace wordmere::modules {

inline constexpr std::uint64_t kMaxPackageBytes = 268435456;
inline constexpr std::size_t kMaxModuleJsonBytes = 1048576;
inline constexpr std::size_t kMaxModuleSigBytes = 4096;
inline constexpr std::size_t kMaxPackageFiles = 4096;
inline constexpr std::uint64_t kMaxPayloadBytes = 1073741824;
inline constexpr std::size_t kPieceBytes = 65536;

struct VerifiedPackage {
    contracts::ModuleManifestV1 manifest;
    contracts::ModuleRef module_ref;
    std::string module_json;
    std::string module_sig;
    std::string signer;
    // The package file, open for reading at its start.
    base::UniqueFd archive;
};

Result<VerifiedPackage> verify_module_package(const std::filesystem::path& path,
                                              const TrustState& trust,
                                              const contracts::CoreCapabilities& capabilities);

struct StreamDigest {
    std::uint64_t bytes = 0;
    std::string sha256;
};

// Length and SHA-256 of a file of at most 256 MiB ("module_oversize" beyond).
Result<StreamDigest> hash_package_file(const std::filesystem::path& path);

// The manifest's file list: 1 to 4,096 files, paths by the payload rules, the entrypoint listed
// with the executable flag its kind needs, at most 1 GiB in all, digests in lowercase hex.
Result<void> check_manifest_files(const contracts::ModuleManifestV1& manifest);
// The payload path rules alone, collisions under Unicode case folding included.
Result<void> check_payload_paths(const std::vector<contracts::ModuleFile>& files);

// Checks the archive on `fd` entry by entry against `files`, reading every payload entry once;
// the same test that extraction repeats before it writes anything.
Result<void> check_package_archive(int fd, const std::vector<contracts::ModuleFile>& files);

}  // namespace wordmere::modules
