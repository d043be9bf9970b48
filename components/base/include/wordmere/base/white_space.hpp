#pragma once

// Unicode White_Space over UTF-8 text, as names, titles, headwords and header values are trimmed
// everywhere outside HTML's own syntax. A byte that starts no well-formed sequence is not white
// space: it is kept, and it ends a trim.

#include <string>
#include <string_view>

namespace wordmere::base {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// The text with each run of White_Space inside it made one U+0020 and none left at either end.
std::string collapse_white_space(std::string_view text);

}  // namespace wordmere::base
