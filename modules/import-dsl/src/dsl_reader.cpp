/*
 * Reads DSL text line by line and passes its header, entries, diagnostics and ticks to a DslSink,
 * holding one card in memory at a time. Reader::run strips comments and collects headword and body
 * lines until a headword line shows that the next card begins. emit_card then splits off the
 * sub-entries and calls emit_entry for the card and its sub-entries, which share one budget for
 * headword forms. Flaws in the markup become warnings, while a failed sink call or a card over the
 * size limit ends the reading with an error.
 */
#include "dsl_reader.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "body.hpp"
#include "headword.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/model/search_form.hpp"

namespace wordmere::import_dsl {

namespace {

// The sink is given a tick after this many lines or bytes without one.
constexpr std::uint64_t kTickLines = 1024;
constexpr std::uint64_t kTickBytes = 1048576;

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// An empty line is blank too.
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

// Control characters other than tab, the line ends and form feed: what text never holds, and the
// bytes of a picture or an archive nearly always do within their first line.
bool holds_binary(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        // Without the cast, bytes from 0x80 up could be negative and pass for control characters,
        // and non-ASCII text would be refused.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t' && u != '\r' && u != '\f' && u != '\v') || u == 0x7F;
    });
}

// `number` is the line's place in the source, kept for diagnostics and for the entry's
// source_line.
struct Line {
    std::string text;
    std::uint64_t number = 0;
};

// One card as read: its headword lines and body lines, comments already removed.
struct Card {
    std::vector<Line> headwords;
    std::vector<Line> body;
    // What hold() has counted so far: each line's length plus one. It enforces the card's limit
    // and sets the headword budget.
    std::uint64_t bytes = 0;
    // A blank line followed the headword lines: the next headword line starts another card.
    bool closed = false;
    void clear() {
        headwords.clear();
        body.clear();
        bytes = 0;
        closed = false;
    }
};

// A sub-entry: its "@" line's headword ("~" resolved) and its body lines.
struct SubEntry {
    Line head;
    std::vector<Line> lines;
    std::uint64_t bytes = 0;  // what it is made of: its "@" line's headword and its lines
    bool too_large = false;   // its headword would pass what the card may make
};

// The bytes an entry is made of: its lines with their line ends.
std::uint64_t line_bytes(const std::vector<Line>& lines) {
    // The lines "ab" and "c" count as 3 + 2 = 5 bytes.
    std::uint64_t out = 0;
    for (const Line& line : lines)
        out += line.text.size() + 1;
    return out;
}

// Serves one source: run() is called once, and the comment, header and card state carries over
// from line to line. The line reader, sink, name and resources are only referenced, so the caller
// keeps them alive.
class Reader {
  public:
    Reader(LineReader& lines, std::string_view source_name, DslSink& sink,
           const ResourceNames* resources)
        : lines_(lines), source_name_(source_name), sink_(sink), resources_(resources) {}

    model::Result<DslReadSummary> run();

  private:
    // Counts the warning and passes it on. Callers must return a failed result at once, since that
    // is how the sink stops the reading.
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
    // `budget`: the bytes of shorter headword forms the card may still make; what this entry
    // makes is taken from it.
    model::Result<void> emit_entry(std::string id, std::optional<std::string> parent,
                                   const std::vector<Line>& headwords,
                                   const std::vector<Line>& body, std::string_view tilde,
                                   std::uint64_t source_bytes, std::size_t& budget);
    // Holds a line of the card being read, within its limit.
    model::Result<void> hold(std::vector<Line>& to, std::string line, std::uint64_t number);

    LineReader& lines_;
    std::string_view source_name_;
    DslSink& sink_;
    const ResourceNames* resources_;
    DslHeader header_;
    bool in_header_ = true;
    // Kept between lines, because a comment may end many lines after it began.
    bool in_comment_ = false;
    std::uint64_t comment_line_ = 0;
    Card card_;
    bool forms_cut_ = false;  // the card's headword forms were cut: said once
    std::uint64_t cards_ = 0;
    bool header_seen_ = false;  // a "#" line opened the file
    DslReadSummary summary_;
};

model::AppError not_dsl(std::string_view source_name) {
    return model::AppError::make(model::code::invalid_source,
                                 "Файл " + std::string(source_name) + " не является словарём DSL");
}

std::string Reader::strip_comments(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Everything up to "}}" is dropped, backslashes included, so an escape cannot keep a
        // comment open. Comments do not nest: the first "}}" ends them.
        if (in_comment_) {
            if (line.substr(i, 2) == "}}") {
                in_comment_ = false;
                ++i;
            }
            continue;
        }
        // The pair is copied with its backslash, because the headword and body parsers resolve
        // escapes later. In "\{{x" the first brace is escaped and the second stands alone, so no
        // comment starts.
        if (line[i] == '\\' && i + 1 < line.size()) {
            out.push_back(line[i]);
            out.push_back(line[++i]);
            continue;
        }
        if (line.substr(i, 2) == "{{") {
            in_comment_ = true;
            // Remembered so that a comment still open at the end of the file can be reported where
            // it began.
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
    // Without a pair of quotes the trimmed text is the value, a lone quote included. Otherwise it
    // is what lies between the first and the last quote, with escapes resolved.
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
    // Names are matched exactly, and other "#" lines are accepted without being stored. A line
    // such as #NAME "Cats" sets the name to Cats.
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
    // Clearing the flag makes this happen once: before the first line that is neither blank nor a
    // header, or at the end of the input. The sink therefore has the header before any entry.
    in_header_ = false;
    return sink_.header(header_);
}

model::Result<void> Reader::hold(std::vector<Line>& to, std::string line, std::uint64_t number) {
    // Counted before the line is stored, so the line that passes the limit is never kept.
    card_.bytes += line.size() + 1;
    if (card_.bytes > kMaxCardBytes) {
        // The error names the card's first line; when no headword is held yet, that is the line
        // being added.
        const std::uint64_t first = card_.headwords.empty() ? number : card_.headwords[0].number;
        auto error = model::AppError::make(
            model::code::importer_source_limit,
            "Карточка словаря в строке " + std::to_string(first) + " больше 16 МиБ");
        error.details = nlohmann::json::object({{"line", first}});
        return std::unexpected(std::move(error));
    }
    to.push_back({std::move(line), number});
    return {};
}

model::Result<void> Reader::emit_entry(std::string id, std::optional<std::string> parent,
                                       const std::vector<Line>& headwords,
                                       const std::vector<Line>& body, std::string_view tilde,
                                       std::uint64_t source_bytes, std::size_t& budget) {
    model::ImportedEntry entry;
    entry.source_id = std::move(id);
    entry.parent_source_id = std::move(parent);
    entry.source_name = std::string(source_name_);
    // `headwords` must not be empty. emit_card sees to that by returning early for a card without
    // any and by passing one line for each sub-entry.
    entry.source_line = headwords.front().number;
    base::Sha256 fingerprint;
    std::unordered_set<std::string> seen;
    std::string heading;
    for (const Line& line : headwords) {
        const std::string raw = collapse_white_space(line.text);
        HeadwordForms forms = parse_headword(raw, budget);
        // What this line's forms used is gone for the entry's later lines and for the sub-entries
        // that follow.
        budget -= forms.expanded_bytes;
        // The fingerprint covers the headwords with white space collapsed and the body lines as
        // they stand. The line end added after each keeps "ab", "c" apart from "a", "bc".
        fingerprint.update(raw);
        fingerprint.update("\n");
        if (forms.cut && !forms_cut_) {
            forms_cut_ = true;  // once a card
            auto warned =
                warn("dsl_headword_forms_truncated",
                     "Формы заголовка сокращены: их было бы больше допустимого", line.number);
            if (!warned) return warned;
        }
        // Unlike the budget warning above, this one is given for each line. When both flags are
        // set, only the truncation is reported.
        if (forms.unbalanced || forms.truncated) {
            auto warned = warn(forms.truncated ? "dsl_optional_parts_truncated" : "repaired_markup",
                               forms.truncated ? "Слишком много необязательных частей заголовка"
                                               : "Непарная скобка в заголовке",
                               line.number);
            if (!warned) return warned;
        }
        // Such a line gives neither a title nor a search form, though it has already gone into the
        // fingerprint.
        if (forms.forms.empty()) continue;
        entry.raw_headwords.push_back(raw);
        // The first headword line that has a form supplies both the title and the article's
        // heading.
        if (entry.display_headword.empty()) {
            entry.display_headword = forms.display;
            heading = std::move(forms.display_html);
        }
        for (std::size_t k = 0; k < forms.forms.size(); ++k) {
            // A form already given by an earlier line is not added again; `seen` covers the whole
            // entry.
            if (!seen.insert(forms.forms[k]).second) continue;
            // Two lines with two distinct forms each give primary, expanded, alternate, expanded:
            // the first form of a line is primary or alternate, and its further forms are
            // expanded.
            model::HeadwordKind kind = k > 0                     ? model::HeadwordKind::expanded
                                       : entry.headwords.empty() ? model::HeadwordKind::primary
                                                                 : model::HeadwordKind::alternate;
            entry.headwords.push_back(
                {forms.forms[k], model::normalize_search_form(forms.forms[k]), kind});
        }
    }
    // No entry is made, yet the result is a success if the sink takes the warning. emit_card
    // notices the skipped entry because summary_.entries has not grown.
    if (entry.headwords.empty()) {
        return warn("dsl_headword_empty", "Карточка без заголовка пропущена",
                    headwords.front().number);
    }
    // The entry's headwords stay as they are until the builder is done with them.
    const std::string_view own_tilde = tilde.empty() ? entry.headwords.front().text : tilde;
    // The card's own entry passes an empty `tilde` and so uses its first headword, while
    // sub-entries pass the card's. The limit follows from the lines of this entry alone.
    BodyBuilder builder(own_tilde, article_limit(source_bytes), heading, resources_);
    for (const Line& line : body) {
        builder.add_line(line.text);
        fingerprint.update(line.text);
        fingerprint.update("\n");
    }
    // Only a warning: the entry is still emitted, with its headword and an empty body.
    if (body.empty()) {
        auto warned = warn("dsl_body_empty", "Карточка без текста статьи", entry.source_line);
        if (!warned) return warned;
    }
    BodyResult result = builder.finish();
    summary_.missing_resources += result.missing_resources;
    // One warning for each entry, however many repairs its markup needed.
    if (result.repaired > 0) {
        auto warned = warn("repaired_markup", "Исправлена разметка статьи", entry.source_line);
        if (!warned) return warned;
    }
    if (result.cut) {
        auto warned =
            warn("dsl_article_truncated",
                 "Статья сокращена: её разметка дала бы больше допустимого", entry.source_line);
        if (!warned) return warned;
    }
    entry.html = std::move(result.html);
    entry.zones = std::move(result.zones);
    entry.links = std::move(result.links);
    entry.resource_keys = std::move(result.resource_keys);
    entry.source_fingerprint = fingerprint.finish_hex().value_or(std::string(64, '0'));
    ++summary_.entries;
    // The bytes consumed and the file's size go along, so the sink can tell how far the reading
    // has come.
    return sink_.entry(std::move(entry), lines_.consumed(), lines_.file_size());
}

model::Result<void> Reader::emit_card() {
    // run() calls this at the end of the input without checking, so having no card is a normal
    // case.
    if (card_.headwords.empty()) return {};
    // Ids are the card's place in the source. A card skipped for lack of a headword still takes a
    // number, so the ids of later cards do not depend on whether it was kept.
    ++cards_;
    forms_cut_ = false;
    const std::string id = std::to_string(cards_);
    // Body lines up to the first "@" line belong to the card; each "@ headword" line opens a
    // sub-entry that a lone "@" closes.
    std::vector<Line> main;
    std::vector<SubEntry> subs;
    bool in_sub = false;
    // The body "a", "@ b", "c", "@", "d" puts "a" and "d" in the card and "c" in sub-entry "b".
    // Another "@ headword" line also ends the sub-entry before it.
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
        (in_sub ? subs.back().lines : main).push_back(std::move(line));
    }
    std::size_t budget = headword_budget(card_.bytes);
    // "~" in a sub-entry stands for the card's first headword that has a form.
    std::string tilde;
    for (const Line& line : card_.headwords) {
        // Only the first form is wanted, so no budget is given. The lines are parsed again in
        // emit_entry, which reports their flaws.
        HeadwordForms forms = parse_headword(collapse_white_space(line.text), 0);
        if (!forms.forms.empty()) {
            tilde = std::move(forms.forms.front());
            break;
        }
    }
    // What "~" puts into the sub-entries' headwords comes out of the card's budget before any
    // entry expands its optional parts, so that a sub-entry is left out only for its own
    // headword. It is measured before it is copied.
    for (SubEntry& sub : subs) {
        const std::string_view head = sub.head.text;
        // Measured before "~" is replaced, so a long card headword does not raise the sub-entry's
        // article limit: the head "~s" counts as 2 + 1 bytes.
        sub.bytes = head.size() + 1 + line_bytes(sub.lines);
        std::size_t tildes = 0;
        for (std::size_t i = 0; i < head.size(); ++i) {
            // An escaped "~" is not counted. This must agree with the copying loop below, or
            // `adds` would not match what is really inserted.
            if (head[i] == '\\') {
                ++i;
            } else if (head[i] == '~') {
                ++tildes;
            }
        }
        if (tildes == 0) continue;
        // With a first headword of 5 bytes, the head "~ and ~" adds 10.
        const std::size_t adds = tildes * tilde.size();
        if (adds > budget) {
            sub.too_large = true;
            continue;
        }
        budget -= adds;
        std::string text;
        text.reserve(head.size() + adds);
        for (std::size_t i = 0; i < head.size(); ++i) {
            // The backslash stays in the copy, because emit_entry parses the result as a headword
            // and resolves escapes there.
            if (head[i] == '\\' && i + 1 < head.size()) {
                text.push_back(head[i]);
                text.push_back(head[++i]);
            } else if (head[i] == '~') {
                text.append(tilde);
            } else {
                text.push_back(head[i]);
            }
        }
        // Assigned only after the loop, because `head` is a view of this same string.
        sub.head.text = std::move(text);
    }
    const std::size_t before = summary_.entries;
    auto emitted = emit_entry(id, std::nullopt, card_.headwords, main, {},
                              line_bytes(card_.headwords) + line_bytes(main), budget);
    if (!emitted) return emitted;
    // The entry count is the only sign that the card itself became an entry, since a skipped one
    // also returns success.
    const bool parent_made = summary_.entries > before;
    std::size_t k = 0;
    for (SubEntry& sub : subs) {
        // Raised before the checks, so a sub-entry that is left out keeps its number: if the first
        // of card 7 is too large, the second is still "7.2".
        ++k;
        if (sub.too_large) {
            auto warned =
                warn("dsl_subentry_too_large",
                     "Подстатья пропущена: её заголовок больше допустимого", sub.head.number);
            if (!warned) return warned;
            continue;
        }
        // The sub-entry is still emitted after this warning, but without a parent id, because no
        // entry has that id.
        if (!parent_made) {
            auto warned =
                warn("dsl_subentry_orphaned", "Подстатья карточки без заголовка", sub.head.number);
            if (!warned) return warned;
        }
        std::vector<Line> heads{std::move(sub.head)};
        emitted = emit_entry(id + "." + std::to_string(k),
                             parent_made ? std::optional<std::string>(id) : std::nullopt, heads,
                             sub.lines, tilde, sub.bytes, budget);
        if (!emitted) return emitted;
    }
    card_.clear();
    return {};
}

model::Result<DslReadSummary> Reader::run() {
    std::string raw;
    std::uint64_t orphan_line = 0;
    std::uint64_t tick_lines = 0, tick_bytes = 0;
    for (;;) {
        auto more = lines_.next(raw);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const std::uint64_t number = lines_.line_number();
        tick_bytes += raw.size() + 1;
        // Counting bytes as well as lines gives the sink a tick in files with few but very long
        // lines. A failed tick ends the reading.
        if (++tick_lines >= kTickLines || tick_bytes >= kTickBytes) {
            if (auto ticked = sink_.tick(); !ticked) return std::unexpected(ticked.error());
            tick_lines = tick_bytes = 0;
        }
        // A file that is no DSL text shows it before its first card is over: it is refused
        // before anything of it is kept.
        if (cards_ == 0 && holds_binary(raw)) return std::unexpected(not_dsl(source_name_));
        // Looked at before comments are stripped, so "{{" in a header value is plain text. Once
        // the header has ended, a line starting with "#" is a headword like any other.
        if (in_header_ && !in_comment_ && raw.starts_with('#')) {
            header_seen_ = true;
            if (auto read = header_line(raw); !read) return std::unexpected(read.error());
            continue;
        }
        // Saved first, because strip_comments may change the flag and the blank-line test below
        // needs its earlier value.
        const bool was_in_comment = in_comment_;
        std::string line = strip_comments(raw);
        if (blank(line)) {
            // A line that was only a comment is not there at all; any other blank line ends the
            // card's headword lines.
            const bool commented = was_in_comment || line.size() != raw.size();
            // The lines "cat", "{{note}}", "kitten" make one card with two headwords; with an
            // empty line in the middle they make two cards. Indented text after a blank line still
            // joins the card being read.
            if (!(line.empty() && commented) && !card_.headwords.empty()) card_.closed = true;
            continue;
        }
        if (in_header_) {
            if (auto ended = end_header(); !ended) return std::unexpected(ended.error());
        }
        // Indentation is judged after comments are gone, so "{{x}} cat" is a body line.
        if (is_space(line.front())) {
            if (card_.headwords.empty()) {
                // This can only happen before the first headword line, and one warning stands for
                // all such lines.
                if (orphan_line == 0) {
                    orphan_line = number;
                    auto warned = warn("dsl_body_without_headword",
                                       "Текст статьи без заголовка пропущен", number);
                    if (!warned) return std::unexpected(warned.error());
                }
                continue;
            }
            if (auto held = hold(card_.body, std::move(line), number); !held) {
                return std::unexpected(held.error());
            }
            continue;
        }
        orphan_line = 0;
        // A card ends only when a headword line follows its body or a blank line. Headword lines
        // directly after one another belong to the same card.
        if (!card_.body.empty() || card_.closed) {
            if (auto emitted = emit_card(); !emitted) return std::unexpected(emitted.error());
        }
        if (auto held = hold(card_.headwords, std::move(line), number); !held) {
            return std::unexpected(held.error());
        }
    }
    // A source without any card text has not triggered this yet.
    if (in_header_) {
        if (auto ended = end_header(); !ended) return std::unexpected(ended.error());
    }
    // Neither a header nor a card: whatever it is, it is no dictionary.
    if (!header_seen_ && cards_ == 0 && card_.headwords.empty())
        return std::unexpected(not_dsl(source_name_));
    // The last card has no headword line after it to set it off.
    if (auto emitted = emit_card(); !emitted) return std::unexpected(emitted.error());
    // Everything from that line to the end of the file was taken as comment, so the warning points
    // to its start.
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

std::size_t headword_budget(std::uint64_t card_bytes) {
    // Dividing first avoids an overflow in the product below. Between the two bounds the budget
    // grows with the card, and small cards get at least kMinHeadwordBudget.
    if (card_bytes >= kMaxHeadwordBudget / kHeadwordGrowth) return kMaxHeadwordBudget;
    return std::max(kMinHeadwordBudget, static_cast<std::size_t>(card_bytes) * kHeadwordGrowth);
}

model::Result<DslReadSummary> read_dsl(LineReader& lines, std::string_view source_name,
                                       DslSink& sink, const ResourceNames* resources) {
    // A new Reader for each call, so no header, comment or card state passes from one source to
    // the next.
    Reader reader(lines, source_name, sink, resources);
    return reader.run();
}

}  // namespace wordmere::import_dsl
