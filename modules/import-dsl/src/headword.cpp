#include "headword.hpp"

#include <unordered_set>

#include "forward_find.hpp"
#include "markup.hpp"
#include "wordmere/article/html_escape.hpp"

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

HeadwordForms parse_headword(std::string_view line, std::size_t budget) {
    HeadwordForms out;
    std::vector<Piece> pieces(1);
    std::string display;
    int unsorted = 0;
    bool optional = false;
    // The heading's HTML follows the display; its optional parts are set apart.
    std::string& html = out.display_html;
    std::size_t escaped = 0;  // of the display, what the HTML holds
    auto mark = [&](std::string_view markup) {
        article::append_escaped_attribute(html, std::string_view(display).substr(escaped));
        escaped = display.size();
        html.append(markup);
    };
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
                mark(kOptionalOpen);
                display.push_back(c);
                optional = true;
                pieces.push_back({"", true});
                continue;
            }
            out.unbalanced = true;
        } else if (c == ')' && unsorted == 0) {
            if (optional) {
                display.push_back(c);
                mark(kSpanClose);
                optional = false;
                pieces.push_back({"", false});
                continue;
            }
            out.unbalanced = true;
        }
        display.push_back(c);
        if (unsorted == 0) pieces.back().text.push_back(c);
    }
    mark(optional ? kSpanClose : std::string_view());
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
    // The line as the text around each expanded optional part and those parts: fixed[k] comes
    // before parts[k], and the last of `fixed` after the last part.
    std::vector<std::string> fixed(1), parts;
    for (std::size_t i = 0, k = 0; i < pieces.size(); ++i) {
        if (k < optional_at.size() && optional_at[k] == i) {
            parts.push_back(std::move(pieces[i].text));
            fixed.emplace_back();
            ++k;
        } else {
            fixed.back().append(pieces[i].text);
        }
    }
    std::size_t full_bytes = 0;
    for (const auto& f : fixed)
        full_bytes += f.size();
    for (const auto& p : parts)
        full_bytes += p.size();
    // Mask bit set: that optional part is left out. Mask 0 is the full form. A form is measured
    // before it is made (white space only shrinks when it is collapsed), so what does not fit is
    // never built.
    const std::size_t combinations = std::size_t{1} << parts.size();
    out.forms.reserve(combinations);  // the views in `seen` stay valid
    std::unordered_set<std::string_view> seen;
    for (std::size_t mask = 0; mask < combinations; ++mask) {
        std::size_t bytes = full_bytes;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if ((mask >> k) & 1) bytes -= parts[k].size();
        }
        if (mask > 0 && bytes > budget - out.expanded_bytes) {
            out.cut = true;
            continue;
        }
        std::string form;
        form.reserve(bytes);
        for (std::size_t k = 0; k < fixed.size(); ++k) {
            form.append(fixed[k]);
            if (k < parts.size() && ((mask >> k) & 1) == 0) form.append(parts[k]);
        }
        form = collapse_white_space(form);
        if (form.empty() || seen.contains(form)) continue;
        if (mask > 0) out.expanded_bytes += form.size();
        out.forms.push_back(std::move(form));
        seen.insert(out.forms.back());
    }
    return out;
}

}  // namespace wordmere::import_dsl
