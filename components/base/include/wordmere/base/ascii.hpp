#pragma once

// Letter case of ASCII alone, as protocols and file formats compare names (header fields, URL
// schemes, file extensions): A-Z and a-z match each other; every other byte, UTF-8 included,
// only itself. No locale is consulted.

#include <cstddef>
#include <string_view>

namespace wordmere::base {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

constexpr bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

}  // namespace wordmere::base
