#pragma once

// The codes of the module host: panel sessions, permissions, the asset server, the module API and
// module operations. Part of the codes table (see error_codes.hpp): each code once, with its
// meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

// A module list cursor was made for another list or before the list changed.
inline constexpr std::string_view cursor_stale = "cursor_stale";
// Sixteen module plans younger than their lifetime are already open.
inline constexpr std::string_view module_plan_limit = "module_plan_limit";
// No open module plan under the token: unknown, already taken, discarded or expired.
inline constexpr std::string_view module_plan_unavailable = "module_plan_unavailable";
// A module operation is started while another one has not finished.
inline constexpr std::string_view module_operation_busy = "module_operation_busy";
// The module operation id is not (or no longer) tracked.
inline constexpr std::string_view module_operation_unavailable = "module_operation_unavailable";
// The removal of a module's stored versions ended abnormally.
inline constexpr std::string_view module_operation_failed = "module_operation_failed";

// A panel asked for a data-changing method before it reported itself ready.
inline constexpr std::string_view module_not_ready = "module_not_ready";
// A read-only (probe) panel asked for a method that changes data.
inline constexpr std::string_view module_probe_readonly = "module_probe_readonly";
// The panel's module build is no longer the active one; it may only read.
inline constexpr std::string_view module_session_stale = "module_session_stale";
// A panel's asset registration, file or resource origin is not what the manifest says.
inline constexpr std::string_view module_asset_invalid = "module_asset_invalid";
// A panel package breaks the UI profile (one script, at most one stylesheet, nothing executable).
inline constexpr std::string_view module_ui_profile_invalid = "module_ui_profile_invalid";
// The asset server already holds the most panel sessions it admits.
inline constexpr std::string_view module_session_limit = "module_session_limit";
// The module asset server could not listen on the loopback interface.
inline constexpr std::string_view module_asset_server_failed = "module_asset_server_failed";
// `module_ready` named another module or version than the session's.
inline constexpr std::string_view module_identity_mismatch = "module_identity_mismatch";
// An article lease or link origin that the panel session does not hold.
inline constexpr std::string_view module_lease_invalid = "module_lease_invalid";
// A panel under probe did not report ready in time.
inline constexpr std::string_view module_ui_probe_timeout = "module_ui_probe_timeout";
// A panel probe lost its session before the panel reported.
inline constexpr std::string_view module_ui_probe_closed = "module_ui_probe_closed";
// Another article of the same panel session is being opened.
inline constexpr std::string_view module_article_busy = "module_article_busy";
// The panel session already holds the most article leases it may.
inline constexpr std::string_view module_lease_limit = "module_lease_limit";
// A source selection that this panel session did not prepare.
inline constexpr std::string_view module_selection_invalid = "module_selection_invalid";
// The chosen export folder is not an existing folder.
inline constexpr std::string_view export_folder_required = "export_folder_required";
// The chosen export folder could not be remembered in `export-folder.json`.
inline constexpr std::string_view export_folder_save_failed = "export_folder_save_failed";

}  // namespace code

}  // namespace wordmere::model
