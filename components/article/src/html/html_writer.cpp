/*
 * Escapes text and attribute values for HTML output and tells which element names are void. Both
 * public escapers run the same loop and differ only in the byte table they pass, which decides
 * whether a double quote is replaced. They append to the caller's string and leave what it already
 * holds.
 */
#include "html/html_writer.hpp"

#include <array>

namespace wordmere::article {

namespace {

// Appends `text` with the bytes marked in `table` replaced by their character references. NUL
// never reaches the output: parsers drop or replace it anyway.
template <typename Table>
void append_escaped(std::string& out, std::string_view text, const Table& table) {
    // Start of the bytes not yet copied, so plain stretches go out in one append: "a<b" gives "a",
    // "&lt;", then "b" after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // A no-break space is the two bytes C2 A0 in UTF-8, so C2 alone decides nothing: C2 A9 is
        // copied as it stands.
        bool nbsp =
            c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0;
        if (!table[c] && !nbsp) continue;
        out.append(text.substr(run, i - run));
        if (nbsp) {
            out.append("&nbsp;");
            // Steps over A0 as well, so that `run` begins after the whole character.
            ++i;
        } else {
            switch (c) {
                case '&':
                    out.append("&amp;");
                    break;
                case '<':
                    out.append("&lt;");
                    break;
                case '>':
                    out.append("&gt;");
                    break;
                case '"':
                    out.append("&quot;");
                    break;
                default:
                    break;  // NUL: dropped
            }
        }
        run = i + 1;
    }
    out.append(text.substr(run));
}

constexpr std::array<bool, 256> make_table(bool quote) {
    std::array<bool, 256> table{};
    // A byte marked here needs its own case in append_escaped, or it is dropped as NUL is.
    table['&'] = table['<'] = table['>'] = true;
    table[0] = true;
    table['"'] = quote;
    return table;
}

constexpr auto kTextTable = make_table(false);
constexpr auto kAttributeTable = make_table(true);

}  // namespace

void append_escaped_text(std::string& out, std::string_view text) {
    append_escaped(out, text, kTextTable);
}

void append_escaped_attribute(std::string& out, std::string_view value) {
    append_escaped(out, value, kAttributeTable);
}

namespace detail {

bool is_void_element(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base",   "br",    "col",  "embed",
                                                 "hr",    "img",    "input", "link", "meta",
                                                 "param", "source", "track", "wbr"};
    // The comparison is exact, so names must come in lower case: "BR" is not found.
    for (std::string_view v : kVoid) {
        if (v == name) return true;
    }
    return false;
}

}  // namespace detail

}  // namespace wordmere::article
