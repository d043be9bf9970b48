#pragma once

// What the package writer, verifier and reader share: the package layout and schema, the
// resource key rules, MIME types, entry identity and file digests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kContentFile = "content.sqlite";
inline constexpr std::string_view kResourcesFolder = "resources";
inline constexpr std::string_view kNormalizationVersion = "normalization-v1";

// Settings of a package database being written (rollback journal, never WAL).
inline constexpr std::string_view kPackageSettings =
    "PRAGMA synchronous=FULL; PRAGMA temp_store=FILE; PRAGMA cache_size=-32768;";
// Schema version 1 of content.sqlite.
extern const std::string_view kPackageSchema;

// A package folder on disk with the manifest it holds.
struct FinishedPackage {
    std::filesystem::path path;
    model::PackageManifest manifest;
};

// A resource name made canonical: one leading backslash dropped, "\" read as "/", then
// "\part\part"; absolute names, colons, control characters, empty, "." and ".." parts are
// "unsafe_resource_path".
Result<std::string> canonical_resource_key(std::string_view name);
// NFC, full lowercase one code point at a time (no context rules), NFC again: two keys equal
// under it are one resource. The one fold of resource names: the importers de-duplicate by it
// too, so that what they send the package takes apart (separators are left as they are).
std::string fold_resource_key(std::string_view canonical_key);
// By the extension after the last "." (ASCII case ignored); "application/octet-stream" else.
std::string_view resource_mime_type(std::string_view key);

// The compact JSON array [raw headwords, parent identity key or null].
std::string identity_text(std::span<const std::string> raw_headwords,
                          std::optional<std::string_view> parent_identity_key);
// Lowercase hex SHA-256 of the identity text.
Result<std::string> identity_key(std::span<const std::string> raw_headwords,
                                 std::optional<std::string_view> parent_identity_key);

// Lowercase hex SHA-256 of a file's bytes, read in 65,536-byte chunks with the token checked
// before each. Only a regular file is read (a FIFO or device would never end).
Result<std::string> file_sha256_hex_cancellable(const std::filesystem::path& path,
                                                const CancelToken* token);
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace wordmere::storage
