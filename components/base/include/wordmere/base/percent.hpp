#pragma once

// Percent-decoding of URL text, in its two rules: the lenient one of page addresses and links
// (a malformed escape stays as it is) and the strict one of file URLs (a malformed escape is
// refused). Neither treats "+" as a space.

#include <optional>
#include <string>
#include <string_view>

namespace wordmere::base {

// "%" followed by two hexadecimal digits (either case) becomes that byte; everything else,
// a "%" without two digits after it included, stays.
std::string percent_decode_lenient(std::string_view text);

// The same, but every "%" must be followed by two hexadecimal digits: nothing otherwise.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace wordmere::base
