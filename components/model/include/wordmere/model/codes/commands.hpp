#pragma once

// The codes of the command layer: the command frame and the commands' own refusals.
// Part of the codes table (see error_codes.hpp): each code once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

}  // namespace code

}  // namespace wordmere::model
