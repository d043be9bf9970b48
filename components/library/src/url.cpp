/*
 * Splits a URL into owned strings through one libcurl handle. parse_url sets the whole text on the
 * handle and then reads each piece back with part(), while the two deleters free curl's memory on
 * every return path. Without a scheme or a normal form the parse fails; a missing host or path
 * becomes an empty string, and the other parts stay none.
 */
#include "url.hpp"

#include <curl/curl.h>

#include <memory>

namespace wordmere::library::detail {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// A part of the URL, none when the URL lacks it; `flags` as curl_url_get takes them.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, TextDeleter> text(raw);
    return std::string(text.get());
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // curl reads a C string: a NUL inside would cut the text short unseen.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    // A string_view need not end in a NUL, so curl gets a terminated copy.
    const std::string input(text);
    if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    ParsedUrl out;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    out.scheme = std::move(*scheme);
    // Folds ASCII letters only, whatever the locale: "HTTP" becomes "http".
    for (char& c : out.scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.host = part(url.get(), CURLUPART_HOST).value_or("");
    out.port = part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    out.path = part(url.get(), CURLUPART_PATH).value_or("");
    out.query = part(url.get(), CURLUPART_QUERY);
    out.fragment = part(url.get(), CURLUPART_FRAGMENT);
    out.user = part(url.get(), CURLUPART_USER);
    out.password = part(url.get(), CURLUPART_PASSWORD);
    auto normal = part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!normal) return std::nullopt;
    out.normal = std::move(*normal);
    return out;
}

}  // namespace wordmere::library::detail
