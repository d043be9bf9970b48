#pragma once

// The URL parser that links and the resource origin are checked with: a thin layer over libcurl's
// URL interface. A scheme the parser does not know is taken as it stands.

#include <optional>
#include <string>
#include <string_view>

namespace wordmere::library::detail {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;
    std::optional<std::string> port;  // none when absent or the scheme's default
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string normal;  // the URL written back in its normal form
};

// None when the text is no absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace wordmere::library::detail
