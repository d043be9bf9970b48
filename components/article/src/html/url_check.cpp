/*
 * Decides whether an attribute's text carries a scheme and, for the special schemes other than
 * "file", whether what follows could name a host. classify_url strips the text, reads the scheme
 * up to its colon and hands the authority to a check that splits off userinfo and port, then tests
 * a bracketed address or a domain. Calls share nothing but one IDNA handle, opened for the first
 * non-ASCII host and kept from then on.
 */
#include "html/url_check.hpp"

#include <unicode/uidna.h>

#include "html/text.hpp"
#include "wordmere/base/percent.hpp"
#include "wordmere/base/url_domain.hpp"

namespace wordmere::article::detail {

namespace {

std::string clean(std::string_view value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    // The cast matters where char is signed: the bytes of a Cyrillic letter would be negative
    // there and be trimmed as if they were controls.
    while (begin < end && static_cast<unsigned char>(value[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char c = value[i];
        // Also inside the text, so "ht", a line feed and "tp:" read as the scheme "http".
        if (c == '\t' || c == '\n' || c == '\r') continue;
        out.push_back(c);
    }
    return out;
}

// Compares exactly, so the scheme has to be in lower case already.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool valid_ipv6(std::string_view inner) {
    if (inner.empty()) return false;
    for (char c : inner) {
        if (!is_ascii_hex(c) && c != ':' && c != '.') return false;
    }
    return inner.find(':') != std::string_view::npos;
}

bool valid_domain(const std::string& host) {
    bool ascii = true;
    for (unsigned char c : host)
        ascii = ascii && c < 0x80;
    std::string ascii_host = host;
    if (!ascii) {
        static UIDNA* idna = [] {
            UErrorCode status = U_ZERO_ERROR;
            return uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        }();
        // Without the converter a non-ASCII host is refused; ASCII hosts never reach this point.
        if (idna == nullptr) return false;
        char buffer[512];
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()),
                                           buffer, sizeof buffer, &info, &status);
        // Faults in the name itself are reported in info.errors while the status still reads as
        // success, so both are tested.
        if (U_FAILURE(status) || info.errors != 0 || n <= 0 ||
            n >= static_cast<int32_t>(sizeof buffer)) {
            return false;
        }
        ascii_host.assign(buffer, static_cast<std::size_t>(n));
    }
    for (unsigned char c : ascii_host) {
        // Runs on the converted name, because the mapping can turn a non-ASCII character into an
        // ASCII one that is forbidden here.
        if (base::is_forbidden_domain_byte(c)) return false;
    }
    // The loop above passes an empty host, which is refused here.
    return !ascii_host.empty();
}

// The authority of a special URL: userinfo dropped, host checked, port at most 65535.
bool valid_authority(std::string_view authority) {
    // The last "@" ends the userinfo: "a@b@host" leaves "host".
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // Brackets come first, since the colons of an IPv6 address would otherwise be taken for the
    // port's. In "[::1]:80" the bracket closes at 4, the inner text is "::1" and the port "80".
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        if (!valid_ipv6(host.substr(1, close - 1))) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else {
        std::size_t colon = host.rfind(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        // Escapes count as the bytes they stand for, so "ex%61mple.com" is checked as
        // "example.com". Decoding can yield broken UTF-8, hence the test before the domain check.
        std::string decoded = base::percent_decode_lenient(host);
        if (!is_valid_utf8(decoded) || !valid_domain(decoded)) return false;
    }
    if (port.size() > 5) {
        // Leading zeros are allowed by the URL standard; only the value counts.
        while (port.size() > 5 && port.front() == '0')
            port.remove_prefix(1);
        // Five digits give at most 99999, so the sum below cannot overflow.
        if (port.size() > 5) return false;
    }
    unsigned value = 0;
    // An empty port, as in "host:", leaves the value 0 and passes.
    for (char c : port) {
        if (!is_ascii_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

UrlInfo classify_url(std::string_view value) {
    std::string url = clean(value);
    UrlInfo info;
    if (url.empty() || !is_ascii_alpha(url[0])) return info;
    std::size_t i = 1;
    while (i < url.size() && (is_ascii_alpha(url[i]) || is_ascii_digit(url[i]) || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.')) {
        ++i;
    }
    // "img/a.png" stops at the slash instead of a colon and stays relative.
    if (i >= url.size() || url[i] != ':') return info;
    std::string scheme;
    for (std::size_t k = 0; k < i; ++k)
        scheme.push_back(ascii_lower(url[k]));
    std::string_view rest = std::string_view(url).substr(i + 1);
    info.scheme = scheme;
    info.form = UrlForm::absolute;
    if (is_special(scheme) && scheme != "file") {
        // Any run of slashes and backslashes is skipped, even none: "http:host" is checked as
        // "host".
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.remove_prefix(1);
        std::size_t end = rest.find_first_of("/\\?#");
        if (!valid_authority(rest.substr(0, end))) info.form = UrlForm::invalid;
    }
    return info;
}

bool is_absolute_web_url(std::string_view value) {
    UrlInfo info = classify_url(value);
    // An invalid URL has its scheme filled in too, so the form must be tested as well.
    return info.form == UrlForm::absolute && (info.scheme == "http" || info.scheme == "https");
}

}  // namespace wordmere::article::detail
