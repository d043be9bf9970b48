#pragma once

// Absolute URLs as the WHATWG URL Standard parses them, for links that leave the machine or name
// a local file: the special schemes (http, https, ws, wss, ftp, file) are parsed and normalised in
// full, hosts through UTS #46 (ICU, non-transitional) or as IPv4 and IPv6 addresses. A URL of any
// other scheme is read as far as its scheme only, which is all its callers look at. Relative
// references (no scheme) do not parse: there is never a base URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wordmere::base {

struct Url {
    std::string scheme;  // lower case, without ":"
    bool special = false;
    // The fields below are set for special schemes only.
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::string host;      // serialized: a lower-case ASCII domain, IPv4 dotted, or [IPv6]
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::vector<std::string> path;      // segments, percent-encoded
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The normalised serialization (the "href") of a special URL; "scheme:" otherwise.
    std::string href() const;
};

// Nothing when the text is no absolute URL.
std::optional<Url> parse_url(std::string_view input);

}  // namespace wordmere::base
