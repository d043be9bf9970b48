#pragma once

// Every code an AppError of this system carries, each with what it means, and the messages that
// several places write. Codes are stable (the page, modules and jobs act on them): a new one is
// added in its group, and none is renamed. The groups of the later components each have a file of
// their own under codes/ (same namespace, same form), included only where their codes are used. The `model` tests hold every literal code passed
// to `fail` or `AppError::make` to this list.

#include <string_view>

namespace wordmere::model {

namespace code {

// Lower layers, mapped to a code where a component meets its callers.

// The operation was cancelled.
inline constexpr std::string_view cancelled = "cancelled";
// A background task failed or was lost.
inline constexpr std::string_view internal_error = "internal_error";
// A stored or received JSON text (package data, API arguments) could not be read.
inline constexpr std::string_view invalid_data = "invalid_data";
// A local file operation failed for another reason than the codes below.
inline constexpr std::string_view io_error = "io_error";
// A local file or folder does not exist.
inline constexpr std::string_view file_not_found = "file_not_found";
// Access refused: a local file, or a permission a module asks for.
inline constexpr std::string_view permission_denied = "permission_denied";
// No space left on the disk or in the quota.
inline constexpr std::string_view disk_full = "disk_full";
// An operation on a local SQLite database failed.
inline constexpr std::string_view database_error = "database_error";
// A number does not fit SQLite's signed 64-bit integer.
inline constexpr std::string_view integer_out_of_range = "integer_out_of_range";
// The system's random source failed.
inline constexpr std::string_view random_unavailable = "random_unavailable";

// Versions and identifiers of what is read.

// A request's api_version is not 1.
inline constexpr std::string_view unsupported_api_version = "unsupported_api_version";
// A database or index was written by a newer version.
inline constexpr std::string_view unsupported_schema_version = "unsupported_schema_version";
// An identifier is not a checked text identifier.
inline constexpr std::string_view invalid_identifier = "invalid_identifier";
// A version text does not parse.
inline constexpr std::string_view invalid_version = "invalid_version";
// A stored native path is damaged or belongs to another platform.
inline constexpr std::string_view invalid_native_path = "invalid_native_path";

// Jobs and searches.

// The job queue has no free place.
inline constexpr std::string_view queue_full = "queue_full";
// No job has that id.
inline constexpr std::string_view job_not_found = "job_not_found";
// The job has not finished yet.
inline constexpr std::string_view job_running = "job_running";
// No installed module provides the capability.
inline constexpr std::string_view capability_unavailable = "capability_unavailable";
// A finished job that cannot be run again.
inline constexpr std::string_view job_not_retryable = "job_not_retryable";
// A source selection id that is not (or no longer) registered.
inline constexpr std::string_view source_selection_expired = "source_selection_expired";
// A stored import job carries no source.
inline constexpr std::string_view source_not_found = "source_not_found";
// An import's source files differ from their recorded fingerprints.
inline constexpr std::string_view source_changed = "source_changed";
// The dictionary was updated by another job since this one began.
inline constexpr std::string_view version_superseded = "version_superseded";
// The dictionary's active version moved while the job's package waited for activation.
inline constexpr std::string_view version_conflict = "version_conflict";
// No dictionary has that id (or the one to update was removed).
inline constexpr std::string_view dictionary_not_found = "dictionary_not_found";
// An unfinished stored job builds the dictionary.
inline constexpr std::string_view dictionary_busy = "dictionary_busy";
// A dictionary title or description outside its bounds.
inline constexpr std::string_view invalid_dictionary_details = "invalid_dictionary_details";
// A folder the clean-up would measure or delete lies outside its root or behind a link.
inline constexpr std::string_view unsafe_cleanup_path = "unsafe_cleanup_path";
// The ready dictionaries changed while the search index was rebuilt.
inline constexpr std::string_view library_changed = "library_changed";
// A job's package failed its check at start-up and its dictionary fell back or was excluded.
inline constexpr std::string_view package_unavailable = "package_unavailable";
// An unfinished import that the restart could not resume.
inline constexpr std::string_view interrupted = "interrupted";
// A job bound to an importer built into an earlier build.
inline constexpr std::string_view legacy_importer_unavailable = "legacy_importer_unavailable";
// Too many searches are in flight, or the request id is already in use.
inline constexpr std::string_view search_busy = "search_busy";
// The query is longer than 512 characters.
inline constexpr std::string_view query_too_long = "query_too_long";
// The search scope (the favourites) needs a profile.
inline constexpr std::string_view scope_unavailable = "scope_unavailable";
// No dictionary group has that id.
inline constexpr std::string_view group_not_found = "group_not_found";
// A page cursor does not read.
inline constexpr std::string_view invalid_cursor = "invalid_cursor";
// The library or the index changed since the cursor was made.
inline constexpr std::string_view stale_cursor = "stale_cursor";

// The search index.

// An index generation lacks a library version or has unfinished segments.
inline constexpr std::string_view incomplete_index = "incomplete_index";
// No index segment for that dictionary version.
inline constexpr std::string_view missing_segment = "missing_segment";
// The full-text index was asked for before the headword index.
inline constexpr std::string_view headwords_not_ready = "headwords_not_ready";
// The entries indexed differ from the package's count.
inline constexpr std::string_view entry_count_mismatch = "entry_count_mismatch";

// Dictionary packages and the catalog.

// A package's structure, journal or counts are broken.
inline constexpr std::string_view invalid_package = "invalid_package";
// A package format this build does not read.
inline constexpr std::string_view unsupported_package_version = "unsupported_package_version";
// The package is not ready yet.
inline constexpr std::string_view incomplete_package = "incomplete_package";
// That dictionary version is already published.
inline constexpr std::string_view package_exists = "package_exists";
// A staging package is already there.
inline constexpr std::string_view staging_exists = "staging_exists";
// A stored digest differs from the content.
inline constexpr std::string_view checksum_mismatch = "checksum_mismatch";
// The manifest changed, or a previous version belongs to another dictionary.
inline constexpr std::string_view dictionary_mismatch = "dictionary_mismatch";
// The import produced no entries.
inline constexpr std::string_view empty_dictionary = "empty_dictionary";
// An entry's parent entry is not there.
inline constexpr std::string_view invalid_parent = "invalid_parent";
// A package path is not one the package may use.
inline constexpr std::string_view invalid_path = "invalid_path";
// No entry has that id.
inline constexpr std::string_view entry_not_found = "entry_not_found";
// No resource has that name.
inline constexpr std::string_view resource_not_found = "resource_not_found";
// One resource name was given different contents.
inline constexpr std::string_view ambiguous_resource = "ambiguous_resource";
// A resource name or file breaks the package's path rules.
inline constexpr std::string_view unsafe_resource_path = "unsafe_resource_path";

// Import sources and their staging.

// A source or ZIP breaks its entry, size or expansion limits.
inline constexpr std::string_view archive_limit = "archive_limit";
// A ZIP member name that would leave its folder, or a member that is a link.
inline constexpr std::string_view unsafe_archive_path = "unsafe_archive_path";
// A ZIP holds encrypted entries and no password was given.
inline constexpr std::string_view archive_password_required = "archive_password_required";
// The ZIP password is wrong.
inline constexpr std::string_view archive_password_invalid = "archive_password_invalid";
// The third wrong ZIP password for one archive.
inline constexpr std::string_view archive_password_exhausted = "archive_password_exhausted";
// A ZIP that cannot be read or written.
inline constexpr std::string_view invalid_archive = "invalid_archive";
// The clipboard holds no file list and no usable text.
inline constexpr std::string_view clipboard_unavailable = "clipboard_unavailable";
// The picked files are not one dictionary the importer can take as it is.
inline constexpr std::string_view importer_selection_required = "importer_selection_required";
// Two files of an MDX set are the same MDD volume.
inline constexpr std::string_view mdx_duplicate_volume = "mdx_duplicate_volume";
// Two files of an MDX set differ only in letter case.
inline constexpr std::string_view mdx_duplicate_file = "mdx_duplicate_file";

// Articles.

// An article's HTML or stylesheets could not be prepared.
inline constexpr std::string_view invalid_article_html = "invalid_article_html";
// A stored resource key of an article that the package does not hold (a diagnostic).
inline constexpr std::string_view missing_resource = "missing_resource";
// The article lease is not open (released, never issued, or from an earlier run).
inline constexpr std::string_view lease_expired = "lease_expired";
// The resource is not one of the open article's.
inline constexpr std::string_view resource_not_allowed = "resource_not_allowed";
// A resource file's size differs from the size its package records.
inline constexpr std::string_view resource_corrupted = "resource_corrupted";
// A byte range starts at or beyond the end, ends before it starts, or does not read.
inline constexpr std::string_view range_not_satisfiable = "range_not_satisfiable";
// A dictionary version is not in the catalog, cannot be opened, or is being removed.
inline constexpr std::string_view version_unavailable = "version_unavailable";
// The version is no longer the active one of a ready dictionary.
inline constexpr std::string_view dictionary_version_changed = "dictionary_version_changed";
// The link id is not among the article's links.
inline constexpr std::string_view link_not_found = "link_not_found";
// An external link that is no http or https address, or holds a control character.
inline constexpr std::string_view unsafe_external_url = "unsafe_external_url";
// The origin of resource addresses is not the local resource service.
inline constexpr std::string_view invalid_resource_origin = "invalid_resource_origin";
// The local resource server could not listen.
inline constexpr std::string_view resource_transport_failed = "resource_transport_failed";

// The command interface and its bodies.

// A source text cannot be a path.
inline constexpr std::string_view invalid_source = "invalid_source";
// A validation command in a build without validation.
inline constexpr std::string_view validation_disabled = "validation_disabled";
// The donation link is not an allowed one.
inline constexpr std::string_view donation_unavailable = "donation_unavailable";
// A link could not be opened in the browser.
inline constexpr std::string_view external_open_failed = "external_open_failed";

// The shell and its start-up.

// The user's data folder is not known.
inline constexpr std::string_view app_data_unavailable = "app_data_unavailable";
// The window, or the page's channel, could not be made.
inline constexpr std::string_view window_failed = "window_failed";
// No embedded page file has that path.
inline constexpr std::string_view page_file_not_found = "page_file_not_found";
// An embedded page file does not decompress.
inline constexpr std::string_view page_file_corrupt = "page_file_corrupt";
// A command permission names an unknown capability.
inline constexpr std::string_view capability_unknown = "capability_unknown";
// A capability names an unknown permission.
inline constexpr std::string_view permission_unknown = "permission_unknown";
// The compiled-in updater key does not read.
inline constexpr std::string_view updater_key_invalid = "updater_key_invalid";

// Module manifests and what they require of the Core.

// Not a module id.
inline constexpr std::string_view invalid_module_id = "invalid_module_id";
// The manifest_version is not 1.
inline constexpr std::string_view manifest_unsupported = "manifest_unsupported";
// The module is built for another platform.
inline constexpr std::string_view target_incompatible = "target_incompatible";
// The module needs a newer Core.
inline constexpr std::string_view core_version_too_old = "core_version_too_old";
// The Core offers no host API version the module accepts.
inline constexpr std::string_view host_api_incompatible = "host_api_incompatible";
// The Core offers no UI SDK version the module accepts, or none is named.
inline constexpr std::string_view ui_sdk_incompatible = "ui_sdk_incompatible";
// The module's import contract is not one the Core offers.
inline constexpr std::string_view import_contract_incompatible = "import_contract_incompatible";
// The module's export contract is not one the Core offers.
inline constexpr std::string_view export_contract_incompatible = "export_contract_incompatible";
// Worker and UI requirements mixed in one module.
inline constexpr std::string_view invalid_requirements = "invalid_requirements";
// A version requirement does not read.
inline constexpr std::string_view invalid_version_range = "invalid_version_range";
// The module's import source filters break their limits.
inline constexpr std::string_view source_filters_invalid = "source_filters_invalid";

// module_: the module manager and host.

// A module document is not strict JSON of its contract.
inline constexpr std::string_view module_json_invalid = "module_json_invalid";
// A module package could not be downloaded.
inline constexpr std::string_view module_download_failed = "module_download_failed";
// This build has no trust root for modules.
inline constexpr std::string_view module_runtime_unconfigured = "module_runtime_unconfigured";
// The module build a job is pinned to is not installed in the active set.
inline constexpr std::string_view module_version_unavailable = "module_version_unavailable";
// A module API call is malformed.
inline constexpr std::string_view module_frame_invalid = "module_frame_invalid";
// A module API answer is over its size limit.
inline constexpr std::string_view module_frame_too_large = "module_frame_too_large";
// The method is not open to modules.
inline constexpr std::string_view module_permission_denied = "module_permission_denied";
// The panel's session closed during the call.
inline constexpr std::string_view module_session_closed = "module_session_closed";
// A saved panel state of another form or over its limits.
inline constexpr std::string_view module_state_incompatible = "module_state_incompatible";
// A statement of the module registry failed.
inline constexpr std::string_view module_database_error = "module_database_error";
// An unsigned number does not fit the registry's signed 64-bit integers.
inline constexpr std::string_view module_integer_overflow = "module_integer_overflow";
// One module version stored with two archive hashes.
inline constexpr std::string_view module_version_conflict = "module_version_conflict";
// The active module set changed since the plan was made.
inline constexpr std::string_view module_plan_stale = "module_plan_stale";
// The active set's revision cannot grow any more.
inline constexpr std::string_view module_revision_overflow = "module_revision_overflow";
// A download byte count for an unknown operation or above its total.
inline constexpr std::string_view module_progress_invalid = "module_progress_invalid";
// No module operation has that id.
inline constexpr std::string_view module_operation_missing = "module_operation_missing";
// No saved module set for that revision.
inline constexpr std::string_view module_rollback_unavailable = "module_rollback_unavailable";
// Another instance holds the module root.
inline constexpr std::string_view module_registry_in_use = "module_registry_in_use";
// A module operation was cut off by the end of the last run.
inline constexpr std::string_view module_operation_interrupted = "module_operation_interrupted";
// More modules in one set than the resolver takes.
inline constexpr std::string_view module_resolver_limit = "module_resolver_limit";
// A module reference that does not fit where it is used.
inline constexpr std::string_view module_ref_invalid = "module_ref_invalid";
// Module metadata that names another module, version, target or archive.
inline constexpr std::string_view module_ref_mismatch = "module_ref_mismatch";
// A module set whose dependencies are not met.
inline constexpr std::string_view module_dependency_conflict = "module_dependency_conflict";
// A module set whose dependencies form a cycle.
inline constexpr std::string_view module_dependency_cycle = "module_dependency_cycle";
// A module package, file or installation over its size limit.
inline constexpr std::string_view module_oversize = "module_oversize";
// Module metadata over its size limit or unreadable.
inline constexpr std::string_view module_manifest_invalid = "module_manifest_invalid";
// The package archive is revoked by the trust state.
inline constexpr std::string_view module_artifact_revoked = "module_artifact_revoked";
// Removal before the pins of the library's jobs are known.
inline constexpr std::string_view module_recovery_pending = "module_recovery_pending";
// Removal of a module that is switched on.
inline constexpr std::string_view module_enabled = "module_enabled";
// A version kept for the rollback of a core update.
inline constexpr std::string_view module_core_recovery_required = "module_core_recovery_required";
// A version leased by a panel or worker, or pinned by a job.
inline constexpr std::string_view module_in_use = "module_in_use";
// A module operation is running.
inline constexpr std::string_view module_operation_active = "module_operation_active";
// A path of the module store or a package that leaves its folder or is not allowed.
inline constexpr std::string_view module_path_invalid = "module_path_invalid";
// Two package paths or entries that name the same file.
inline constexpr std::string_view module_path_collision = "module_path_collision";
// A package or installed file whose content is not what its manifest says.
inline constexpr std::string_view module_hash_mismatch = "module_hash_mismatch";
// A manifest file digest that is not 64 lowercase hexadecimal digits.
inline constexpr std::string_view module_hash_invalid = "module_hash_invalid";
// A package archive cannot be moved into the cache.
inline constexpr std::string_view module_cache_conflict = "module_cache_conflict";
// A package that is not a ZIP archive of the supported form.
inline constexpr std::string_view module_archive_invalid = "module_archive_invalid";
// A package entry or installed file that is a link, folder or special file.
inline constexpr std::string_view module_file_type_invalid = "module_file_type_invalid";
// The files of a package or installation differ from its manifest's list.
inline constexpr std::string_view module_file_list_mismatch = "module_file_list_mismatch";
// An executable flag that does not fit the manifest or the module's kind.
inline constexpr std::string_view module_executable_invalid = "module_executable_invalid";
// A package or installed file of another size than its manifest says.
inline constexpr std::string_view module_size_mismatch = "module_size_mismatch";
// The manifest's entrypoint is not among its files.
inline constexpr std::string_view module_entrypoint_missing = "module_entrypoint_missing";
// A detached signature that is too large, unreadable or does not verify.
inline constexpr std::string_view module_signature_invalid = "module_signature_invalid";
// The signing key is revoked.
inline constexpr std::string_view module_key_revoked = "module_key_revoked";
// The signing key is not in the trust state.
inline constexpr std::string_view module_key_unknown = "module_key_unknown";
// A key for validation builds signed a document of an ordinary build.
inline constexpr std::string_view validation_key_forbidden = "validation_key_forbidden";
// An Ed25519 public key that is damaged, not a curve point or of small order.
inline constexpr std::string_view invalid_public_key = "invalid_public_key";

// worker_: the worker runtime.

// A worker's own error; the worker's code is kept in details.worker_code.
inline constexpr std::string_view worker_failed = "worker_failed";
// A frame over 1 MiB.
inline constexpr std::string_view worker_frame_too_large = "worker_frame_too_large";
// A frame that is not one JSON text, or output cut off mid-frame.
inline constexpr std::string_view worker_invalid_json = "worker_invalid_json";
// No hello first, or a worker that is not the pinned module.
inline constexpr std::string_view worker_handshake_invalid = "worker_handshake_invalid";
// A worker protocol the Core does not speak.
inline constexpr std::string_view worker_protocol_incompatible = "worker_protocol_incompatible";
// A frame for another job.
inline constexpr std::string_view worker_job_mismatch = "worker_job_mismatch";
// A sequence or ordinal out of order or used up.
inline constexpr std::string_view worker_sequence_invalid = "worker_sequence_invalid";
// A module of the wrong kind for the worker's task.
inline constexpr std::string_view worker_kind_invalid = "worker_kind_invalid";
// An outbox reference or file that is not allowed.
inline constexpr std::string_view worker_outbox_invalid = "worker_outbox_invalid";
// An outbox file's digest differs from its reference.
inline constexpr std::string_view worker_outbox_hash = "worker_outbox_hash";
// A canary run broke its budget or differs from its expectation.
inline constexpr std::string_view worker_canary_failed = "worker_canary_failed";
// A signed package without its canary.
inline constexpr std::string_view worker_canary_missing = "worker_canary_missing";

// trust_: trust documents.

// A trust document over 1 MiB.
inline constexpr std::string_view trust_document_oversize = "trust_document_oversize";
// A trust document's signature is damaged or does not verify with the root key.
inline constexpr std::string_view trust_signature_invalid = "trust_signature_invalid";
// A trust document that breaks a rule of its content.
inline constexpr std::string_view trust_document_invalid = "trust_document_invalid";
// A trust document not newer than the one in force.
inline constexpr std::string_view trust_revision_stale = "trust_revision_stale";
// One trust revision stored with two contents.
inline constexpr std::string_view trust_revision_conflict = "trust_revision_conflict";

// export_: exporters and export jobs.

// The exporter did not leave exactly one MDX/MDD pair.
inline constexpr std::string_view export_result_invalid = "export_result_invalid";
// The exporter's files do not read back.
inline constexpr std::string_view export_output_invalid = "export_output_invalid";

// core_: the core update.

// The profile's services are closed for a core update.
inline constexpr std::string_view core_profile_closed = "core_profile_closed";
// An export, a running job or an unfinished stored job keeps a core update waiting.
inline constexpr std::string_view core_jobs_active = "core_jobs_active";
// Library writes are stopped while a prepared core update waits.
inline constexpr std::string_view core_update_prepared = "core_update_prepared";
// This build has no trust keys for core updates.
inline constexpr std::string_view core_updater_unconfigured = "core_updater_unconfigured";
// A core release descriptor over its size limit.
inline constexpr std::string_view core_descriptor_invalid = "core_descriptor_invalid";

// profile_ and working_folder_: the profile and its working folder.

// A profile backup or profile path is refused.
inline constexpr std::string_view profile_backup_invalid = "profile_backup_invalid";
// A migration that needs a profile backup first.
inline constexpr std::string_view profile_upgrade_required = "profile_upgrade_required";
// The profile has no working folder.
inline constexpr std::string_view invalid_working_folder = "invalid_working_folder";
// The working folder cannot be used.
inline constexpr std::string_view working_folder_unavailable = "working_folder_unavailable";
// A profile path that names no profile (no parent, no final name).
inline constexpr std::string_view invalid_profile = "invalid_profile";
// Another opening, restore or relocation holds the profile's lock.
inline constexpr std::string_view profile_in_use = "profile_in_use";
// A backup would be written inside the profile it copies.
inline constexpr std::string_view invalid_backup_location = "invalid_backup_location";
// Too little free space for a backup or a restored copy.
inline constexpr std::string_view backup_space_insufficient = "backup_space_insufficient";
// A backed-up file's size or digest differs from its receipt.
inline constexpr std::string_view profile_backup_corrupt = "profile_backup_corrupt";
// A restore into a profile that holds the module registry.
inline constexpr std::string_view module_root_must_be_external = "module_root_must_be_external";
// An interrupted restore left folders that no rule settles.
inline constexpr std::string_view profile_restore_inconsistent = "profile_restore_inconsistent";
// The chosen working folder already holds, contains or lies inside the profile.
inline constexpr std::string_view working_folder_occupied = "working_folder_occupied";
// The location record of a new working folder could not be saved.
inline constexpr std::string_view working_folder_write_failed = "working_folder_write_failed";

}  // namespace code

// Messages written beside a code in more than one place.
namespace message {

// With internal_error: a background task failed or was lost.
inline constexpr std::string_view background_failed = "Фоновая операция завершилась с ошибкой";
// With database_error, or disk_full from a database.
inline constexpr std::string_view database_failed =
    "Не удалось выполнить операцию с локальной базой";
// With the codes of a failed local file operation.
inline constexpr std::string_view local_data_failed =
    "Не удалось прочитать или записать локальные данные";
// With cancelled.
inline constexpr std::string_view cancelled = "Операция отменена";
// With invalid_data.
inline constexpr std::string_view invalid_data = "Некорректные данные пакета или API";
// With module_database_error, or disk_full from the module registry.
inline constexpr std::string_view module_registry_failed =
    "Не удалось выполнить операцию с registry модулей";
// With module_integer_overflow.
inline constexpr std::string_view module_integer_overflow = "Число выходит за диапазон registry";
// With module_artifact_revoked.
inline constexpr std::string_view module_artifact_revoked = "Этот пакет модуля отозван";
// With the codes of a module panel's own operations.
inline constexpr std::string_view module_ui_failed = "Не удалось выполнить операцию UI-модуля";
// With unsafe_resource_path, for a resource name.
inline constexpr std::string_view unsafe_resource_path = "Недопустимый путь ресурса";

}  // namespace message

}  // namespace wordmere::model
