#include "headword.hpp"

#include <unordered_set>

#include "forward_find.hpp"

namespace wordmere::import_dsl {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// The headword split into plain pieces and optional pieces, unsorted text removed.
struct Piece {
    std::string text;
    bool optional = false;
};

}  // namespace

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (is_space(c) || c == '\r' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

HeadwordForms parse_headword(std::string_view line) {
    HeadwordForms out;
    std::vector<Piece> pieces(1);
    std::string display;
    int unsorted = 0;
    bool optional = false;
    ForwardFind close_bracket(line, ']');
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            display.push_back(next);
            if (unsorted == 0) pieces.back().text.push_back(next);
            continue;
        }
        if (c == '[') {
            // A tag inside a headword ("[sup]1[/sup]") carries no text of its own.
            const std::size_t close = close_bracket.from(i);
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
            out.unbalanced = true;
        } else if (c == '{') {
            ++unsorted;
            continue;
        } else if (c == '}') {
            if (unsorted > 0) {
                --unsorted;
                continue;
            }
            out.unbalanced = true;
        } else if (c == '(' && unsorted == 0) {
            if (!optional) {
                display.push_back(c);
                optional = true;
                pieces.push_back({"", true});
                continue;
            }
            out.unbalanced = true;
        } else if (c == ')' && unsorted == 0) {
            if (optional) {
                display.push_back(c);
                optional = false;
                pieces.push_back({"", false});
                continue;
            }
            out.unbalanced = true;
        }
        display.push_back(c);
        if (unsorted == 0) pieces.back().text.push_back(c);
    }
    if (unsorted > 0 || optional) out.unbalanced = true;
    out.display = collapse_white_space(display);

    std::vector<std::size_t> optional_at;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].optional && !pieces[i].text.empty()) optional_at.push_back(i);
    }
    if (optional_at.size() > kMaxOptionalParts) {
        out.truncated = true;
        optional_at.resize(kMaxOptionalParts);
    }
    // Mask bit set: that optional part is left out. Mask 0 is the full form.
    const std::size_t combinations = std::size_t{1} << optional_at.size();
    std::unordered_set<std::string> seen;
    for (std::size_t mask = 0; mask < combinations; ++mask) {
        std::string form;
        std::size_t k = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const bool listed = k < optional_at.size() && optional_at[k] == i;
            if (listed) {
                const bool drop = (mask >> k) & 1;
                ++k;
                if (drop) continue;
            }
            form.append(pieces[i].text);
        }
        form = collapse_white_space(form);
        if (!form.empty() && seen.insert(form).second) out.forms.push_back(std::move(form));
    }
    return out;
}

}  // namespace wordmere::import_dsl
