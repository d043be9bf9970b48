#pragma once

// The codes of the command layer: the command frame and the commands' own refusals.
// Part of the codes table (see error_codes.hpp): each code once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

// A search's request id is empty or longer than 128 bytes.
inline constexpr std::string_view invalid_request_id = "invalid_request_id";
// A group's title is blank or too long, or it names too many dictionaries.
inline constexpr std::string_view invalid_group = "invalid_group";

}  // namespace code

}  // namespace wordmere::model
