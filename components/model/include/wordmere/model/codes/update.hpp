#pragma once

// The codes of the core update: release descriptor, update state, feed, download, installation and
// restart. Part of the codes table (see error_codes.hpp): each code once, with its meaning above
// it.

#include <string_view>

namespace wordmere::model {

namespace code {

// A core release descriptor marked for validation use.
inline constexpr std::string_view core_validation_forbidden = "core_validation_forbidden";
// The updater's metadata, or the feed's latest version, disagrees with the signed descriptor.
inline constexpr std::string_view core_metadata_mismatch = "core_metadata_mismatch";
// An update address that is no URL, or not HTTPS without credentials and fragment.
inline constexpr std::string_view core_url_invalid = "core_url_invalid";
// A core file (update state, feed file, installer) over its size limit.
inline constexpr std::string_view core_file_oversize = "core_file_oversize";
// The installer's size or SHA-256 differs from its descriptor.
inline constexpr std::string_view core_artifact_mismatch = "core_artifact_mismatch";
// The installer's updater signature does not verify.
inline constexpr std::string_view core_signature_invalid = "core_signature_invalid";
// The update state file could not be saved.
inline constexpr std::string_view core_receipt_write_failed = "core_receipt_write_failed";
// The running build is not the one the recorded update names.
inline constexpr std::string_view core_boot_build_mismatch = "core_boot_build_mismatch";
// The new build's capabilities or module set differ from the recorded update.
inline constexpr std::string_view core_boot_health_failed = "core_boot_health_failed";
// The release feed could not be read (time-out of the whole check, a failed request, a status).
inline constexpr std::string_view core_check_failed = "core_check_failed";
// A core file download ran out of time.
inline constexpr std::string_view core_download_timeout = "core_download_timeout";
// No core update exists for this platform.
inline constexpr std::string_view core_platform_invalid = "core_platform_invalid";
// A candidate release without the updater's metadata.
inline constexpr std::string_view core_updater_missing = "core_updater_missing";
// The updater refused its metadata endpoint.
inline constexpr std::string_view core_metadata_invalid = "core_metadata_invalid";
// The updater's endpoint offers no release.
inline constexpr std::string_view core_update_not_found = "core_update_not_found";
// A candidate that is not a newer version for the same platform.
inline constexpr std::string_view core_version_mismatch = "core_version_mismatch";
// A candidate that cannot open the current profile schema.
inline constexpr std::string_view core_schema_incompatible = "core_schema_incompatible";
// An active module version is missing from the registry.
inline constexpr std::string_view core_module_missing = "core_module_missing";
// Active modules whose requirements the candidate does not meet.
inline constexpr std::string_view core_modules_incompatible = "core_modules_incompatible";
// The core updates through its online channel only; no plan is made.
inline constexpr std::string_view core_update_online = "core_update_online";
// No prepared update exists to install.
inline constexpr std::string_view core_receipt_missing = "core_receipt_missing";
// The profile lock could not be proven free after the services were closed.
inline constexpr std::string_view core_profile_close_failed = "core_profile_close_failed";
// No plan exists to prepare.
inline constexpr std::string_view core_plan_stale = "core_plan_stale";
// Too little free space for an update.
inline constexpr std::string_view core_space_insufficient = "core_space_insufficient";
// The installation of a new build failed.
inline constexpr std::string_view core_install_failed = "core_install_failed";

}  // namespace code

}  // namespace wordmere::model
