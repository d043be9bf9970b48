#pragma once

// DSL headword lines: escapes resolved, tags dropped, unsorted parts "{…}" kept for display but
// left out of the search text, and optional parts "(…)" expanded into every form they allow,
// within the bytes the caller allows the shorter forms: six optional parts of a long line would
// otherwise make 64 copies of it.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace wordmere::import_dsl {

// At most this many optional parts are expanded (2^n forms); further ones stay as written.
inline constexpr std::size_t kMaxOptionalParts = 6;

struct HeadwordForms {
    std::string display;             // as shown: unsorted parts' text kept, "(…)" as written
    std::string display_html;        // the display as the article's heading shows it
    std::vector<std::string> forms;  // the full form first, then the shorter ones, no repeats
    bool truncated = false;          // more optional parts than are expanded
    bool cut = false;                // shorter forms left out: they would have passed the budget
    bool unbalanced = false;         // a bracket without its partner (read as text)
    std::size_t expanded_bytes = 0;  // what the forms after the first hold together
};

// One headword line (without its line end). White space is collapsed to single spaces. The full
// form is always made; the shorter ones only while together they hold at most `budget` bytes.
HeadwordForms parse_headword(std::string_view line,
                             std::size_t budget = std::numeric_limits<std::size_t>::max());

// Collapses runs of white space into one space and trims both ends.
std::string collapse_white_space(std::string_view text);

}  // namespace wordmere::import_dsl
