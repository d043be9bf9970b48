/*
 * Turns the HTML of one article into DSL markup and lays that markup out as the indented body
 * lines of a dictionary entry. Two readers produce the markup: a one-pass reader for plain,
 * well-nested HTML, tried first, and a walk over the Gumbo tree, which takes over whenever the
 * first gives up. Both describe each element as an ElementInfo and ask plan_element what to write,
 * so a rule changed there changes both outputs together. The plan splits into text written before
 * the children and a tail kept on an explicit stack until the children are done. Conversion comes
 * first and line layout second, because the markup still holds raw newlines that
 * append_dsl_body_lines trims, drops or indents.
 */
#include "wordmere/exporter/dsl_article.hpp"

#include <gumbo.h>

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "wordmere/article/parsed_fragment.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::exporter {

namespace {

// Elements that HTML gives neither content nor an end tag. plan_element puts no tag pair around
// them, and SimpleReader never pushes them on its stack, since no end tag would come to pop them.
bool is_void(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR:
            return true;
        default:
            return false;
    }
}

// These vanish together with everything inside them, text included. plan_element tests this before
// any other rule, so a class or link on such an element has no effect.
bool is_removed_tag(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD ||
           tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT;
}

// A block element gets a newline on both sides, br and hr included. Doubled newlines are harmless:
// "a<br>b" becomes "a", two newlines, "b", and the blank line between is dropped by
// append_dsl_body_lines.
bool is_block_tag(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
            return true;
        default:
            return false;
    }
}

// The DSL tag of a formatting element by its name; empty when the name is none of them.
std::string_view tag_by_element(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_B:
        case GUMBO_TAG_STRONG:
            return "b";
        case GUMBO_TAG_I:
        case GUMBO_TAG_EM:
            return "i";
        case GUMBO_TAG_U:
            return "u";
        case GUMBO_TAG_S:
        case GUMBO_TAG_STRIKE:
            return "-";
        case GUMBO_TAG_SUB:
            return "sub";
        case GUMBO_TAG_SUP:
            return "sup";
        case GUMBO_TAG_ABBR:
            return "p";
        default:
            return {};
    }
}

// The importer's vocabulary beyond the formatting elements: each class token and its DSL tag.
// Colours ("dsl-color" with its own --dsl-color) are read apart.
constexpr detail::DslClassTag kClassTags[] = {
    {"dsl-underline", "u"},
    {"dsl-translation", "trn"},
    {"dsl-example", "ex"},
    {"dsl-comment", "com"},
    {"dsl-transcription", "t"},
    {"dsl-color", "c"},
    {"dsl-stress", "'"},
    {"dsl-abbreviation", "p"},
    {"dsl-lang", "lang"},
    {"dsl-secondary", "*"},
    {"dsl-notrs", "!trs"},
    // A media name the dictionary held no resource for stays a reference to it.
    {"dsl-missing-resource", "s"},
    {"dsl-indent-0", "m0"},
    {"dsl-indent-1", "m1"},
    {"dsl-indent-2", "m2"},
    {"dsl-indent-3", "m3"},
    {"dsl-indent-4", "m4"},
    {"dsl-indent-5", "m5"},
    {"dsl-indent-6", "m6"},
    {"dsl-indent-7", "m7"},
    {"dsl-indent-8", "m8"},
    {"dsl-indent-9", "m9"},
};

// Whole tokens are compared, case included. The returned view points into the static table, so it
// may be kept; an empty view means the class has no DSL tag.
std::string_view tag_by_class(std::string_view token) {
    for (const auto& entry : kClassTags)
        if (entry.css_class == token) return entry.tag;
    return {};
}

// The colour of "[c colour]" from the element's own style ("--dsl-color:red"), as the article
// policy keeps it: a colour name or a hexadecimal colour; none for anything else.
std::string colour_parameter(std::optional<std::string_view> style) {
    // The style has to begin with exactly this property, and the remainder from character 12, the
    // length of the prefix, is checked as a whole. "--dsl-color:#f00" leaves "#f00" with three hex
    // digits and gives " #f00", while "--dsl-color:red;" fails on the semicolon and gives nothing,
    // leaving a bare "[c]".
    if (!style || !style->starts_with("--dsl-color:")) return {};
    const std::string_view colour = style->substr(12);
    if (colour.empty() || colour.size() > 32) return {};
    const bool hex = colour.front() == '#';
    const std::string_view digits = hex ? colour.substr(1) : colour;
    if (hex && digits.size() != 3 && digits.size() != 4 && digits.size() != 6 &&
        digits.size() != 8) {
        return {};
    }
    for (char c : digits) {
        const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                            : std::isalpha(static_cast<unsigned char>(c)) != 0;
        if (!ok) return {};
    }
    // The leading space is part of the result because wrap puts the parameter directly after the
    // tag name: "c" and " red" make "[c red]".
    return " " + std::string(colour);
}

// HTML's own set of white space, independent of the locale. Vertical tab is not in it, unlike in
// std::isspace.
bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// One element as both parsers see it: its tag and the attributes the rules read.
struct ElementInfo {
    // The string fields are views into the parse tree or the source text, so an ElementInfo must
    // not outlive whichever it was filled from.
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    std::optional<std::string_view> class_value;  // references decoded
    std::optional<std::string_view> href;         // the rest as the source wrote them
    std::optional<std::string_view> src;
    std::optional<std::string_view> dictionary;
    std::optional<std::string_view> style;
};

// Visits the class tokens from left to right and stops as soon as the visitor returns true. Runs
// of white space count as one separator, so an empty token is never passed on; an absent class
// attribute visits nothing.
template <typename F>
void for_each_class(const ElementInfo& element, F&& visit) {
    if (!element.class_value) return;
    const std::string_view value = *element.class_value;
    std::size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() && is_html_space(value[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < value.size() && !is_html_space(value[end]))
            ++end;
        if (end > pos && visit(value.substr(pos, end - pos))) return;
        pos = end;
    }
}

// The name is an archive name in plain text, so it is escaped here: "a[1].wav" becomes
// "[s]a\[1\].wav[/s]".
std::string sound_tag(const std::string& name) {
    std::string out = "[s]";
    append_dsl_text(out, name);
    out.append("[/s]");
    return out;
}

// The value goes in as given, so callers must have passed it through escape_dsl_quoted. The
// leading space lets several parameters be appended one after another.
std::string target_parameter(std::string_view name, std::string_view value) {
    std::string out = " ";
    out.append(name);
    out.append("=\"");
    out.append(value);
    out.push_back('"');
    return out;
}

// What the link and media rules do to one element.
struct Action {
    // With none, the element loses its link but keeps its text; wrap puts a tag around the
    // content; replace writes the text and drops the content.
    enum class Kind { none, wrap, replace } kind = Kind::none;
    std::string tag;        // wrap
    std::string parameter;  // wrap
    std::string text;       // replace
};

// Schemes are matched on the href as written, before references are decoded. An href that fits no
// rule gives Kind::none, so the words of the link survive as ordinary text.
Action link_action(const ElementInfo& element, const DslResourceTable& resources) {
    const std::string_view href = element.href.value_or("");
    Action action;
    if (href.starts_with("entry://")) {
        std::string_view rest = href.substr(8);
        rest = rest.substr(0, rest.find('#'));
        const std::string target = decode_reference_text(rest);
        if (target.empty()) return action;
        action.kind = Action::Kind::wrap;
        action.tag = "ref";
        // The order of the two escapes matters: the inner one protects DSL characters, the outer
        // one then doubles the backslashes it added for the quoted value. The target "C#" becomes
        // "C\#" and then "C\\#".
        action.parameter = target_parameter("target", escape_dsl_quoted(escape_dsl_text(target)));
        if (element.dictionary) {
            action.parameter += target_parameter("dict", escape_dsl_quoted(*element.dictionary));
        }
        return action;
    }
    if (href.starts_with("sound://")) {
        // A sound link becomes a media tag in place of its content, but just when the name is in
        // the resource table; otherwise the content is kept without a tag.
        if (auto name = resolve_media_reference(href.substr(8), resources)) {
            action.kind = Action::Kind::replace;
            action.text = sound_tag(*name);
        }
        return action;
    }
    const auto url = base::parse_url(decode_character_references(href));
    // Web links alone are turned into url tags. An address carrying a user name or password is not
    // written out, though the link's text still is.
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->username.empty() ||
        !url->password.empty()) {
        return action;
    }
    action.kind = Action::Kind::wrap;
    action.tag = "url";
    // The parsed URL's own serialisation is written, not the href from the source.
    action.parameter = target_parameter("target", escape_dsl_quoted(escape_dsl_text(url->href())));
    return action;
}

Action media_action(const ElementInfo& element, const DslResourceTable& resources) {
    Action action;
    // An audio or source element without src gets no action of its own, so the children of such an
    // audio element are still read and a source among them can supply the name.
    if (element.tag != GUMBO_TAG_IMG && !element.src) return action;
    if (auto name = resolve_media_reference(element.src.value_or(""), resources)) {
        action.kind = Action::Kind::replace;
        action.text = sound_tag(*name);
    }
    return action;
}

// The later wrapping goes outside the earlier one. A margin "[mN]" closes as "[/m]".
void wrap(std::string& open, std::string& close, std::string_view tag, std::string_view parameter) {
    // A margin is exactly "m" and one digit; its closing tag drops the digit. Parameters go into
    // the opening tag alone, so "[c red]" closes as "[/c]".
    const bool margin = tag.size() == 2 && tag[0] == 'm' && tag[1] >= '0' && tag[1] <= '9';
    std::string outer = "[";
    outer.append(tag);
    outer.append(parameter);
    outer.push_back(']');
    // Inserting at the front of open while appending to close keeps the two mirrored. Wrapping
    // first with "b" and then with "ref" gives an opening of ref, b and a closing of b, ref.
    open.insert(0, outer);
    close.append("[/");
    close.append(margin ? "m" : tag);
    close.push_back(']');
}

// Everything the rules do to one element: removed with its content, replaced (its content
// dropped), or kept with pieces before, at the start of its content and after its content.
struct ElementPlan {
    bool removed = false;
    bool replaced = false;
    std::string before;
    std::string open;  // the replacement of a replaced element
    std::string tail;  // closing tags, then the pieces after the element
};

// The one place where the conversion rules meet, shared by both readers. Removal is decided first,
// then replacement by a link or media, and formatting last, because an element that is removed or
// replaced has no content left to format.
ElementPlan plan_element(const ElementInfo& el, const DslResourceTable& resources) {
    ElementPlan plan;
    if (is_removed_tag(el.tag)) {
        plan.removed = true;
        return plan;
    }
    // The headword is left out of the body wherever the token stands in the class list. Returning
    // true at the match ends the visit, which is needed because a further token would overwrite
    // the flag with false.
    for_each_class(el, [&](std::string_view token) {
        plan.removed = token == "dsl-headword";
        return plan.removed;
    });
    if (plan.removed) return plan;

    const bool block = is_block_tag(el.tag);
    std::string after = block ? "\n" : "";
    // Cells are not block elements, so a space after each keeps neighbours apart on the row's
    // line: cells "a" and "b" read "a b ".
    if (el.tag == GUMBO_TAG_TD || el.tag == GUMBO_TAG_TH) after.push_back(' ');
    if (block) plan.before = "\n";

    Action action;
    if (el.tag == GUMBO_TAG_A) {
        action = link_action(el, resources);
    } else if (el.tag == GUMBO_TAG_IMG || el.tag == GUMBO_TAG_AUDIO || el.tag == GUMBO_TAG_SOURCE) {
        action = media_action(el, resources);
    }
    if (action.kind == Action::Kind::replace) {
        plan.replaced = true;
        plan.open = std::move(action.text);
        plan.tail = std::move(after);
        return plan;
    }
    // Wrapping a void element would leave an empty tag pair, so it contributes no more than its
    // newlines.
    if (!is_void(el.tag)) {
        // An element gets at most one formatting tag, and its name wins over its classes: a "b"
        // element with class "dsl-example" yields "[b]" alone. Otherwise the first class token
        // found in the table decides.
        std::string_view format = tag_by_element(el.tag);
        if (format.empty()) {
            for_each_class(el, [&](std::string_view token) {
                format = tag_by_class(token);
                return !format.empty();
            });
        }
        if (!format.empty()) {
            wrap(plan.open, plan.tail, format, format == "c" ? colour_parameter(el.style) : "");
        }
        if (action.kind == Action::Kind::wrap)
            wrap(plan.open, plan.tail, action.tag, action.parameter);
    }
    // The newline follows the closing tags so that they stay on the element's last line: a
    // paragraph with class "dsl-indent-1" ends in "[/m]" and then the newline.
    plan.tail.append(after);
    return plan;
}

// An attribute's value as the source wrote it, references not decoded; none when it is absent.
std::optional<std::string_view> raw_attribute(const GumboElement& element, const char* name) {
    // Gumbo keeps the original value with its quotes, so a matching pair is stripped here. The
    // text stays undecoded because the link and media rules decode it themselves, and a second
    // decoding would change "&amp;lt;" too far.
    const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
    if (attr == nullptr) return std::nullopt;
    std::string_view raw(attr->original_value.data, attr->original_value.length);
    // The length test keeps a value that is a single quote character from being taken for both
    // ends of a pair.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
        raw = raw.substr(1, raw.size() - 2);
    }
    return raw;
}

// Class and style come from Gumbo's decoded values, whereas href, src and the dictionary name stay
// as written.
ElementInfo info_of(const GumboElement& element) {
    ElementInfo info;
    info.tag = element.tag;
    if (const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, "class")) {
        info.class_value = attr->value;
    }
    info.href = raw_attribute(element, "href");
    info.src = raw_attribute(element, "src");
    info.dictionary = raw_attribute(element, "data-dsl-dictionary");
    if (const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, "style")) {
        info.style = attr->value;
    }
    return info;
}

// The walk over the parser's tree, without recursion: articles may nest deeply.
class TreeWriter {
  public:
    TreeWriter(const DslResourceTable& resources, std::string& out)
        : resources_(resources), out_(out) {}

    // Starts at the root's children, so the root itself adds nothing to the output. Each round
    // either visits one child of the innermost open element or, when its children are used up,
    // writes its tail and leaves it.
    void run(const GumboNode* root) {
        stack_.push_back({&root->v.element.children, 0, {}});
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.index == frame.children->length) {
                out_.append(frame.tail);
                stack_.pop_back();
                continue;
            }
            // The index must advance before the visit: visit may push a frame, which can
            // reallocate stack_ and leave the frame reference dangling. Nothing may touch frame
            // after this statement for the same reason.
            const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.index++]);
            visit(node);
        }
    }

  private:
    struct Frame {
        // Borrowed from the parse tree, which has to stay alive until run returns.
        const GumboVector* children;
        unsigned index;
        std::string tail;
    };

    void visit(const GumboNode* node) {
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                // Gumbo has already decoded the references in text, so DSL escaping is all that
                // remains.
                append_dsl_text(out_, node->v.text.text);
                return;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                element(node->v.element);
                return;
            default:
                return;  // comments
        }
    }

    // Writes the opening part at once and leaves the tail in a new frame, to be written by run
    // after the children. A void element has no children, so its tail follows in the next round.
    void element(const GumboElement& el) {
        ElementPlan plan = plan_element(info_of(el), resources_);
        if (plan.removed) return;
        out_.append(plan.before);
        out_.append(plan.open);
        if (plan.replaced) {
            out_.append(plan.tail);
            return;
        }
        stack_.push_back({&el.children, 0, std::move(plan.tail)});
    }

    const DslResourceTable& resources_;
    std::string& out_;
    std::vector<Frame> stack_;
};

Result<std::string> convert_with_parser(std::string_view html, const DslResourceTable& resources) {
    // The stored HTML is read the way the core reads every article: bounded first, foreign
    // content taken out, or a deep or hostile article would stall or abort the parser here. Bytes
    // that are not UTF-8 are read as U+FFFD, as the parser itself would read them.
    std::string lossy;
    // The repaired text lives in a string declared outside this block because html becomes a view
    // of it and is still read below.
    if (!base::is_valid_utf8(html)) {
        lossy = base::to_lossy_utf8(html);
        html = lossy;
    }
    auto fragment = article::ParsedFragment::parse(html);
    if (!fragment || fragment->root()->type != GUMBO_NODE_ELEMENT) {
        return model::fail(model::code::invalid_article_html,
                           "Не удалось подготовить статью DSL: разбор HTML не удался");
    }
    std::string body;
    body.reserve(html.size());
    TreeWriter(resources, body).run(fragment->root());
    return body;
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Narrower than what HTML allows in attribute names. Any other character makes the one-pass reader
// give up, so such an article is still converted, by the parser.
bool is_name_char(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' ||
           c == '.';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_heading(GumboTag tag) {
    return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 ||
           tag == GUMBO_TAG_H4 || tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
}

// The elements the one-pass reader takes: those whose start and end tags the tree builder leaves
// as they are written, as long as they nest properly.
bool is_simple_tag(GumboTag tag) {
    // Tables, audio, script and style are among those absent, so an article containing one goes to
    // the parser. An element may be added here only if start_tag also checks for each case in
    // which HTML would close or move it implicitly.
    switch (tag) {
        case GUMBO_TAG_B:
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_I:
        case GUMBO_TAG_EM:
        case GUMBO_TAG_U:
        case GUMBO_TAG_S:
        case GUMBO_TAG_STRIKE:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_SUP:
        case GUMBO_TAG_ABBR:
        case GUMBO_TAG_SPAN:
        case GUMBO_TAG_A:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_WBR:
        case GUMBO_TAG_FONT:
        case GUMBO_TAG_SMALL:
        case GUMBO_TAG_BIG:
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_VAR:
        case GUMBO_TAG_KBD:
        case GUMBO_TAG_Q:
        case GUMBO_TAG_CITE:
        case GUMBO_TAG_DFN:
        case GUMBO_TAG_MARK:
        case GUMBO_TAG_TT:
        case GUMBO_TAG_DEL:
        case GUMBO_TAG_INS:
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_HR:
            return true;
        default:
            return false;
    }
}

// Start tags that close an open p element.
bool closes_paragraph(GumboTag tag) {
    return tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_BLOCKQUOTE ||
           tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_LI ||
           tag == GUMBO_TAG_HR || is_heading(tag);
}

// Most articles are small, well-formed markup of a few kinds of elements; this reads those in
// one pass, with the same result as the parser's tree, and gives up (false) at the first thing
// where the tree builder could differ from the text as written: an unknown or misnested tag, an
// implied end tag, a reference in a class, a NUL or CR, bytes that are not UTF-8.
class SimpleReader {
  public:
    // With 256 elements open, the next start tag makes the reader give up, even one for a void
    // element such as br.
    static constexpr std::size_t kMaxSimpleDepth = 256;

    // The output string may hold part of an article when run returns false, so the caller has to
    // discard it then.
    SimpleReader(std::string_view html, const DslResourceTable& resources, std::string& out)
        : html_(html), resources_(resources), out_(out) {}

    bool run() {
        // The explicit length of 2 is needed because the set begins with a NUL, which would
        // otherwise end the literal and leave an empty set.
        if (html_.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos ||
            !base::is_valid_utf8(html_)) {
            return false;
        }
        while (pos_ < html_.size()) {
            if (html_[pos_] != '<') {
                text();
                continue;
            }
            if (!markup()) return false;
        }
        // Elements still open at the end of the text are closed innermost first, as HTML parsing
        // does, so each opening tag written gets its closing tag.
        while (!open_.empty())
            close_top();
        return true;
    }

  private:
    struct Open {
        GumboTag tag;
        std::string tail;
        bool quiet;  // removed or replaced: nothing inside it is written
    };

    // Drops the text while any removed or replaced element is open. text() makes the same test
    // itself to spare the decoding.
    void emit(std::string_view text) {
        if (quiet_ == 0) out_.append(text);
    }

    void text() {
        const std::size_t end = std::min(html_.find('<', pos_), html_.size());
        const std::string_view run = html_.substr(pos_, end - pos_);
        // Advances even when the text is not written; otherwise run would meet the same characters
        // forever.
        pos_ = end;
        if (quiet_ != 0) return;
        if (run.find('&') == std::string_view::npos) {
            append_dsl_text(out_, run);
        } else {
            // Decoding has to precede escaping. "&#91;" decodes to "[" and is written "\[";
            // escaped first, its "#" would gain a backslash and the reference would be lost.
            append_dsl_text(out_, decode_character_references(run));
        }
    }

    // Called with pos_ on "<". A doctype, a processing instruction or a bare "<" in text matches
    // none of the three forms and ends the one-pass reading.
    bool markup() {
        const std::string_view rest = html_.substr(pos_);
        if (rest.starts_with("<!--")) return comment();
        if (rest.size() >= 2 && rest[1] == '/') return end_tag();
        if (rest.size() >= 2 && is_ascii_alpha(rest[1])) return start_tag();
        return false;
    }

    // HTML also ends a comment at "<!-->", "<!--->" and "--!>"; these forms are left to the parser
    // instead of being searched past. For "<!-- x -->" the body's end is found at 3, so pos_ moves
    // by 4 + 3 + 3 = 10, the whole comment.
    bool comment() {
        const std::string_view body = html_.substr(pos_ + 4);
        if (body.starts_with(">") || body.starts_with("->")) return false;
        const std::size_t end = body.find("-->");
        if (end == std::string_view::npos) return false;
        if (body.substr(0, end).find("--!") != std::string_view::npos) return false;
        pos_ += 4 + end + 3;
        return true;
    }

    // A tag name at pos_, lower-cased into name_; its tag.
    GumboTag tag_name() {
        // One buffer serves all tag names, so it is emptied first. Reading stops at the first
        // character that is not an ASCII letter or digit, and the callers judge what follows.
        name_.clear();
        while (pos_ < html_.size() &&
               (is_ascii_alpha(html_[pos_]) || (html_[pos_] >= '0' && html_[pos_] <= '9'))) {
            name_.push_back(ascii_lower(html_[pos_++]));
        }
        return gumbo_tagn_enum(name_.data(), static_cast<unsigned>(name_.size()));
    }

    void skip_space() {
        while (pos_ < html_.size() && is_html_space(html_[pos_]))
            ++pos_;
    }

    // Takes an end tag that matches the innermost open element and has nothing but white space
    // after its name. For "<b><i></b>" the tree builder would rearrange the elements, so the
    // reader gives up; the same goes for an end tag with nothing open.
    bool end_tag() {
        pos_ += 2;
        if (pos_ >= html_.size() || !is_ascii_alpha(html_[pos_])) return false;
        const GumboTag tag = tag_name();
        skip_space();
        if (pos_ >= html_.size() || html_[pos_] != '>') return false;
        ++pos_;
        if (tag == GUMBO_TAG_UNKNOWN || open_.empty() || open_.back().tag != tag) return false;
        close_top();
        return true;
    }

    void close_top() {
        Open top = std::move(open_.back());
        open_.pop_back();
        // The count drops before the tail is written, so that the tail of a replaced element
        // appears unless an outer element is still muted.
        if (top.quiet) --quiet_;
        emit(top.tail);
    }

    bool is_open(GumboTag tag) const {
        return std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.tag == tag; });
    }

    bool start_tag() {
        // Deeper nesting is the parser's, which bounds it as every reading of an article does;
        // this also keeps the checks of the open elements below from growing with the depth.
        if (open_.size() >= kMaxSimpleDepth) return false;
        ++pos_;
        const GumboTag tag = tag_name();
        if (tag == GUMBO_TAG_UNKNOWN || !is_simple_tag(tag)) return false;
        ElementInfo info;
        info.tag = tag;
        bool self_closing = false;
        std::string attribute;
        for (;;) {
            // Compared with pos_ further down to tell whether white space stood before the
            // attribute.
            const std::size_t before = pos_;
            skip_space();
            if (pos_ >= html_.size()) return false;
            if (html_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (html_[pos_] == '/') {
                if (pos_ + 1 >= html_.size() || html_[pos_ + 1] != '>') return false;
                // A slash is accepted directly before ">" and nowhere else between attributes.
                pos_ += 2;
                self_closing = true;
                break;
            }
            // This also stops tag names that continue past their letters and digits: "<b-x>" is
            // first read as "b", and the "-" directly after it is refused here.
            if (pos_ == before) return false;  // attributes are separated by white space
            attribute.clear();
            while (pos_ < html_.size() && is_name_char(html_[pos_])) {
                attribute.push_back(ascii_lower(html_[pos_++]));
            }
            if (attribute.empty()) return false;
            std::string_view value;
            const std::size_t after_name = pos_;
            skip_space();
            if (pos_ < html_.size() && html_[pos_] == '=') {
                ++pos_;
                skip_space();
                if (!attribute_value(value)) return false;
            } else {
                // Steps back over the white space after an attribute without a value, since the
                // next round has to see it as the separator before the next attribute.
                pos_ = after_name;
            }
            // The first of repeated attributes counts, as in the parser.
            const auto keep = [&](std::optional<std::string_view>& slot) {
                if (!slot) slot = value;
            };
            // The parser path reads class and style decoded, while this one has just a view of the
            // source, so an "&" in either means giving up. In href and src it is allowed because
            // the rules decode those themselves.
            if (attribute == "class") {
                if (value.find('&') != std::string_view::npos) return false;
                keep(info.class_value);
            } else if (attribute == "href") {
                keep(info.href);
            } else if (attribute == "src") {
                keep(info.src);
            } else if (attribute == "data-dsl-dictionary") {
                keep(info.dictionary);
            } else if (attribute == "style") {
                if (value.find('&') != std::string_view::npos) return false;
                keep(info.style);
            }
        }
        // HTML ignores the slash on a non-void element and leaves it open, so "<b/>" would not
        // mean an empty element here.
        if (self_closing && !is_void(tag)) return false;
        // The next four checks cover start tags that make HTML close an element already open: an
        // anchor in an anchor, a block in a paragraph, an item in an item, a heading in a heading.
        // They look at the whole stack, so a list properly nested in an item also goes to the
        // parser, which costs time but not correctness.
        if (tag == GUMBO_TAG_A && is_open(GUMBO_TAG_A)) return false;
        if (closes_paragraph(tag) && is_open(GUMBO_TAG_P)) return false;
        if (tag == GUMBO_TAG_LI && is_open(GUMBO_TAG_LI)) return false;
        if (is_heading(tag) && std::any_of(open_.begin(), open_.end(),
                                           [](const Open& o) { return is_heading(o.tag); })) {
            return false;
        }

        ElementPlan plan = plan_element(info, resources_);
        if (plan.removed) {
            // The element is still pushed, muted and without a tail, so that its end tag finds its
            // match and its content is skipped.
            if (!is_void(tag)) push(tag, {}, true);
            return true;
        }
        emit(plan.before);
        emit(plan.open);
        if (is_void(tag)) {
            emit(plan.tail);
        } else {
            // Pushed after the opening text was emitted: a replaced element mutes what follows its
            // push, so its replacement is written while its content is not.
            push(tag, std::move(plan.tail), plan.replaced);
        }
        return true;
    }

    // Expects pos_ on the first character after "=" and any white space. The value is a view into
    // the source; references in it are left undecoded.
    bool attribute_value(std::string_view& value) {
        if (pos_ >= html_.size()) return false;
        const char quote = html_[pos_];
        if (quote == '"' || quote == '\'') {
            const std::size_t end = html_.find(quote, pos_ + 1);
            if (end == std::string_view::npos) return false;
            value = html_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            // The next attribute needs white space before it.
            return pos_ < html_.size() &&
                   (is_html_space(html_[pos_]) || html_[pos_] == '>' || html_[pos_] == '/');
        }
        const std::size_t start = pos_;
        // A slash does not end an unquoted value, as in HTML: "<a href=x/>" has the value "x/" and
        // is not self-closing.
        while (pos_ < html_.size() && !is_html_space(html_[pos_]) && html_[pos_] != '>') {
            const char c = html_[pos_];
            if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`') return false;
            ++pos_;
        }
        // An "=" with no value after it, as in "<a href=>", is left to the parser.
        if (pos_ == start) return false;
        value = html_.substr(start, pos_ - start);
        return true;
    }

    // The count is raised here and lowered in close_top, and the two must stay paired for each
    // muted element, or the rest of the article would be lost or wrongly shown.
    void push(GumboTag tag, std::string tail, bool quiet) {
        if (quiet) ++quiet_;
        open_.push_back({tag, std::move(tail), quiet});
    }

    std::string_view html_;
    const DslResourceTable& resources_;
    std::string& out_;
    std::size_t pos_ = 0;
    std::vector<Open> open_;
    // A count and not a flag, because muted elements nest: with a headword inside a replaced link,
    // closing the headword must not let the rest of the link's content through.
    int quiet_ = 0;
    std::string name_;
};

}  // namespace

// No value from the one-pass reader means that it declined the markup, not that the article is
// bad; an error can come from the parser path alone.
Result<std::string> convert_article_html(std::string_view html, const DslResourceTable& resources) {
    if (auto body = detail::convert_simple_html(html, resources)) return std::move(*body);
    return detail::convert_parsed_html(html, resources);
}

// Appends to what out already holds. Each line is trimmed and indented by one space, which in DSL
// sets a body line apart from a headword, and blank lines are dropped: "a", an empty line and "
// b" become " a" and " b".
void append_dsl_body_lines(std::string& out, std::string_view body) {
    const std::size_t before = out.size();
    std::size_t start = 0;
    // The bound includes body.size() so that an empty body still makes one harmless round. The
    // loop ends because the last line sets end to the size and start to one past it.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (end < body.size() && line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode_space(line);
        if (!line.empty()) {
            out.push_back(' ');
            out.append(line);
            out.push_back('\n');
        }
        start = end + 1;
    }
    // An entry needs at least one body line, or its headword would run into the next entry's
    // headword and share that body. An empty margin serves as the line when nothing was appended.
    if (out.size() == before) out.append(" [m1][/m]\n");
}

namespace detail {

// The reader writes into a string of its own, so a half-converted article is dropped when it gives
// up and the parser path starts clean.
std::optional<std::string> convert_simple_html(std::string_view html,
                                               const DslResourceTable& resources) {
    std::string body;
    body.reserve(html.size());
    if (!SimpleReader(html, resources, body).run()) return std::nullopt;
    return body;
}

Result<std::string> convert_parsed_html(std::string_view html, const DslResourceTable& resources) {
    return convert_with_parser(html, resources);
}

// The span refers to a constant table with static storage, so it stays valid for the whole run.
std::span<const DslClassTag> dsl_class_tags() {
    return kClassTags;
}

}  // namespace detail

}  // namespace wordmere::exporter
