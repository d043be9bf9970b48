/*
 * Escapes text for DSL, decodes HTML character references, and brings resource keys and media
 * references to one spelling so that they can be matched. dsl_resource_names turns package keys
 * into a table of archive names; resolve_media_reference gives an article's reference the same
 * form and looks it up there, first exactly, then ignoring ASCII case. The reference decoders
 * append to the caller's string and move its position on success alone, so a reference they refuse
 * stays in the text as written.
 */
#include "wordmere/exporter/dsl_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "wordmere/base/percent.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::exporter {

namespace {

struct NamedReference {
    std::string_view name;
    std::string_view value;
};

constexpr NamedReference kNamedReferences[] = {
#include "html_entities.inc"
};

// Built at compile time with one flag per byte value, so escaping costs one lookup per byte. Bytes
// from 0x80 up stay false, which lets multi-byte UTF-8 sequences through whole.
constexpr std::array<bool, 256> dsl_special_table() {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("#()<>@[\\]{}~"))
        table[c] = true;
    return table;
}
constexpr auto kDslSpecial = dsl_special_table();

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A binary search: the included table must be sorted by name in byte order, or entries out of
// place may not be found.
const NamedReference* find_named(std::string_view name) {
    const auto* end = std::end(kNamedReferences);
    const auto* it = std::lower_bound(
        std::begin(kNamedReferences), end, name,
        [](const NamedReference& ref, std::string_view key) { return ref.name < key; });
    if (it == end || it->name != name) return nullptr;
    return it;
}

// What a numeric reference of 0x80..0x9F stands for, as windows-1252 reads the byte.
char32_t windows_1252(char32_t cp) {
    // Entry 0 is for 0x80, so `cp` must lie in 0x80..0x9F: 0x93 reads entry 19, U+201C. Some
    // positions, such as 0x81, map to themselves.
    static constexpr char32_t kTable[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return kTable[cp - 0x80];
}

// A numeric reference after "&#" at `pos`; advances past it. False when no digit follows.
bool decode_numeric(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t i = pos;
    bool hex = false;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    }
    const std::size_t digits_start = i;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never overflows
    }
    // "&#x" without a hex digit ends here too, with `pos` and `out` untouched.
    if (i == digits_start) return false;
    // The semicolon is optional: "&#65 b" gives "A b".
    if (i < text.size() && text[i] == ';') ++i;
    char32_t cp = static_cast<char32_t>(value);
    // Zero, surrogates and values past U+10FFFF become U+FFFD, so append_utf8 is not handed any of
    // them.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    } else if (cp >= 0x80 && cp <= 0x9F) {
        cp = windows_1252(cp);
    }
    base::append_utf8(out, cp);
    pos = i;
    return true;
}

// A named reference after "&" at `pos`: the longest name of the table that the text starts with.
bool decode_named(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t end = pos;
    // The limit of 32 letters and digits, plus a semicolon, bounds the search below to 33 lookups.
    while (end < text.size() && end - pos < 32 && is_ascii_alnum(text[end]))
        ++end;
    if (end < text.size() && text[end] == ';') ++end;
    // Shortens the candidate from the right: "ampx" is tried before "amp". A semicolon is part of
    // the looked-up name, so it is consumed only if the matching entry has it.
    for (std::size_t len = end - pos; len > 0; --len) {
        if (const auto* ref = find_named(text.substr(pos, len))) {
            out.append(ref->value);
            pos += len;
            return true;
        }
    }
    return false;
}

}  // namespace

// Copies the runs between special characters whole and puts a backslash before each special one:
// "a[b]" becomes "a\[b\]". `text` must not view into `out`, since appending may move the buffer.
void append_dsl_text(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!kDslSpecial[static_cast<unsigned char>(text[i])]) continue;
        out.append(text.substr(start, i - start));
        out.push_back('\\');
        out.push_back(text[i]);
        start = i + 1;
    }
    out.append(text.substr(start));
}

std::string escape_dsl_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_dsl_text(out, text);
    return out;
}

// Inside quotes just the backslash and the quote need escaping. Each CR or LF becomes a space, so
// the value stays on one line; a CRLF pair gives two spaces.
std::string escape_dsl_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
            case '\\':
                out.append("\\\\");
                break;
            case '"':
                out.append("\\\"");
                break;
            case '\r':
            case '\n':
                out.push_back(' ');
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// One pass, and decoded output is not scanned again: "&#38;lt;" gives the text "&lt;", not "<".
std::string decode_character_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    std::size_t i = 0;
    while ((i = text.find('&', i)) != std::string_view::npos) {
        out.append(text.substr(start, i - start));
        std::size_t pos = i + 1;
        bool decoded = false;
        if (pos < text.size() && text[pos] == '#') {
            ++pos;
            decoded = decode_numeric(text, pos, out);
        } else {
            decoded = decode_named(text, pos, out);
        }
        if (decoded) {
            i = start = pos;
        } else {
            // Keeps the "&" and resumes right after it, whatever `pos` reached, so "&&#65;" gives
            // "&A".
            out.push_back('&');
            start = ++i;
        }
    }
    out.append(text.substr(start));
    return out;
}

// References are decoded before percent escapes, so an "&" that comes from "%26" does not start a
// reference. The UTF-8 repair is last because percent escapes can produce any bytes.
std::string decode_reference_text(std::string_view text) {
    return base::to_lossy_utf8(base::percent_decode_lenient(decode_character_references(text)));
}

std::optional<std::string> dsl_resource_name(std::string_view key) {
    std::size_t skip = 0;
    while (skip < key.size() && (key[skip] == '/' || key[skip] == '\\'))
        ++skip;
    std::string name(key.substr(skip));
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.back() == '/') return std::nullopt;
    std::size_t segment = 0;
    // Runs one step past the end so that the last segment is checked as well. "img//a.png" fails
    // on its empty segment.
    for (std::size_t pos = 0; pos <= name.size(); ++pos) {
        if (pos == name.size() || name[pos] == '/') {
            const std::string_view part(name.data() + segment, pos - segment);
            if (part.empty() || part == "." || part == "..") return std::nullopt;
            segment = pos + 1;
        }
    }
    // Tests code points, not bytes: 0x80..0x9F also occur as continuation bytes of ordinary
    // letters. next_code_point advances `pos`.
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t cp = base::next_code_point(name, pos);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == ':') return std::nullopt;
    }
    return name;
}

namespace {

// Letters outside ASCII keep their case, so names that differ in the case of such letters do not
// match.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

DslResourceTable dsl_resource_names(std::vector<storage::PackageResource> resources) {
    DslResourceTable table;
    for (auto& resource : resources) {
        auto name = dsl_resource_name(resource.key);
        // Two keys may give one name ("a\b" and "a/b"): the archive keeps the first.
        if (!name || table.names_.contains(*name)) continue;
        table.names_.insert(*name);
        auto [it, inserted] = table.folded_.emplace(ascii_lower(*name), *name);
        // An empty value marks a folded name shared by several files: after "A.png" and "a.png",
        // "A.PNG" finds neither, while the exact spellings still resolve.
        if (!inserted) it->second.clear();
        table.resources_.push_back({std::move(*name), std::move(resource)});
    }
    return table;
}

std::optional<std::string> DslResourceTable::find_ignoring_case(const std::string& name) const {
    const auto it = folded_.find(ascii_lower(name));
    if (it == folded_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::optional<std::string> resolve_media_reference(std::string_view reference,
                                                   const DslResourceTable& table) {
    const std::string decoded = decode_reference_text(reference);
    std::string_view rest = decoded;
    // Leading "./" and slashes go because table names start with their first segment. A ".." is
    // not resolved, and as no table name has such a segment, the reference finds nothing.
    while (rest.starts_with("./"))
        rest.remove_prefix(2);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    std::string name(rest);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (table.contains(name)) return name;
    return table.find_ignoring_case(name);
}

}  // namespace wordmere::exporter
