#pragma once

// The codes of module catalogs, dependency resolution, update plans, package downloads and
// installation. Part of the codes table (see error_codes.hpp): each code once, with its meaning
// above it.

#include <string_view>

namespace wordmere::model {

namespace code {

// One line a code, as the table's check reads it.
// clang-format off

// A catalog, signature or release address is too long, no URL, or not a plain public HTTPS one.
inline constexpr std::string_view module_catalog_url_invalid = "module_catalog_url_invalid";
// The catalog or its signature could not be fetched.
inline constexpr std::string_view module_catalog_download_failed = "module_catalog_download_failed";
// The catalog or its signature is larger than its limit.
inline constexpr std::string_view module_catalog_oversize = "module_catalog_oversize";
// The catalog's revision is lower than the stored one.
inline constexpr std::string_view module_catalog_stale = "module_catalog_stale";
// The stored revision came again with other bytes.
inline constexpr std::string_view module_catalog_conflict = "module_catalog_conflict";
// The catalog's revision is 0 or it lists too many releases.
inline constexpr std::string_view module_catalog_invalid = "module_catalog_invalid";
// A release's reference disagrees with its manifest, or a fetched archive is not the planned one.
inline constexpr std::string_view module_catalog_entry_invalid = "module_catalog_entry_invalid";
// A lower version than the active one was asked for outside a rollback.
inline constexpr std::string_view module_downgrade_requires_rollback = "module_downgrade_requires_rollback";
// A rollback was asked for without naming the stored version.
inline constexpr std::string_view module_rollback_version_required = "module_rollback_version_required";
// A package address is no URL, or not a plain HTTPS one.
inline constexpr std::string_view module_download_url_invalid = "module_download_url_invalid";
// A probe of a module version did not end within its time limit.
inline constexpr std::string_view module_probe_timeout = "module_probe_timeout";
// A probe did not confirm the version it ran (another reference, a capability missing).
inline constexpr std::string_view module_probe_mismatch = "module_probe_mismatch";
// The signed manifest of a package differs from the one the registry stored for it.
inline constexpr std::string_view module_manifest_changed = "module_manifest_changed";
// The folder a version is to be moved into already exists.
inline constexpr std::string_view module_version_exists = "module_version_exists";

// clang-format on

}  // namespace code

}  // namespace wordmere::model
