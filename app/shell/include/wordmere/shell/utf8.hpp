#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wordmere/json/utf8.hpp"

namespace wordmere::shell {

using json::is_valid_utf8;
// Invalid sequences become U+FFFD; for showing bytes that are not text.
using json::to_lossy_utf8;
std::string base64_encode(std::string_view bytes);

}  // namespace wordmere::shell

namespace wordmere::shell {

// Standard alphabet with padding; nothing for text that is not canonical base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wordmere::shell
