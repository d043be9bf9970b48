#pragma once

// The text of a ZIP entry name: its raw bytes when they are UTF-8, otherwise code page 437, the
// encoding of archives written without the UTF-8 flag.

#include <optional>
#include <string>
#include <string_view>

namespace wordmere::sources::detail {

// Nothing when the converter is unavailable.
std::optional<std::string> zip_name_text(std::string_view raw);

}  // namespace wordmere::sources::detail
