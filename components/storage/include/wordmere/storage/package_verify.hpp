#pragma once

// Trust in a package: its files and counts against the manifest, every resource hashed, and
// SQLite's structural checks of its database.

#include "wordmere/storage/package_format.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::storage {

Result<void> verify_package_content(PackageReader& reader, const CancelToken& token);
Result<void> verify_package(PackageReader& reader);
// Files, counts and resources only: no integrity or foreign-key check.
Result<void> verify_package_files(PackageReader& reader, const CancelToken& token);
Result<void> verify_package_checksum(PackageReader& reader);

}  // namespace wordmere::storage
