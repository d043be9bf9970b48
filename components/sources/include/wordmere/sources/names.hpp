#pragma once

// The name rules of import staging: one rule for every text that becomes a single path component
// (archive members, MDX set files, selection and export file names), one for member paths inside
// archives, and the extension and stem of a last path component as the staging code reads them.

#include <string_view>

namespace wordmere::sources {

// A normal single component: not empty, not "." or "..", valid UTF-8, and no character in
// U+0000..U+001F, U+007F..U+009F or * / : < > ? \ |. Device names such as "CON" pass.
bool is_plain_file_name(std::string_view text);

// "\" reads as "/", trailing "/" are dropped (a folder entry), and every part left must be a
// plain file name; so "", "/", "/a", "a//b" and "../a" are refused.
bool is_safe_archive_path(std::string_view text);

// The text after the last "." of a name, when that "." is not its first byte; empty otherwise.
std::string_view name_extension(std::string_view name);
// The name without its extension and that ".": the whole name when it has none.
std::string_view name_stem(std::string_view name);
// Whether the extension is `lower_ascii` (given in lower case) in any ASCII letter case.
bool has_extension(std::string_view name, std::string_view lower_ascii);

}  // namespace wordmere::sources
