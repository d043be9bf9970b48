#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordmere::shell {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD; for showing bytes that are not text.
std::string to_lossy_utf8(std::string_view bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace wordmere::shell

namespace wordmere::shell {

// Standard alphabet with padding; nothing for text that is not canonical base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wordmere::shell
