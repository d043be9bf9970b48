#pragma once

// The codes of the module host: panel sessions, permissions, the asset server, the module API and module operations.
// Part of the codes table (see error_codes.hpp): each code once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

}  // namespace code

}  // namespace wordmere::model
