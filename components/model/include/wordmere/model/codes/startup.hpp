#pragma once

// The codes of the start-up sequence and the module-host configuration.
// Part of the codes table (see error_codes.hpp): each code once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

// The built-in trust root does not read: bad base64 or a root key of the wrong length.
inline constexpr std::string_view module_trust_invalid = "module_trust_invalid";
// The module root and the profile overlap: one lies inside the other.
inline constexpr std::string_view module_root_invalid = "module_root_invalid";

}  // namespace code

}  // namespace wordmere::model
