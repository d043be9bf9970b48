#include "dsl_reader.hpp"

#include <algorithm>

#include "body.hpp"
#include "headword.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/search_form.hpp"

namespace wordmere::import_dsl {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_space);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

struct Line {
    std::string text;
    std::uint64_t number = 0;
};

// One card as read: its headword lines and body lines, comments already removed.
struct Card {
    std::vector<Line> headwords;
    std::vector<Line> body;
    void clear() {
        headwords.clear();
        body.clear();
    }
};

class Reader {
  public:
    Reader(LineReader& lines, std::string_view source_name, DslSink& sink)
        : lines_(lines), source_name_(source_name), sink_(sink) {}

    model::Result<DslReadSummary> run();

  private:
    model::Result<void> warn(std::string code, std::string message, std::uint64_t line) {
        ++summary_.warnings;
        return sink_.diagnostic(
            {std::move(code), std::move(message), std::string(source_name_), line});
    }
    // Removes "{{…}}" comments, which may span lines.
    std::string strip_comments(std::string_view line);
    model::Result<void> header_line(std::string_view line);
    model::Result<void> end_header();
    model::Result<void> emit_card();
    model::Result<void> emit_entry(std::string id, std::optional<std::string> parent,
                                   const std::vector<Line>& headwords,
                                   const std::vector<Line>& body, std::string_view tilde);

    LineReader& lines_;
    std::string_view source_name_;
    DslSink& sink_;
    DslHeader header_;
    bool in_header_ = true;
    bool in_comment_ = false;
    std::uint64_t comment_line_ = 0;
    Card card_;
    std::uint64_t cards_ = 0;
    DslReadSummary summary_;
};

std::string Reader::strip_comments(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (in_comment_) {
            if (line.substr(i, 2) == "}}") {
                in_comment_ = false;
                ++i;
            }
            continue;
        }
        if (line[i] == '\\' && i + 1 < line.size()) {
            out.push_back(line[i]);
            out.push_back(line[++i]);
            continue;
        }
        if (line.substr(i, 2) == "{{") {
            in_comment_ = true;
            comment_line_ = lines_.line_number();
            ++i;
            continue;
        }
        out.push_back(line[i]);
    }
    return out;
}

std::string header_value(std::string_view rest) {
    rest = trim(rest);
    const std::size_t open = rest.find('"');
    const std::size_t close = rest.rfind('"');
    if (open == std::string_view::npos || close == open) return std::string(rest);
    std::string out;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (rest[i] == '\\' && i + 1 < close) ++i;
        out.push_back(rest[i]);
    }
    return out;
}

model::Result<void> Reader::header_line(std::string_view line) {
    const std::size_t space = line.find_first_of(" \t");
    const std::string_view name = line.substr(0, space);
    const std::string value =
        header_value(space == std::string_view::npos ? std::string_view() : line.substr(space));
    if (name == "#NAME") {
        header_.name = value;
    } else if (name == "#INDEX_LANGUAGE") {
        header_.index_language = value;
    } else if (name == "#CONTENTS_LANGUAGE") {
        header_.contents_language = value;
    } else if (name == "#SOURCE_CODE_PAGE") {
        header_.source_code_page = value;
    }
    return {};
}

model::Result<void> Reader::end_header() {
    in_header_ = false;
    return sink_.header(header_);
}

model::Result<void> Reader::emit_entry(std::string id, std::optional<std::string> parent,
                                       const std::vector<Line>& headwords,
                                       const std::vector<Line>& body, std::string_view tilde) {
    model::ImportedEntry entry;
    entry.source_id = std::move(id);
    entry.parent_source_id = std::move(parent);
    entry.source_name = std::string(source_name_);
    entry.source_line = headwords.front().number;
    base::Sha256 fingerprint;
    for (const Line& line : headwords) {
        const std::string raw = collapse_white_space(line.text);
        HeadwordForms forms = parse_headword(raw);
        fingerprint.update(raw);
        fingerprint.update("\n");
        if (forms.unbalanced || forms.truncated) {
            auto warned = warn(forms.truncated ? "dsl_optional_parts_truncated" : "repaired_markup",
                               forms.truncated ? "Слишком много необязательных частей заголовка"
                                               : "Непарная скобка в заголовке",
                               line.number);
            if (!warned) return warned;
        }
        if (forms.forms.empty()) continue;
        entry.raw_headwords.push_back(raw);
        if (entry.display_headword.empty()) entry.display_headword = forms.display;
        for (std::size_t k = 0; k < forms.forms.size(); ++k) {
            const bool seen =
                std::any_of(entry.headwords.begin(), entry.headwords.end(),
                            [&](const model::Headword& h) { return h.text == forms.forms[k]; });
            if (seen) continue;
            model::HeadwordKind kind = k > 0                     ? model::HeadwordKind::expanded
                                       : entry.headwords.empty() ? model::HeadwordKind::primary
                                                                 : model::HeadwordKind::alternate;
            entry.headwords.push_back(
                {forms.forms[k], model::normalize_search_form(forms.forms[k]), kind});
        }
    }
    if (entry.headwords.empty()) {
        return warn("dsl_headword_empty", "Карточка без заголовка пропущена",
                    headwords.front().number);
    }
    const std::string own_tilde = tilde.empty() ? entry.headwords.front().text : std::string(tilde);
    BodyBuilder builder(own_tilde);
    for (const Line& line : body) {
        builder.add_line(line.text);
        fingerprint.update(line.text);
        fingerprint.update("\n");
    }
    if (body.empty()) {
        auto warned = warn("dsl_body_empty", "Карточка без текста статьи", entry.source_line);
        if (!warned) return warned;
    }
    BodyResult result = builder.finish();
    if (result.repaired > 0) {
        auto warned = warn("repaired_markup", "Исправлена разметка статьи", entry.source_line);
        if (!warned) return warned;
    }
    entry.html = std::move(result.html);
    entry.zones = std::move(result.zones);
    entry.links = std::move(result.links);
    entry.resource_keys = std::move(result.resource_keys);
    entry.source_fingerprint = fingerprint.finish_hex().value_or(std::string(64, '0'));
    ++summary_.entries;
    return sink_.entry(std::move(entry), lines_.consumed(), lines_.file_size());
}

model::Result<void> Reader::emit_card() {
    if (card_.headwords.empty()) return {};
    ++cards_;
    const std::string id = std::to_string(cards_);
    // Body lines up to the first "@" line belong to the card; each "@ headword" line opens a
    // sub-entry that a lone "@" closes.
    std::vector<Line> main;
    std::vector<std::pair<Line, std::vector<Line>>> subs;
    bool in_sub = false;
    for (Line& line : card_.body) {
        const std::string_view text = trim(line.text);
        if (text.starts_with('@')) {
            const std::string_view head = trim(text.substr(1));
            if (head.empty()) {
                in_sub = false;
            } else {
                subs.push_back({Line{std::string(head), line.number}, {}});
                in_sub = true;
            }
            continue;
        }
        (in_sub ? subs.back().second : main).push_back(std::move(line));
    }
    const std::size_t before = summary_.entries;
    auto emitted = emit_entry(id, std::nullopt, card_.headwords, main, {});
    if (!emitted) return emitted;
    const bool parent_made = summary_.entries > before;
    // "~" in a sub-entry stands for the card's first headword that has a form.
    std::string tilde;
    for (const Line& line : card_.headwords) {
        const HeadwordForms forms = parse_headword(collapse_white_space(line.text));
        if (!forms.forms.empty()) {
            tilde = forms.forms.front();
            break;
        }
    }
    std::size_t k = 0;
    for (auto& [head, lines] : subs) {
        // "~" in a sub-entry's headword is the card's headword.
        std::string text;
        for (std::size_t i = 0; i < head.text.size(); ++i) {
            if (head.text[i] == '\\' && i + 1 < head.text.size()) {
                text.push_back(head.text[i]);
                text.push_back(head.text[++i]);
            } else if (head.text[i] == '~') {
                text.append(tilde);
            } else {
                text.push_back(head.text[i]);
            }
        }
        std::vector<Line> heads{Line{std::move(text), head.number}};
        if (!parent_made) {
            auto warned =
                warn("dsl_subentry_orphaned", "Подстатья карточки без заголовка", head.number);
            if (!warned) return warned;
        }
        ++k;
        emitted = emit_entry(id + "." + std::to_string(k),
                             parent_made ? std::optional<std::string>(id) : std::nullopt, heads,
                             lines, tilde);
        if (!emitted) return emitted;
    }
    card_.clear();
    return {};
}

model::Result<DslReadSummary> Reader::run() {
    std::string raw;
    std::uint64_t orphan_line = 0;
    for (;;) {
        auto more = lines_.next(raw);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const std::uint64_t number = lines_.line_number();
        if (in_header_ && !in_comment_ && raw.starts_with('#')) {
            if (auto read = header_line(raw); !read) return std::unexpected(read.error());
            continue;
        }
        std::string line = strip_comments(raw);
        if (blank(line)) continue;
        if (in_header_) {
            if (auto ended = end_header(); !ended) return std::unexpected(ended.error());
        }
        if (is_space(line.front())) {
            if (card_.headwords.empty()) {
                if (orphan_line == 0) {
                    orphan_line = number;
                    auto warned = warn("dsl_body_without_headword",
                                       "Текст статьи без заголовка пропущен", number);
                    if (!warned) return std::unexpected(warned.error());
                }
                continue;
            }
            card_.body.push_back({std::move(line), number});
            continue;
        }
        orphan_line = 0;
        if (!card_.body.empty()) {
            if (auto emitted = emit_card(); !emitted) return std::unexpected(emitted.error());
        }
        card_.headwords.push_back({std::move(line), number});
    }
    if (in_header_) {
        if (auto ended = end_header(); !ended) return std::unexpected(ended.error());
    }
    if (auto emitted = emit_card(); !emitted) return std::unexpected(emitted.error());
    if (in_comment_) {
        auto warned = warn("dsl_comment_unclosed", "Незакрытый комментарий {{", comment_line_);
        if (!warned) return std::unexpected(warned.error());
    }
    if (lines_.repaired_lines() > 0) {
        auto warned =
            warn("dsl_invalid_bytes",
                 "Строки с недопустимыми байтами: " + std::to_string(lines_.repaired_lines()), 0);
        if (!warned) return std::unexpected(warned.error());
    }
    return summary_;
}

}  // namespace

model::Result<DslReadSummary> read_dsl(LineReader& lines, std::string_view source_name,
                                       DslSink& sink) {
    Reader reader(lines, source_name, sink);
    return reader.run();
}

}  // namespace wordmere::import_dsl
