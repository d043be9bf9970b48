/*
 * Turns the lines of one card into HTML of bounded size and gathers zones, links and resource keys
 * from the same text. add_line scans a line, sends plain runs to text(), captured parts to the
 * emit functions and other tags to open_tag and close_tag. Body pieces pass through put(), which
 * refuses a piece that would not leave room for the closing HTML; after one refusal cut_ stays set
 * and nothing more is added. finish() moves the results out, so it comes last and is called once.
 */
#include "body.hpp"

#include <algorithm>
#include <optional>

#include "forward_find.hpp"
#include "headword.hpp"
#include "wordmere/article/html_escape.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/storage/package_format.hpp"
#include "wordmere/worker_kit/resource_key.hpp"

namespace wordmere::import_dsl {

namespace {

// A line is a block inside the body's block, so it ends with the same mark; room_for keeps space
// for one.
constexpr std::string_view kLineEnd = kBlockClose;
// What closes the article once its last line is written: the body and the article.
constexpr std::size_t kArticleCloseBytes = 2 * kBlockClose.size();
// A run of text is written out once it is this long, so that "~" never piles up unchecked.
constexpr std::size_t kRunBytes = 4096;

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Escapes resolved and tags dropped: the text a captured part ("[ref]…[/ref]") stands for.
std::string plain_text(std::string_view s) {
    std::string out;
    // The offsets passed to it never go back, because `i` only moves forward.
    ForwardFind close_bracket(s, ']');
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            // The character after a backslash is kept whatever it is: "[b]x[/b] \[y" becomes "x
            // [y". A "[" with no "]" after it stays as text.
            out.push_back(s[++i]);
        } else if (s[i] == '[') {
            const std::size_t close = close_bracket.from(i);
            if (close == std::string_view::npos) {
                out.push_back('[');
            } else {
                i = close;
            }
        } else {
            out.push_back(s[i]);
        }
    }
    return collapse_white_space(out);
}

// For a target or name inside a URL attribute: what percent-decoding would change is encoded.
void append_url_part(std::string& out, std::string_view text) {
    // Percent-encoding comes first and HTML escaping second: "50%?" becomes "50%25%3F", which is
    // then escaped for the attribute. Left bare, "#" or "?" would end the path, and "%" would be
    // decoded together with the characters after it.
    std::string encoded;
    for (char c : text) {
        if (c == '%' || c == '#' || c == '?' || static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(c);
            encoded.push_back('%');
            encoded.push_back(kHex[b >> 4]);
            encoded.push_back(kHex[b & 15]);
        } else {
            encoded.push_back(c);
        }
    }
    article::append_escaped_attribute(out, encoded);
}

// A parameter such as dict="Name" or dict=Name.
std::optional<std::string> parameter(std::string_view params, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = params.find(name, pos)) != std::string_view::npos) {
        // A hit counts only as a whole name followed by "=". Looking for "dict" in "mydict=x
        // dict=y", the first hit has "y" before it, so the search goes on and returns "y".
        const bool starts = pos == 0 || is_space(params[pos - 1]);
        std::size_t at = pos + name.size();
        while (at < params.size() && is_space(params[at]))
            ++at;
        if (!starts || at >= params.size() || params[at] != '=') {
            pos += name.size();
            continue;
        }
        ++at;
        while (at < params.size() && is_space(params[at]))
            ++at;
        if (at < params.size() && params[at] == '"') {
            std::string value;
            // A backslash keeps the next character, so an escaped quote does not end the value; a
            // missing closing quote takes the rest of the parameters.
            for (++at; at < params.size() && params[at] != '"'; ++at) {
                if (params[at] == '\\' && at + 1 < params.size()) ++at;
                value.push_back(params[at]);
            }
            return value;
        }
        // An unquoted value ends at the first space or tab. "dict=" with nothing after it yields
        // an empty string, which differs from nullopt for an absent name.
        const std::size_t end = params.find_first_of(" \t", at);
        return std::string(params.substr(at, end == std::string_view::npos ? end : end - at));
    }
    return std::nullopt;
}

}  // namespace

std::string media_key(std::string_view name) {
    return worker_kit::normal_resource_name(trim(name));
}

std::size_t article_limit(std::uint64_t source_bytes) {
    // Comparing with the quotient keeps the multiplication below from overflowing. 8388608 / 64 is
    // 131072, so cards from that size on get the full ceiling, while 100 bytes may make 6400.
    if (source_bytes >= kMaxArticleBytes / kArticleGrowth) return kMaxArticleBytes;
    return static_cast<std::size_t>(source_bytes) * kArticleGrowth;
}

void ResourceNames::add(std::string_view key) {
    // Added keys and looked-up keys must be folded by the same function, or holds() would miss
    // names that differ only in case.
    folded_.insert(storage::fold_resource_key(key));
}

bool ResourceNames::holds(std::string_view key) const {
    return folded_.contains(storage::fold_resource_key(key));
}

BodyBuilder::BodyBuilder(std::string_view tilde, std::size_t limit, std::string_view headword_html,
                         const ResourceNames* resources)
    : tilde_(tilde), limit_(limit), resource_names_(resources) {
    // The article's closing is reserved from the start, as every open tag's is.
    closing_bytes_ = kArticleCloseBytes;
    html_.append(kArticleOpen);
    html_.append(kHeadwordOpen);
    // A headword too large for the article's bounds is left out of it (it is still the entry's
    // title); the article's frame itself is a few bytes more than any card.
    if (room_for(headword_html.size() + kBlockClose.size() + kBodyOpen.size())) {
        // The headword goes in whole or not at all, and leaving it out does not set cut_, so the
        // body is still built.
        html_.append(headword_html);
    }
    html_.append(kBlockClose);
    html_.append(kBodyOpen);
}

bool BodyBuilder::room_for(std::size_t bytes) const {
    // Besides the piece itself, this counts the closing HTML of the open tags, the article's
    // closing and one line end. With a limit of 1000, 900 bytes written, 40 reserved and a line
    // end of 6, a piece of 54 bytes fits and one of 55 does not.
    return html_.size() + bytes + closing_bytes_ + kLineEnd.size() <= limit_;
}

bool BodyBuilder::put(std::string_view piece) {
    // Refusal is permanent: a shorter piece that would still fit is refused as well, so the
    // article stops at one point instead of going on with gaps.
    if (cut_) return false;
    if (!room_for(piece.size())) {
        cut_ = true;
        return false;
    }
    html_.append(piece);
    return true;
}

void BodyBuilder::push_open(Open open) {
    // closing_bytes_ is the article's closing plus the close_html of every tag on stack_. Change
    // the stack through push_open and pop_open to keep the two in step.
    closing_bytes_ += open.close_html.size();
    stack_.push_back(std::move(open));
}

// The closing HTML was reserved when the tag was opened: it always fits.
void BodyBuilder::pop_open() {
    // The bytes leave the reserve as they enter html_, so the total that room_for weighs stays the
    // same and no check is needed.
    closing_bytes_ -= stack_.back().close_html.size();
    html_.append(stack_.back().close_html);
    stack_.pop_back();
}

void BodyBuilder::zone_text(std::string_view text) {
    if (text.empty()) return;
    model::ZoneKind kind = model::ZoneKind::definition;
    std::optional<std::string> tag;
    // The innermost tag that has a zone kind decides; tags such as bold or colour are passed over.
    // Text in an example inside a translation is therefore an example, and text outside all four
    // kinds is a definition.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->kind == Kind::translation) {
            kind = model::ZoneKind::translation, tag = "trn";
        } else if (it->kind == Kind::example) {
            kind = model::ZoneKind::example, tag = "ex";
        } else if (it->kind == Kind::comment) {
            kind = model::ZoneKind::comment, tag = "com";
        } else if (it->kind == Kind::transcription) {
            kind = model::ZoneKind::other, tag = "t";
        } else {
            continue;
        }
        break;
    }
    // Text of the same kind and tag continues the last zone, even across lines; any change starts
    // a new one.
    if (zones_.empty() || zones_.back().kind != kind || zones_.back().source_tag != tag) {
        zones_.push_back({kind, "", tag});
        zone_break_ = false;
    }
    std::string& out = zones_.back().text;
    if (zone_break_ && !out.empty() && out.back() != ' ') out.push_back(' ');
    zone_break_ = false;
    out.append(text);
}

void BodyBuilder::text(std::string_view text) {
    scratch_.clear();
    article::append_escaped_attribute(scratch_, text);
    // Zones take the unescaped text, and only once its HTML was accepted, so they hold nothing the
    // article lacks.
    if (put(scratch_)) zone_text(text);
}

void BodyBuilder::open_tag(std::string_view name, std::string_view params) {
    const TagMarkup* markup = find_tag_markup(name);
    // Only the tag itself is dropped; the text inside it is still shown.
    if (markup == nullptr) {
        ++repaired_;
        return;
    }
    Open open{std::string(name), markup->kind, std::string(markup->open), markup->close};
    if (markup->kind == Kind::colour) open.open_html = colour_open(trim(params));
    if (stack_.size() >= kMaxOpenTags) {
        ++repaired_;
        return;
    }
    // Its closing HTML is reserved with it.
    closing_bytes_ += open.close_html.size();
    // put() has to judge the opening HTML with its closing reserved. The trial reserve is taken
    // off afterwards because push_open adds it for good; a tag that does not fit is never pushed.
    const bool fits = put(open.open_html);
    closing_bytes_ -= open.close_html.size();
    if (fits) push_open(std::move(open));
}

void BodyBuilder::close_tag(std::string_view name) {
    // The three translation spellings close one another: "[/trn]" ends the innermost of "trn",
    // "trn1" and "!trn".
    if (name == "trn1" || name == "!trn") name = "trn";
    auto it = std::find_if(stack_.rbegin(), stack_.rend(), [&](const Open& o) {
        return o.name == name || (name == "trn" && (o.name == "trn1" || o.name == "!trn"));
    });
    if (it == stack_.rend()) {
        ++repaired_;
        return;
    }
    // Tags opened inside the one being closed end with it.
    const std::size_t keep = static_cast<std::size_t>(stack_.rend() - it) - 1;
    // `keep` is the stack index of the tag being closed. For "[b][i]x[/b]" it is 0, so both tags
    // are popped and the crossing counts as one repair.
    if (stack_.size() - keep > 1) ++repaired_;
    while (stack_.size() > keep)
        pop_open();
}

void BodyBuilder::emit_link(std::string_view target, std::string_view label,
                            std::string_view dictionary) {
    if (target.empty()) {
        text(label);
        return;
    }
    std::string a(kEntryLinkOpen);
    append_url_part(a, target);
    a.push_back('"');
    if (!dictionary.empty()) {
        a.append(kDictionaryAttribute);
        article::append_escaped_attribute(a, dictionary);
        a.push_back('"');
    }
    a.push_back('>');
    article::append_escaped_attribute(a, label);
    a.append(kLinkClose);
    // The whole anchor is put at once, so a cut never falls inside it. The link and its zone text
    // are recorded only after that, which keeps ids running "l1", "l2" without a gap for refused
    // links.
    if (!put(a)) return;
    model::EntryLink link;
    link.link_id = "l" + std::to_string(links_.size() + 1);
    link.kind = model::LinkKind::entry;
    link.target = std::string(target);
    if (!dictionary.empty()) link.dictionary = std::string(dictionary);
    link.label = std::string(label);
    zone_text(label);
    links_.push_back(std::move(link));
}

void BodyBuilder::emit_url(std::string_view address, std::string_view label) {
    const auto url = base::parse_url(address);
    // Only http and https addresses without a user name or password become links; anything else is
    // shown as its label.
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->username.empty() ||
        !url->password.empty()) {
        text(label);
        return;
    }
    // The normalised address goes into both the HTML and the link record, so the two agree.
    const std::string href = url->href();
    std::string a(kWebLinkOpen);
    article::append_escaped_attribute(a, href);
    a.append("\">");
    article::append_escaped_attribute(a, label);
    a.append(kLinkClose);
    if (!put(a)) return;
    model::EntryLink link;
    link.link_id = "l" + std::to_string(links_.size() + 1);
    link.kind = model::LinkKind::external;
    link.target = href;
    link.label = std::string(label);
    zone_text(label);
    links_.push_back(std::move(link));
}

void BodyBuilder::emit_media(std::string_view name) {
    const std::string key = media_key(name);
    if (key.empty()) return;
    std::string html;
    // A null set means the held resources are not known, and every name is then treated as
    // present.
    if (resource_names_ != nullptr && !resource_names_->holds(key)) {
        // Shown by its name rather than as a gap or a sign that plays nothing.
        html.append(kMissingResourceOpen);
        article::append_escaped_attribute(html, key);
        html.append(kSpanClose);
        if (put(html)) ++missing_;
        return;
    }
    const MediaKind kind = media_kind(key);
    // Images are embedded in the text, a sound becomes a link with a play sign, and other media a
    // link showing the key.
    if (kind == MediaKind::image) {
        html.append(kImageOpen);
        append_url_part(html, key);
        html.append(kImageClose);
    } else {
        html.append(kind == MediaKind::sound ? kSoundOpen : kMediaOpen);
        append_url_part(html, key);
        html.append("\">");
        if (kind == MediaKind::sound) {
            html.append(kPlaySign);
        } else {
            article::append_escaped_attribute(html, key);
        }
        html.append(kLinkClose);
    }
    if (!put(html)) return;
    // The set filters repeats while the vector keeps the order of first use; a file named twice is
    // shown twice but listed once.
    if (resource_set_.insert(key).second) resources_.push_back(key);
}

std::size_t BodyBuilder::capture(std::string_view line, std::size_t pos, std::string_view close,
                                 std::string_view kind, std::string_view params) {
    // Returns the offset just after the closing mark, where add_line resumes. For "see <<cat>>
    // now" pos is 6, the mark is found at 9 and the result is 11.
    std::size_t end = pos;
    // The closing mark, skipping escaped characters.
    while (end < line.size() && line.substr(end, close.size()) != close) {
        if (line[end] == '\\') ++end;
        ++end;
    }
    // A backslash at the very end of the line can carry `end` one past the line's size, hence "<"
    // here and the std::min below. Without a closing mark the rest of the line is the content.
    const bool closed = end < line.size();
    if (!closed) ++repaired_;
    const std::string content = plain_text(line.substr(pos, std::min(end, line.size()) - pos));
    // A target="…" parameter (as exports write them) names the target apart from the label.
    const std::optional<std::string> target = parameter(params, "target");
    if (kind == "ref") {
        emit_link(target ? plain_text(*target) : content, content,
                  parameter(params, "dict").value_or(""));
    } else if (kind == "url") {
        // The url parameter is used as given, since plain_text would drop any bracketed part of
        // the address.
        emit_url(target ? *target : content, content);
    } else {
        emit_media(content);
    }
    return closed ? end + close.size() : line.size();
}

void BodyBuilder::add_line(std::string_view line) {
    // Counted even after a cut, so empty() tells whether any line was given, not whether any was
    // shown.
    ++lines_;
    if (cut_) return;
    std::string_view rest = trim(line);
    std::string div(kLineOpen);
    // "[mN]" at the start sets the line's margin ("[m]" is "[m1]"); "[/m]" anywhere is dropped.
    if (rest.starts_with("[m") && rest.size() >= 3) {
        const std::size_t close = rest.find(']');
        const std::string_view inner =
            close == std::string_view::npos ? std::string_view() : rest.substr(2, close - 2);
        if (close != std::string_view::npos &&
            (inner.empty() || (inner.size() == 1 && inner[0] >= '0' && inner[0] <= '9'))) {
            div = line_open(inner.empty() ? '1' : inner[0]);
            rest.remove_prefix(close + 1);
        }
    }
    for (const Open& open : stack_)
        div.append(open.open_html);
    // The block and the reopened tags go in as one piece. If they are refused, nothing of this
    // line was opened, so returning leaves no HTML unclosed.
    if (!put(div)) return;
    ForwardFind close_bracket(rest, ']');
    std::size_t i = 0;
    std::string run;
    // Plain characters collect in `run` and must be flushed before any markup is written, or the
    // text would appear after it.
    auto flush_run = [&] {
        if (!run.empty()) text(run);
        run.clear();
    };
    while (i < rest.size() && !cut_) {
        const char c = rest[i];
        // An escaped character skips all the tests below, so "\~" and "\[" show as "~" and "[". A
        // backslash that ends the line is kept as text.
        if (c == '\\' && i + 1 < rest.size()) {
            run.push_back(rest[i + 1]);
            i += 2;
            continue;
        }
        if (c == '~') {
            // Escaping never shortens text: a headword that would not fit as it stands is not
            // copied at all, and the article is cut before it.
            if (!room_for(run.size() + tilde_.size())) {
                flush_run();
                cut_ = true;
                break;
            }
            run.append(tilde_);
            ++i;
            if (run.size() >= kRunBytes) flush_run();
            continue;
        }
        if (c == '<' && rest.substr(i, 2) == "<<") {
            flush_run();
            i = capture(rest, i + 2, ">>", "ref", {});
            continue;
        }
        if (c == '[') {
            const std::size_t close = close_bracket.from(i);
            if (close == std::string_view::npos) {
                run.push_back(c);
                ++i;
                continue;
            }
            flush_run();
            std::string_view tag = trim(rest.substr(i + 1, close - i - 1));
            i = close + 1;
            if (tag.starts_with('/')) {
                tag.remove_prefix(1);
                if (tag != "m") close_tag(trim(tag));
                continue;
            }
            const std::size_t space = tag.find_first_of(" \t");
            const std::string_view name = tag.substr(0, space);
            const std::string_view params =
                space == std::string_view::npos ? std::string_view() : tag.substr(space + 1);
            if (name == "ref" || name == "url" || name == "s" || name == "video") {
                // The mark is built from the tag's own name, so "[video]" runs to "[/video]"
                // although it is then treated like "[s]".
                const std::string close_mark = "[/" + std::string(name) + "]";
                i = capture(rest, i, close_mark, name == "video" ? "s" : name, params);
            } else if (name.size() == 2 && name[0] == 'm' && name[1] >= '0' && name[1] <= '9') {
                // a margin that does not start its line: nothing to show
            } else if (name != "m") {
                open_tag(name, params);
            }
            continue;
        }
        run.push_back(c);
        ++i;
    }
    flush_run();
    // Reserved by every `put`: the line's end always fits.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        html_.append(it->close_html);
    // stack_ is left as it is, so the next line reopens the same tags: "[b]one" followed by
    // "two[/b]" gives two blocks, each with its own bold pair.
    html_.append(kLineEnd);
    // The next text added to the same zone gets a space before it, so "cat" and "dog" on two lines
    // read "cat dog".
    zone_break_ = true;
}

BodyResult BodyBuilder::finish() {
    BodyResult out;
    // However many tags are left open, this is one repair. add_line already closed their HTML at
    // each line's end, so clearing the stack writes nothing.
    if (!stack_.empty()) ++repaired_;
    stack_.clear();
    // Reserved from the start: the article's closing always fits.
    html_.append(kBlockClose);
    html_.append(kBlockClose);
    out.html = std::move(html_);
    for (auto& zone : zones_) {
        std::string text = collapse_white_space(zone.text);
        // Zones that held only white space are left out.
        if (text.empty()) continue;
        zone.text = std::move(text);
        out.zones.push_back(std::move(zone));
    }
    out.links = std::move(links_);
    out.resource_keys = std::move(resources_);
    out.repaired = repaired_;
    out.cut = cut_;
    out.missing_resources = missing_;
    return out;
}

}  // namespace wordmere::import_dsl
