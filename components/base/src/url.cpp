/*
 * Parses absolute URLs in the manner of the WHATWG URL Standard and writes them back as text. The
 * input is trimmed, its scheme read, and for the special schemes the authority, host, path, query
 * and fragment follow in that order; "file" branches off before the authority. Parts are encoded
 * or normalised as they are stored, so writing the URL out only joins them. A fault in any part
 * gives no result instead of a partial one.
 */
#include "wordmere/base/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <memory>

#include "wordmere/base/hex.hpp"
#include "wordmere/base/percent.hpp"
#include "wordmere/base/url_domain.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::base {

namespace {

bool alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}
// A backslash separates like a slash because only special schemes get as far as the code that uses
// this.
bool slash(char c) {
    return c == '/' || c == '\\';
}

// The percent-encode sets, as tests on one byte; every byte of a non-ASCII character is encoded.
bool c0_set(unsigned char c) {
    return c < 0x20 || c > 0x7E;
}
// "#" is not in this set: a fragment runs to the end of the text, so a further "#" in it is plain
// data.
bool fragment_set(unsigned char c) {
    return c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
    return c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) {
    return query_set(c) || c == '\'';
}
bool path_set(unsigned char c) {
    return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool userinfo_set(unsigned char c) {
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '|';
}

// "%" is in none of the sets above, so an escape already present is kept and not encoded twice,
// while a space becomes "%20".
template <typename Set>
void encode_into(std::string& out, std::string_view bytes, Set in_set) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c)) {
            out += '%';
            out += static_cast<char>("0123456789ABCDEF"[c >> 4]);
            out += static_cast<char>("0123456789ABCDEF"[c & 0xF]);
        } else {
            out += ch;
        }
    }
}

bool is_drive_letter(std::string_view s) {
    return s.size() == 2 && alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
    return s.size() == 2 && alpha(s[0]) && s[1] == ':';
}

// An encoded dot counts as a dot, so "%2e" segments are resolved like plain ones and do not stay
// in the path.
bool single_dot(std::string_view s) {
    return s == "." || lowered(s) == "%2e";
}
bool double_dot(std::string_view s) {
    const auto l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// An IPv4 part: decimal, octal after a leading 0, hexadecimal after 0x. Values past 2^32 are
// kept as 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // "0x7f" is 127 and "017" is 15, while "08" is refused since 8 is no octal digit. A lone "0"
    // stays decimal, and "0x" with nothing behind it is 0.
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t too_big = (1ull << 32) + 1;
    for (const char c : s) {
        const int d = hex_digit_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(d);
        // The cap keeps the next multiplication by up to 16 far below the 64-bit limit, however
        // long the text.
        if (value > too_big) value = too_big;
    }
    return value;
}

// Gives at least one part, so back() is valid on the result; "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

// Tells whether a host has to be an IPv4 address, going by its last part and overlooking one dot
// at the end. Once this is true, a host that does not parse as an address is refused and not taken
// for a name.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    bool all_digits = !last.empty();
    for (const char c : last)
        all_digits = all_digits && digit(c);
    return all_digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Each number but the last stands for one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills all the bytes left over: with two numbers it must be below 2^24, so
    // "1.256" is 1.0.1.0.
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

// Takes the text between the brackets and returns the shortest form with brackets put back.
// `piece` is the next of eight 16-bit slots; `compress` is the slot just after a "::", or -1 if
// there was none.
std::optional<std::string> parse_ipv6(std::string_view s) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Gives '\0' past the end, so looking one character ahead needs no check of its own.
    const auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    const auto eof = [&] { return p >= s.size(); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (!eof()) {
        // Keeps the writes below inside the eight slots and refuses a ninth piece.
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A separator after a piece is consumed with it, so a colon here belongs to a "::",
            // and a second one would be ambiguous.
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && !eof() && hex_digit_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.' && !eof()) {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were the first decimal number of a dotted tail, so they
            // are read again.
            p -= static_cast<std::size_t>(length);
            // The dotted tail fills two slots, so slot 6 is the last it can start in.
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (!eof()) {
                int part = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (eof() || !digit(at(p))) return std::nullopt;
                while (!eof() && digit(at(p))) {
                    const int n = at(p) - '0';
                    if (part == -1) {
                        part = n;
                    } else if (part == 0) {
                        return std::nullopt;
                    } else {
                        part = part * 10 + n;
                    }
                    if (part > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share a slot: 192 and 168 become 192 * 256 + 168 = 0xC0A8.
                address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(
                    address[static_cast<std::size_t>(piece)] * 0x100 + part);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (!eof() && at(p) == ':') {
            ++p;
            // A single colon must have something behind it, so "1:2:" fails while "1::" is fine.
            if (eof()) return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // Moves the pieces behind "::" to the end, leaving zeros in the gap. In "1::2" the 2 sits
        // in slot 2, compress is 2 and piece is 3, so one swap takes it to slot 7.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces becomes "::".
    int best = -1;
    // Starting at 1 leaves a single zero piece written as "0"; the strict comparison below keeps
    // the first of equally long runs.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0)
            ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool skipping = false;
    for (int i = 0; i < 8; ++i) {
        if (skipping && address[static_cast<std::size_t>(i)] == 0) continue;
        skipping = false;
        if (best == i) {
            // The piece before the run has already written one colon, so both are needed only at
            // the start.
            out += i == 0 ? "::" : ":";
            skipping = true;
            continue;
        }
        const unsigned v = address[static_cast<std::size_t>(i)];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is always written, so 0 comes out as
            // "0".
            if (d == 0 && !started && shift != 0) continue;
            started = true;
            out += hex_digit(d);
        }
        if (i != 7) out += ':';
    }
    return out + "]";
}

// UTS #46 ToASCII, non-transitional, with the checks of bidi and joiners but neither hyphen nor
// length checks nor the STD3 rules.
const UIDNA* idna() {
    static const std::unique_ptr<UIDNA, decltype(&uidna_close)> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return std::unique_ptr<UIDNA, decltype(&uidna_close)>(U_SUCCESS(status) ? made : nullptr,
                                                              &uidna_close);
    }();
    return instance.get();
}

// Plain ASCII names are only lowercased; others go through ICU. An ASCII name with an "xn--" label
// goes there too, so that the encoded label is checked.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (const char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    bool punycode = false;
    for (const auto label : split_dots(domain))
        punycode = punycode || lowered(label.substr(0, 4)) == "xn--";
    std::string result;
    if (ascii && !punycode) {
        result = lowered(domain);
    } else {
        const UIDNA* converter = idna();
        if (converter == nullptr) return std::nullopt;
        std::string out(domain.size() * 4 + 64, '\0');
        for (int round = 0; round < 2; ++round) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t n = uidna_nameToASCII_UTF8(
                converter, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                static_cast<int32_t>(out.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && round == 0) {
                // On overflow ICU reports the length it needs, so the second round has room.
                out.resize(static_cast<std::size_t>(n) + 1);
                continue;
            }
            // These findings do not refuse a host, which matches the ASCII branch: it checks
            // neither empty labels, lengths nor hyphens.
            constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                         UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4;
            if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
            out.resize(static_cast<std::size_t>(n));
            break;
        }
        result = std::move(out);
    }
    // Mapping can leave nothing, as with a lone soft hyphen, and an empty host is refused.
    if (result.empty()) return std::nullopt;
    return result;
}

std::optional<std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Escapes are decoded first, so "ex%41mple" ends as "example". The byte and IPv4 tests come
    // after the mapping because decoding and mapping can both produce new ASCII characters, such
    // as digits from full-width ones.
    const std::string domain = to_lossy_utf8(percent_decode_lenient(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (const char c : *ascii) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

// The path, then the query and the fragment, from `p` on.
void parse_path_on(Url& url, std::string_view s, std::size_t p) {
    std::string buffer;
    while (true) {
        const bool end = p >= s.size();
        const char c = end ? '\0' : s[p];
        // `end` is tested apart from `c`, so a NUL inside the text is encoded as "%00" and not
        // taken for the end.
        if (end || slash(c) || c == '?' || c == '#') {
            if (double_dot(buffer)) {
                shorten_path(url);
                // A dot segment in last place leaves an empty segment, which keeps the closing
                // slash: "/a/b/.." becomes "/a/".
                if (!slash(c)) url.path.emplace_back();
            } else if (single_dot(buffer) && !slash(c)) {
                url.path.emplace_back();
            } else if (!single_dot(buffer)) {
                // "C|" as the first segment is stored as "C:", so a drive has one spelling and
                // shorten_path recognises it.
                if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) {
                    buffer[1] = ':';
                }
                url.path.push_back(buffer);
            }
            buffer.clear();
            if (end) return;
            if (c == '?') {
                const auto hash = s.find('#', p + 1);
                std::string query;
                encode_into(query,
                            s.substr(p + 1, hash == std::string_view::npos ? hash : hash - p - 1),
                            special_query_set);
                // Set even when empty, so "?" with nothing after it is told apart from no query
                // and is written out again.
                url.query = std::move(query);
                if (hash == std::string_view::npos) return;
                p = hash;
            }
            // Reads s[p] and not `c`, since p may just have moved from the "?" to the "#" that
            // ends the query.
            if (s[p] == '#') {
                std::string fragment;
                encode_into(fragment, s.substr(p + 1), fragment_set);
                url.fragment = std::move(fragment);
                return;
            }
        } else {
            encode_into(buffer, std::string_view(&s[p], 1), path_set);
        }
        ++p;
    }
}

// After the host: a path start, which for special URLs swallows one slash.
void parse_after_host(Url& url, std::string_view s, std::size_t p) {
    if (p < s.size() && slash(s[p])) ++p;
    parse_path_on(url, s, p);
}

std::optional<Url> parse_file(Url url, std::string_view s) {
    url.host.clear();
    if (s.empty() || !slash(s[0])) {
        parse_path_on(url, s, 0);
        return url;
    }
    if (s.size() < 2 || !slash(s[1])) {
        parse_path_on(url, s, 1);
        return url;
    }
    const std::size_t start = 2;
    std::size_t end = start;
    while (end < s.size() && !slash(s[end]) && s[end] != '?' && s[end] != '#')
        ++end;
    const auto buffer = s.substr(start, end - start);
    if (is_drive_letter(buffer)) {
        parse_path_on(url, s, start);
        return url;
    }
    if (!buffer.empty()) {
        auto host = parse_host(buffer);
        if (!host) return std::nullopt;
        // parse_host has already lowercased the name, so any spelling of "localhost" equals an
        // empty host.
        url.host = *host == "localhost" ? std::string() : std::move(*host);
    }
    parse_after_host(url, s, end);
    return url;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
    if (!is_valid_utf8(raw)) return std::nullopt;
    std::size_t b = 0;
    std::size_t e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20)
        --e;
    std::string s;
    // Tabs and line breaks are dropped everywhere before parsing, even within the scheme or host;
    // other inner characters stay for the later steps.
    for (const char c : raw.substr(b, e - b)) {
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    }

    // There is no base URL to resolve against, so text without a scheme is refused.
    if (s.empty() || !alpha(s[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < s.size() &&
           (alpha(s[i]) || digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    Url url;
    url.scheme = lowered(std::string_view(s).substr(0, i));
    const std::string_view rest = std::string_view(s).substr(i + 1);
    url.special = url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
                  url.scheme == "wss" || url.scheme == "ftp" || url.scheme == "file";
    // For other schemes only the scheme is kept: "mailto:x" is accepted, and href() gives
    // "mailto:".
    if (!url.special) return url;
    if (url.scheme == "file") return parse_file(std::move(url), rest);

    std::size_t p = 0;
    while (p < rest.size() && slash(rest[p]))
        ++p;
    std::size_t end = p;
    while (end < rest.size() && !slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
        ++end;
    std::string_view authority = rest.substr(p, end - p);
    // The last "@" ends the user information, so "a@b@c" has the host "c" and the username
    // "a%40b".
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        // The first colon divides name from password; later ones belong to the password and are
        // encoded.
        const auto colon = userinfo.find(':');
        encode_into(url.username, userinfo.substr(0, colon), userinfo_set);
        if (colon != std::string_view::npos) {
            encode_into(url.password, userinfo.substr(colon + 1), userinfo_set);
        }
        authority.remove_prefix(at + 1);
    }
    std::size_t colon = std::string_view::npos;
    // Colons inside brackets are part of an IPv6 address, so "[::1]:80" is split at the last one.
    bool brackets = false;
    for (std::size_t k = 0; k < authority.size(); ++k) {
        if (authority[k] == '[') brackets = true;
        if (authority[k] == ']') brackets = false;
        if (authority[k] == ':' && !brackets) {
            colon = k;
            break;
        }
    }
    const auto host_text = authority.substr(0, colon);
    if (host_text.empty()) return std::nullopt;
    if (colon != std::string_view::npos) {
        const auto port_text = authority.substr(colon + 1);
        std::uint32_t port = 0;
        for (const char c : port_text) {
            if (!digit(c)) return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so the sum cannot overflow however many digits follow.
            if (port > 65535) return std::nullopt;
        }
        if (!port_text.empty() && default_port(url.scheme) != port) {
            url.port = static_cast<std::uint16_t>(port);
        }
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    parse_after_host(url, rest, end);
    return url;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (!special) return out;
    out += "//";
    // A password without a username still needs the "@" and comes out as ":secret@".
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
    // Each segment brings its own slash, so a path of one empty segment is written as "/".
    for (const auto& segment : path)
        out += "/" + segment;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace wordmere::base
