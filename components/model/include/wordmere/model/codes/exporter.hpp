#pragma once

// The codes of exports: preparation, the DSL exporter, export jobs, naming, the journal and
// exporter modules. Part of the codes table (see error_codes.hpp): each code once, with its meaning
// above it.

#include <string_view>

namespace wordmere::model {

namespace code {

// The application is exiting: no export starts any more.
inline constexpr std::string_view export_closed = "export_closed";
// An export is running; only one runs at a time.
inline constexpr std::string_view export_busy = "export_busy";
// The latest export kept nothing to retry with.
inline constexpr std::string_view export_retry_unavailable = "export_retry_unavailable";
// The export id is not the latest export's.
inline constexpr std::string_view export_not_found = "export_not_found";
// An export ended by an internal fault.
inline constexpr std::string_view export_failed = "export_failed";
// A result folder name that breaks the name rules.
inline constexpr std::string_view export_name_invalid = "export_name_invalid";
// The requested result folder name is taken.
inline constexpr std::string_view export_destination_exists = "export_destination_exists";
// The export recovery journal folder is not a real folder.
inline constexpr std::string_view export_journal_invalid = "export_journal_invalid";
// An entry has no headword that DSL can carry.
inline constexpr std::string_view invalid_headword = "invalid_headword";
// The resource archive of a DSL export could not be written.
inline constexpr std::string_view export_archive_failed = "export_archive_failed";

}  // namespace code

}  // namespace wordmere::model
