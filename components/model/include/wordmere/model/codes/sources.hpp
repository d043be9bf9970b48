#pragma once

// The codes of import selection flows: importer choice, the module API's source operations and
// downloads. Part of the codes table (see error_codes.hpp): each code once, with its meaning above
// it.

#include <string_view>

namespace wordmere::model {

namespace code {

// A link given as an import source could not be downloaded (connection, TLS, time-out, a refused
// redirect, an error status, a broken body).
inline constexpr std::string_view download_failed = "download_failed";
// Another import-source preparation of the same panel session is running.
inline constexpr std::string_view source_preparation_busy = "source_preparation_busy";
// The password typed for an archive is longer than the limit.
inline constexpr std::string_view invalid_archive_password = "invalid_archive_password";
// A starter package is not the module its place in the starter table names.
inline constexpr std::string_view starter_module_mismatch = "starter_module_mismatch";

}  // namespace code

}  // namespace wordmere::model
