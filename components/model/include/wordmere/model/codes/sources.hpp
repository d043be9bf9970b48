#pragma once

// The codes of import selection flows: importer choice, the module API's source operations and downloads.
// Part of the codes table (see error_codes.hpp): each code once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

}  // namespace code

}  // namespace wordmere::model
