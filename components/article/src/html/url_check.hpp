#pragma once

// The little of URL parsing that article links need: does a text carry a scheme, and is an http or
// https address well formed enough to be opened.

#include <optional>
#include <string>
#include <string_view>

namespace wordmere::article::detail {

enum class UrlForm {
    relative,  // no scheme: resolved against the page, so it can only name the page's own things
    absolute,
    invalid,  // has a scheme but cannot be an address
};

struct UrlInfo {
    UrlForm form = UrlForm::relative;
    std::string scheme;  // lower case, for absolute URLs
};

// Classifies a URL-valued attribute as a browser's URL parser sees it (leading and trailing
// controls and spaces ignored, tabs and line breaks removed).
UrlInfo classify_url(std::string_view value);

// True when the text parses as an absolute http or https URL with a valid host.
bool is_absolute_web_url(std::string_view value);

}  // namespace wordmere::article::detail
