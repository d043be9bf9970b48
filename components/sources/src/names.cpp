/*
 * Judges whether names can serve as file names and splits them into stem and extension, by their
 * text alone and without touching the disk. An archive path passes when each of its components
 * passes the single-name check.
 */
#include "wordmere/sources/names.hpp"

#include "wordmere/base/ascii.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::sources {

namespace {

bool allowed(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    switch (cp) {
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return false;
        default:
            return true;
    }
}

}  // namespace

bool is_plain_file_name(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const auto len = base::utf8_sequence_at(text, pos, &cp);
        // A length of 0 must end the loop, as pos would no longer advance.
        if (len == 0 || !allowed(cp)) return false;
        pos += len;
    }
    return true;
}

bool is_safe_archive_path(std::string_view text) {
    std::string path(text);
    for (char& c : path) {
        // A backslash counts as a separator, so "a\..\b" is checked as "a/../b" and refused.
        if (c == '\\') c = '/';
    }
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty()) return false;
    std::string_view rest = path;
    while (true) {
        const auto slash = rest.find('/');
        // A leading or doubled slash gives an empty component, so "/a" and "a//b" fail.
        if (!is_plain_file_name(rest.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

std::string_view name_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot starts no extension: ".css" has none, and name_stem returns it whole.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view name_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// lower_ascii must already be lower case, as only the name's side is folded.
bool has_extension(std::string_view name, std::string_view lower_ascii) {
    const auto ext = name_extension(name);
    if (ext.size() != lower_ascii.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        if (base::ascii_lower(ext[i]) != lower_ascii[i]) return false;
    }
    return true;
}

}  // namespace wordmere::sources
