#include "html/markup_bounds.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "html/text.hpp"

namespace wordmere::article::detail {

namespace {

enum class Ns : std::uint8_t { html, svg, math };

enum class Mode : std::uint8_t {
    body,
    text,  // inside a raw text element; its end tag returns to `original_mode_`
    table,
    caption,
    column_group,
    table_body,
    row,
    cell,
    select,
    select_in_table,
    in_template,
};

// The token-level content the model needs: for a tag, its name and the few attributes that
// change how the tree is built.
struct Tag {
    bool end = false;
    bool self_closing = false;
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    std::uint64_t name = 0;   // hash of the lower-case name: foreign end tags match by name
    std::uint64_t attrs = 0;  // hash of the attributes, in any order
    bool bare = false;        // nothing between the name and ">"
    bool hidden_input = false;
    bool html_encoding = false;    // encoding="text/html" or "application/xhtml+xml"
    bool font_attributes = false;  // color, face or size: a font that leaves foreign content
};

// An element of the tree: HTML only, foreign content never reaches the tree (see hold()).
struct Open {
    GumboTag tag;
    Ns ns;
    std::uint32_t id;
    // Elements taken off the stack that stay in the tree between this one and the element below
    // it (a form that its end tag closed around open elements, say).
    std::uint32_t hidden = 0;
    // How far below this element its closed content reaches (0: none).
    std::uint32_t below = 0;
};

// An element inside foreign content that is being taken out: svg or math, what they hold, and the
// HTML elements inside their integration points.
struct Held {
    GumboTag tag;
    Ns ns;
    bool integration;  // HTML rules apply inside: foreignObject, desc, title, annotation-xml
    std::uint64_t name;
};

struct Formatting {
    std::uint32_t id;  // 0 for a scope marker
    GumboTag tag;
    std::uint64_t attrs;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t hash_lower(std::string_view text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : text) {
        h ^= static_cast<unsigned char>(ascii_lower(c));
        h *= 1099511628211ULL;
    }
    return h;
}

template <std::size_t N>
constexpr bool in(GumboTag tag, const std::array<GumboTag, N>& set) {
    for (GumboTag t : set) {
        if (t == tag) return true;
    }
    return false;
}

constexpr std::array kSpecial = {
    GUMBO_TAG_ADDRESS,    GUMBO_TAG_APPLET,     GUMBO_TAG_AREA,     GUMBO_TAG_ARTICLE,
    GUMBO_TAG_ASIDE,      GUMBO_TAG_BASE,       GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,       GUMBO_TAG_BR,       GUMBO_TAG_BUTTON,
    GUMBO_TAG_CAPTION,    GUMBO_TAG_CENTER,     GUMBO_TAG_COL,      GUMBO_TAG_COLGROUP,
    GUMBO_TAG_MENUITEM,   GUMBO_TAG_DD,         GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
    GUMBO_TAG_DIV,        GUMBO_TAG_DL,         GUMBO_TAG_DT,       GUMBO_TAG_EMBED,
    GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,   GUMBO_TAG_FOOTER,
    GUMBO_TAG_FORM,       GUMBO_TAG_FRAME,      GUMBO_TAG_FRAMESET, GUMBO_TAG_H1,
    GUMBO_TAG_H2,         GUMBO_TAG_H3,         GUMBO_TAG_H4,       GUMBO_TAG_H5,
    GUMBO_TAG_H6,         GUMBO_TAG_HEAD,       GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,
    GUMBO_TAG_HR,         GUMBO_TAG_HTML,       GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,
    GUMBO_TAG_INPUT,      GUMBO_TAG_ISINDEX,    GUMBO_TAG_LI,       GUMBO_TAG_LINK,
    GUMBO_TAG_LISTING,    GUMBO_TAG_MARQUEE,    GUMBO_TAG_MENU,     GUMBO_TAG_META,
    GUMBO_TAG_NAV,        GUMBO_TAG_NOEMBED,    GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT,
    GUMBO_TAG_OBJECT,     GUMBO_TAG_OL,         GUMBO_TAG_P,        GUMBO_TAG_PARAM,
    GUMBO_TAG_PLAINTEXT,  GUMBO_TAG_PRE,        GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION,
    GUMBO_TAG_SELECT,     GUMBO_TAG_SOURCE,     GUMBO_TAG_STYLE,    GUMBO_TAG_SUMMARY,
    GUMBO_TAG_TABLE,      GUMBO_TAG_TBODY,      GUMBO_TAG_TD,       GUMBO_TAG_TEMPLATE,
    GUMBO_TAG_TEXTAREA,   GUMBO_TAG_TFOOT,      GUMBO_TAG_TH,       GUMBO_TAG_THEAD,
    GUMBO_TAG_TITLE,      GUMBO_TAG_TR,         GUMBO_TAG_TRACK,    GUMBO_TAG_UL,
    GUMBO_TAG_WBR,        GUMBO_TAG_XMP};

constexpr std::array kScope = {GUMBO_TAG_APPLET,  GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,
                               GUMBO_TAG_TABLE,   GUMBO_TAG_TD,      GUMBO_TAG_TH,
                               GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT,  GUMBO_TAG_TEMPLATE};

constexpr std::array kImpliedEnd = {GUMBO_TAG_DD,     GUMBO_TAG_DT,       GUMBO_TAG_LI,
                                    GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP, GUMBO_TAG_P,
                                    GUMBO_TAG_RP,     GUMBO_TAG_RT};

constexpr std::array kClosesP = {
    GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE,  GUMBO_TAG_ASIDE,      GUMBO_TAG_BLOCKQUOTE,
    GUMBO_TAG_CENTER,  GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
    GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
    GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,     GUMBO_TAG_MENU,
    GUMBO_TAG_NAV,     GUMBO_TAG_OL,       GUMBO_TAG_P,          GUMBO_TAG_SECTION,
    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,       GUMBO_TAG_MAIN};

constexpr std::array kBlockEnd = {
    GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,    GUMBO_TAG_BLOCKQUOTE,
    GUMBO_TAG_BUTTON,  GUMBO_TAG_CENTER,  GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
    GUMBO_TAG_DIV,     GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION,
    GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,
    GUMBO_TAG_LISTING, GUMBO_TAG_MENU,    GUMBO_TAG_NAV,      GUMBO_TAG_OL,
    GUMBO_TAG_PRE,     GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,  GUMBO_TAG_UL,
    GUMBO_TAG_MAIN};

constexpr std::array kHeadings = {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3,
                                  GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6};

constexpr std::array kFormattingTags = {
    GUMBO_TAG_B, GUMBO_TAG_BIG,   GUMBO_TAG_CODE,   GUMBO_TAG_EM,     GUMBO_TAG_FONT, GUMBO_TAG_I,
    GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,   GUMBO_TAG_U};

constexpr std::array kVoidTags = {GUMBO_TAG_AREA,   GUMBO_TAG_BR,    GUMBO_TAG_EMBED,
                                  GUMBO_TAG_IMG,    GUMBO_TAG_IMAGE, GUMBO_TAG_KEYGEN,
                                  GUMBO_TAG_WBR,    GUMBO_TAG_INPUT, GUMBO_TAG_PARAM,
                                  GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_HR};

constexpr std::array kHeadVoid = {GUMBO_TAG_BASE,     GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
                                  GUMBO_TAG_MENUITEM, GUMBO_TAG_LINK,     GUMBO_TAG_META};

constexpr std::array kIgnoredInBody = {GUMBO_TAG_CAPTION, GUMBO_TAG_COL,   GUMBO_TAG_COLGROUP,
                                       GUMBO_TAG_FRAME,   GUMBO_TAG_HEAD,  GUMBO_TAG_TBODY,
                                       GUMBO_TAG_TD,      GUMBO_TAG_TFOOT, GUMBO_TAG_TH,
                                       GUMBO_TAG_THEAD,   GUMBO_TAG_TR};

constexpr std::array kTableSections = {GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD};

constexpr std::array kCellOrSection = {GUMBO_TAG_CAPTION, GUMBO_TAG_COL,   GUMBO_TAG_COLGROUP,
                                       GUMBO_TAG_TBODY,   GUMBO_TAG_TD,    GUMBO_TAG_TFOOT,
                                       GUMBO_TAG_TH,      GUMBO_TAG_THEAD, GUMBO_TAG_TR};

// Start tags that end foreign content (with a font that has color, face or size).
constexpr std::array kLeavesForeign = {
    GUMBO_TAG_B,      GUMBO_TAG_BIG,    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,  GUMBO_TAG_BR,
    GUMBO_TAG_CENTER, GUMBO_TAG_CODE,   GUMBO_TAG_DD,         GUMBO_TAG_DIV,   GUMBO_TAG_DL,
    GUMBO_TAG_DT,     GUMBO_TAG_EM,     GUMBO_TAG_EMBED,      GUMBO_TAG_H1,    GUMBO_TAG_H2,
    GUMBO_TAG_H3,     GUMBO_TAG_H4,     GUMBO_TAG_H5,         GUMBO_TAG_H6,    GUMBO_TAG_HEAD,
    GUMBO_TAG_HR,     GUMBO_TAG_I,      GUMBO_TAG_IMG,        GUMBO_TAG_LI,    GUMBO_TAG_LISTING,
    GUMBO_TAG_MENU,   GUMBO_TAG_META,   GUMBO_TAG_NOBR,       GUMBO_TAG_OL,    GUMBO_TAG_P,
    GUMBO_TAG_PRE,    GUMBO_TAG_RUBY,   GUMBO_TAG_S,          GUMBO_TAG_SMALL, GUMBO_TAG_SPAN,
    GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB,        GUMBO_TAG_SUP,   GUMBO_TAG_TABLE,
    GUMBO_TAG_TT,     GUMBO_TAG_U,      GUMBO_TAG_UL,         GUMBO_TAG_VAR};

class Bounder {
  public:
    explicit Bounder(std::string_view in) : in_(in) {
        // Identity 0 stands for the scope markers of the formatting list.
        open_.assign(2, 0);
        listed_.assign(2, 0);
        open_[1] = 1;
        stack_.push_back({GUMBO_TAG_HTML, Ns::html, next_id()});
    }

    BoundedMarkup run() {
        while (pos_ < in_.size()) {
            switch (text_) {
                case Text::data:
                    data();
                    break;
                case Text::rcdata:
                    raw_text(true);
                    break;
                case Text::rawtext:
                    raw_text(false);
                    break;
                case Text::script:
                    script_data();
                    break;
                case Text::plaintext:
                    pos_ = in_.size();
                    break;
            }
        }
        if (holding_) release(in_.size());
        BoundedMarkup result;
        result.input = in_;
        result.deepest = deepest_;
        if (changed_) {
            out_.append(in_.substr(copied_));
            result.storage = std::move(out_);
            result.changed = true;
        }
        return result;
    }

  private:
    enum class Text : std::uint8_t { data, rcdata, rawtext, script, plaintext };

    // ---- output ----

    void replace(std::size_t begin, std::size_t end, std::string_view with) {
        // What lies inside foreign content goes with it, whatever else would change there.
        if (holding_) return;
        if (!changed_) {
            out_.reserve(in_.size() + 64);
            changed_ = true;
        }
        out_.append(in_.substr(copied_, begin - copied_));
        // A "<" that was text before the cut would open a tag with the text after it ("<" +
        // "<b>" + "div>"), and the start of a character reference would read on into it ("&#" +
        // "<b>" + "99999999999;"): an empty comment keeps the two apart.
        if (with.empty() && joins_text_after(out_)) with = "<!---->";
        out_.append(with);
        copied_ = end;
    }

    // Whether text after a cut could continue what `out` ends in: a "<", or a character
    // reference not yet ended. Looks back no further than the longest reference name; a longer
    // run of letters and digits is kept apart too.
    static bool joins_text_after(std::string_view out) {
        if (out.empty()) return false;
        if (out.back() == '<') return true;
        constexpr std::size_t kLongestReference = 40;
        for (std::size_t i = out.size(), seen = 0; i-- > 0 && seen <= kLongestReference; ++seen) {
            char c = out[i];
            if (c == '&') return true;
            if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '#') return false;
        }
        return out.size() > kLongestReference;
    }

    // A numeric character reference at `at` ("&#"): one beyond U+10FFFF, however many digits
    // it has, becomes U+FFFD; the parser would keep only the low bits of its value.
    std::size_t numeric_reference(
        std::size_t at, std::vector<std::pair<std::size_t, std::size_t>>* pending = nullptr) {
        std::size_t p = at + 2;
        bool hex = p < in_.size() && (in_[p] == 'x' || in_[p] == 'X');
        if (hex) ++p;
        std::size_t digits = p;
        std::uint32_t value = 0;
        while (p < in_.size() && (hex ? is_ascii_hex(in_[p]) : is_ascii_digit(in_[p]))) {
            char c = in_[p];
            std::uint32_t d = is_ascii_digit(c) ? c - '0' : (ascii_lower(c) - 'a' + 10);
            value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + d;
            ++p;
        }
        if (p == digits) return at + 1;
        if (p < in_.size() && in_[p] == ';') ++p;
        if (value > 0x10FFFF) {
            if (pending != nullptr) {
                pending->push_back({at, p});
            } else {
                replace(at, p, "&#xFFFD;");
            }
        }
        return p;
    }

    void numeric_references(std::size_t begin, std::size_t end,
                            std::vector<std::pair<std::size_t, std::size_t>>* pending) {
        for (std::size_t p = begin; p + 1 < end;) {
            if (in_[p] == '&' && in_[p + 1] == '#') {
                p = numeric_reference(p, pending);
            } else {
                ++p;
            }
        }
    }

    // ---- tokenizer ----

    void data() {
        std::size_t start = pos_;
        bool text = false;
        bool non_space = false;
        while (pos_ < in_.size()) {
            char c = in_[pos_];
            if (c == '<') break;
            if (c == '&') {
                non_space = text = true;
                if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '#') {
                    pos_ = numeric_reference(pos_);
                } else {
                    ++pos_;
                }
                continue;
            }
            text = true;
            non_space = non_space || !is_space(c);
            ++pos_;
        }
        (void)start;
        if (text) characters(non_space);
        if (pos_ >= in_.size()) return;
        markup();
    }

    // At "<" in the data state.
    void markup() {
        std::size_t lt = pos_;
        char c1 = at(lt + 1);
        if (is_ascii_alpha(c1)) {
            pos_ = lt + 1;
            tag(lt, false);
            return;
        }
        if (c1 == '/') {
            char c2 = at(lt + 2);
            if (is_ascii_alpha(c2)) {
                pos_ = lt + 2;
                tag(lt, true);
            } else if (c2 == '>') {
                pos_ = lt + 3;
            } else if (lt + 2 >= in_.size()) {
                pos_ = in_.size();
                characters(true);
            } else {
                bogus_comment(lt + 2);
            }
            return;
        }
        if (c1 == '!') {
            if (in_.substr(lt + 2, 2) == "--") {
                comment(lt + 4);
            } else if (in_.size() - lt >= 9 && equals_ascii_ci(in_.substr(lt + 2, 7), "doctype")) {
                bogus_comment(lt + 9);
            } else if (in_.substr(lt + 2, 7) == "[CDATA[" && foreign_current()) {
                std::size_t end = in_.find("]]>", lt + 9);
                pos_ = end == std::string_view::npos ? in_.size() : end + 3;
                characters(true);
            } else {
                bogus_comment(lt + 2);
            }
            return;
        }
        if (c1 == '?') {
            bogus_comment(lt + 1);
            return;
        }
        pos_ = lt + 1;
        characters(true);
    }

    char at(std::size_t p) const { return p < in_.size() ? in_[p] : '\0'; }

    void bogus_comment(std::size_t from) {
        std::size_t end = in_.find('>', from);
        pos_ = end == std::string_view::npos ? in_.size() : end + 1;
    }

    void comment(std::size_t from) {
        if (at(from) == '>') {
            pos_ = from + 1;
            return;
        }
        if (at(from) == '-' && at(from + 1) == '>') {
            pos_ = from + 2;
            return;
        }
        std::size_t p = from;
        while (true) {
            std::size_t dashes = in_.find("--", p);
            if (dashes == std::string_view::npos) {
                pos_ = in_.size();
                return;
            }
            if (at(dashes + 2) == '>') {
                pos_ = dashes + 3;
                return;
            }
            if (at(dashes + 2) == '!' && at(dashes + 3) == '>') {
                pos_ = dashes + 4;
                return;
            }
            p = dashes + 1;
        }
    }

    // At the first letter of a tag name; `lt` is its "<".
    void tag(std::size_t lt, bool end) {
        std::size_t name_start = pos_;
        while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>')
            ++pos_;
        if (pos_ >= in_.size()) return;  // the parser drops a tag the text ends in
        Tag t;
        t.end = end;
        std::string_view name = in_.substr(name_start, pos_ - name_start);
        t.name = hash_lower(name);
        t.tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
        t.bare = in_[pos_] == '>';
        std::vector<std::pair<std::size_t, std::size_t>> references;
        std::size_t attributes = 0;
        std::size_t cut = std::string_view::npos;
        std::uint64_t attrs = 0;
        std::size_t encoding_value = std::string_view::npos;
        // Attribute by attribute, as the tokenizer reads them.
        while (true) {
            while (pos_ < in_.size() && is_space(in_[pos_]))
                ++pos_;
            if (pos_ >= in_.size()) return;
            char c = in_[pos_];
            if (c == '>') {
                ++pos_;
                break;
            }
            if (c == '/') {
                ++pos_;
                if (at(pos_) == '>') {
                    t.self_closing = true;
                    ++pos_;
                    break;
                }
                continue;
            }
            std::size_t attribute_start = pos_;
            ++pos_;
            while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' &&
                   in_[pos_] != '>' && in_[pos_] != '=')
                ++pos_;
            std::string_view attribute = in_.substr(attribute_start, pos_ - attribute_start);
            if (++attributes > kMaxElementAttributes && cut == std::string_view::npos)
                cut = attribute_start;
            std::size_t after_name = pos_;
            while (pos_ < in_.size() && is_space(in_[pos_]))
                ++pos_;
            std::string_view value;
            if (at(pos_) == '=') {
                ++pos_;
                while (pos_ < in_.size() && is_space(in_[pos_]))
                    ++pos_;
                if (pos_ >= in_.size()) return;
                char q = in_[pos_];
                std::size_t value_start;
                if (q == '"' || q == '\'') {
                    value_start = ++pos_;
                    std::size_t close = in_.find(q, pos_);
                    if (close == std::string_view::npos) return;
                    pos_ = close + 1;
                    value = in_.substr(value_start, close - value_start);
                } else if (q == '>') {
                    value_start = pos_;
                } else {
                    value_start = pos_;
                    while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '>')
                        ++pos_;
                    value = in_.substr(value_start, pos_ - value_start);
                }
                if (cut == std::string_view::npos) {
                    numeric_references(value_start, value_start + value.size(), &references);
                }
            } else {
                pos_ = after_name;
            }
            if (cut != std::string_view::npos) continue;
            std::uint64_t name_hash = hash_lower(attribute);
            attrs += mix(name_hash * 31 + std::hash<std::string_view>{}(value));
            if (name_hash == hash_lower("type") && equals_ascii_ci(value, "hidden"))
                t.hidden_input = true;
            if (name_hash == hash_lower("color") || name_hash == hash_lower("face") ||
                name_hash == hash_lower("size"))
                t.font_attributes = true;
            if (name_hash == hash_lower("encoding")) {
                encoding_value = 1;
                t.html_encoding = equals_ascii_ci(value, "text/html") ||
                                  equals_ascii_ci(value, "application/xhtml+xml");
            }
        }
        (void)encoding_value;
        t.attrs = attrs;
        std::size_t tag_end = pos_;
        dropped_ = false;
        taken_ = false;
        tag_begin_ = lt;
        tag_end_ = tag_end;
        if (end) {
            end_tag(t);
        } else {
            start_tag(t);
        }
        // Cut out with the foreign content it belongs to; a tag that ended the foreign content is
        // the tree's own and is bounded as any other.
        if (taken_ || holding_) return;
        if (dropped_) {
            replace(lt, tag_end, "");
            return;
        }
        for (const auto& [begin, finish] : references)
            replace(begin, finish, "&#xFFFD;");
        if (cut != std::string_view::npos) {
            replace(cut, tag_end, t.self_closing ? "/>" : ">");
        }
    }

    // RCDATA (with character references) and RAWTEXT: text up to the end tag of `raw_tag_`.
    void raw_text(bool references) {
        while (pos_ < in_.size()) {
            std::size_t lt = in_.find('<', pos_);
            std::size_t end = lt == std::string_view::npos ? in_.size() : lt;
            if (references) numeric_references(pos_, end, nullptr);
            pos_ = end;
            if (lt == std::string_view::npos) return;
            if (appropriate_end_tag(lt)) {
                end_raw(lt);
                return;
            }
            pos_ = lt + 1;
        }
    }

    bool appropriate_end_tag(std::size_t lt) const {
        if (at(lt + 1) != '/') return false;
        const char* name = gumbo_normalized_tagname(raw_tag_);
        std::size_t n = std::char_traits<char>::length(name);
        if (lt + 2 + n > in_.size() || !equals_ascii_ci(in_.substr(lt + 2, n), name)) return false;
        char after = at(lt + 2 + n);
        return lt + 2 + n < in_.size() && (is_space(after) || after == '/' || after == '>');
    }

    void end_raw(std::size_t lt) {
        // The end tag is read as any end tag (its attributes included).
        text_ = Text::data;
        pos_ = lt + 2;
        tag(lt, true);
    }

    // Script data with its escaped and double-escaped states.
    void script_data() {
        enum class S { plain, escaped, double_escaped } state = S::plain;
        while (pos_ < in_.size()) {
            char c = in_[pos_];
            if (state == S::plain) {
                if (c == '<') {
                    if (appropriate_end_tag(pos_)) {
                        end_raw(pos_);
                        return;
                    }
                    if (in_.substr(pos_, 4) == "<!--") {
                        state = S::escaped;
                        pos_ += 4;
                        // "<!-->" and "<!--->" close the escape at once.
                        while (at(pos_) == '-')
                            ++pos_;
                        if (at(pos_) == '>') {
                            state = S::plain;
                            ++pos_;
                        }
                        continue;
                    }
                }
                ++pos_;
                continue;
            }
            if (c == '-' && in_.substr(pos_, 3) == "-->") {
                state = S::plain;
                pos_ += 3;
                continue;
            }
            if (c == '<') {
                if (state == S::escaped && appropriate_end_tag(pos_)) {
                    end_raw(pos_);
                    return;
                }
                bool end = at(pos_ + 1) == '/';
                std::size_t p = pos_ + (end ? 2 : 1);
                if (in_.size() - p >= 6 && equals_ascii_ci(in_.substr(p, 6), "script")) {
                    char after = at(p + 6);
                    if (p + 6 < in_.size() && (is_space(after) || after == '/' || after == '>')) {
                        if (!end && state == S::escaped) state = S::double_escaped;
                        if (end && state == S::double_escaped) state = S::escaped;
                        pos_ = p + 6;
                        continue;
                    }
                }
            }
            ++pos_;
        }
    }

    // ---- the tree the parser builds, as far as open elements go ----

    std::uint32_t next_id() { return ids_++; }

    Open& current() { return stack_.back(); }
    bool current_is(GumboTag tag) const {
        return stack_.back().ns == Ns::html && stack_.back().tag == tag;
    }
    // Where CDATA sections are read as such: inside foreign content only.
    bool foreign_current() const {
        return holding_ && !held_.empty() && held_.back().ns != Ns::html;
    }

    bool is_special(const Open& e) const {
        if (e.ns == Ns::html) return in(e.tag, kSpecial);
        if (e.ns == Ns::math) {
            return e.tag == GUMBO_TAG_MI || e.tag == GUMBO_TAG_MO || e.tag == GUMBO_TAG_MN ||
                   e.tag == GUMBO_TAG_MS || e.tag == GUMBO_TAG_MTEXT ||
                   e.tag == GUMBO_TAG_ANNOTATION_XML;
        }
        return e.tag == GUMBO_TAG_FOREIGNOBJECT || e.tag == GUMBO_TAG_DESC ||
               e.tag == GUMBO_TAG_TITLE;
    }

    bool is_scope_boundary(const Open& e) const {
        if (e.ns == Ns::html) return in(e.tag, kScope);
        return is_special(e);
    }

    enum class Scope { normal, list_item, button, table, select };

    bool in_scope(GumboTag target, Scope scope) const {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const Open& e = stack_[i];
            if (e.ns == Ns::html && e.tag == target) return true;
            switch (scope) {
                case Scope::normal:
                    if (is_scope_boundary(e)) return false;
                    break;
                case Scope::list_item:
                    if (is_scope_boundary(e) ||
                        (e.ns == Ns::html && (e.tag == GUMBO_TAG_OL || e.tag == GUMBO_TAG_UL)))
                        return false;
                    break;
                case Scope::button:
                    if (is_scope_boundary(e) || (e.ns == Ns::html && e.tag == GUMBO_TAG_BUTTON))
                        return false;
                    break;
                case Scope::table:
                    if (e.ns == Ns::html && (e.tag == GUMBO_TAG_HTML || e.tag == GUMBO_TAG_TABLE ||
                                             e.tag == GUMBO_TAG_TEMPLATE))
                        return false;
                    break;
                case Scope::select:
                    if (!(e.ns == Ns::html &&
                          (e.tag == GUMBO_TAG_OPTGROUP || e.tag == GUMBO_TAG_OPTION)))
                        return false;
                    break;
            }
        }
        return false;
    }

    bool in_stack(GumboTag tag) const {
        for (const Open& e : stack_) {
            if (e.ns == Ns::html && e.tag == tag) return true;
        }
        return false;
    }

    // Elements open, to be reopened, or standing between open ones in the tree.
    std::size_t depth() const { return stack_.size() - 1 + ghosts_ + hidden_; }

    // Whether `extra` more elements may be opened.
    bool room_for(std::size_t extra) const { return depth() + extra <= kMaxOpenElements; }

    void note_depth() { deepest_ = std::max(deepest_, depth()); }

    // The deepest that any element of the tree reaches, closed ones included.
    std::size_t reach() const {
        std::size_t at = 0;
        std::size_t deepest = 0;
        for (std::size_t i = 1; i < stack_.size(); ++i) {
            at += 1 + stack_[i].hidden;
            deepest = std::max<std::size_t>(deepest, at + stack_[i].below);
        }
        return std::max(deepest, depth());
    }

    // The adoption agency wraps the content of a block in a new element once in each of its
    // eight rounds, so the content it moves may reach eight levels deeper than before: a tag that
    // would run it with less room is dropped.
    bool room_to_adopt() const { return reach() + 8 <= kMaxOpenElements; }

    // The element at `index` leaves the stack but its closed content stays in the tree, under the
    // element below it.
    void keep_content(std::size_t index) {
        const Open& e = stack_[index];
        Open& parent = stack_[index - 1];
        parent.below = std::max<std::uint32_t>(parent.below, e.hidden + 1 + e.below);
        hidden_ -= e.hidden;
    }

    std::uint32_t push(GumboTag tag) {
        std::uint32_t id = next_id();
        stack_.push_back({tag, Ns::html, id});
        open_.push_back(1);
        listed_.resize(open_.size(), 0);
        note_depth();
        return id;
    }

    void pop() {
        if (stack_.size() <= 1) return;
        std::uint32_t id = stack_.back().id;
        keep_content(stack_.size() - 1);
        stack_.pop_back();
        close_id(id);
    }

    void close_id(std::uint32_t id) {
        open_[id] = 0;
        if (id < listed_.size() && listed_[id]) ++ghosts_;
    }

    // Takes the element at `index` off the stack. With `ancestor`, it stays in the tree around
    // the open elements above it, which stay as deep as they were.
    void remove_at(std::size_t index, bool ancestor) {
        std::uint32_t id = stack_[index].id;
        keep_content(index);
        if (ancestor && index + 1 < stack_.size()) {
            stack_[index + 1].hidden += 1 + stack_[index].hidden;
            hidden_ += 1 + stack_[index].hidden;
        }
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
        close_id(id);
    }

    void pop_until(GumboTag tag) {
        while (stack_.size() > 1) {
            bool match = current_is(tag);
            pop();
            if (match) return;
        }
    }

    void pop_until_one_of(std::initializer_list<GumboTag> tags) {
        while (stack_.size() > 1) {
            bool match = false;
            for (GumboTag t : tags)
                match = match || current_is(t);
            pop();
            if (match) return;
        }
    }

    void generate_implied(GumboTag except = GUMBO_TAG_LAST) {
        while (stack_.size() > 1 && current().ns == Ns::html && in(current().tag, kImpliedEnd) &&
               current().tag != except)
            pop();
    }

    void implicitly_close(GumboTag target) {
        generate_implied(target);
        pop_until(target);
    }

    void close_p() {
        if (in_scope(GUMBO_TAG_P, Scope::button)) implicitly_close(GUMBO_TAG_P);
    }

    void clear_back_to(std::initializer_list<GumboTag> tags) {
        while (stack_.size() > 1) {
            bool stop = current().ns == Ns::html && current().tag == GUMBO_TAG_HTML;
            for (GumboTag t : tags)
                stop = stop || current_is(t);
            if (stop) return;
            pop();
        }
    }

    // The list of active formatting elements.
    void list_entry_removed(std::size_t index) {
        std::uint32_t id = formatting_[index].id;
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index));
        if (id == 0) return;
        listed_[id] = 0;
        if (!open_[id]) --ghosts_;
    }

    void add_marker() { formatting_.push_back({0, GUMBO_TAG_LAST, 0}); }

    void add_formatting(std::uint32_t id, GumboTag tag, std::uint64_t attrs) {
        int same = 0;
        std::size_t earliest = formatting_.size();
        for (std::size_t i = formatting_.size(); i-- > 0;) {
            const Formatting& f = formatting_[i];
            if (f.id == 0) break;
            if (f.tag == tag && f.attrs == attrs) {
                ++same;
                earliest = i;
            }
        }
        if (same >= 3) list_entry_removed(earliest);
        formatting_.push_back({id, tag, attrs});
        listed_[id] = 1;
    }

    void clear_to_marker() {
        while (!formatting_.empty()) {
            bool marker = formatting_.back().id == 0;
            list_entry_removed(formatting_.size() - 1);
            if (marker) return;
        }
    }

    void reconstruct() {
        if (formatting_.empty()) return;
        std::size_t i = formatting_.size() - 1;
        if (formatting_[i].id == 0 || open_[formatting_[i].id]) return;
        while (i > 0) {
            const Formatting& f = formatting_[i - 1];
            if (f.id == 0 || open_[f.id]) break;
            --i;
        }
        for (; i < formatting_.size(); ++i) {
            Formatting& f = formatting_[i];
            listed_[f.id] = 0;
            --ghosts_;
            std::uint32_t id = push(f.tag);
            f.id = id;
            listed_[id] = 1;
        }
    }

    std::ptrdiff_t stack_index(std::uint32_t id) const {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i].id == id) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

    std::ptrdiff_t list_index(std::uint32_t id) const {
        for (std::size_t i = formatting_.size(); i-- > 0;) {
            if (formatting_[i].id == id) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

    // Gives an element of the stack and of the list a new identity, as a clone does.
    std::uint32_t renew(std::size_t stack_at, std::size_t list_at) {
        std::uint32_t old = stack_[stack_at].id;
        std::uint32_t id = next_id();
        open_.push_back(1);
        listed_.resize(open_.size(), 0);
        open_[old] = 0;
        listed_[old] = 0;
        // The element it stands for keeps its closed content in the tree.
        Open& parent = stack_[stack_at - 1];
        parent.below = std::max<std::uint32_t>(
            parent.below, stack_[stack_at].hidden + 1 + stack_[stack_at].below);
        stack_[stack_at].below = 0;
        stack_[stack_at].id = id;
        formatting_[list_at].id = id;
        listed_[id] = 1;
        return id;
    }

    void adopt_or_drop(GumboTag subject) {
        if (!room_to_adopt()) {
            dropped_ = true;
            return;
        }
        adoption_agency(subject);
    }

    void adoption_agency(GumboTag subject) {
        for (int round = 0; round < 8; ++round) {
            std::ptrdiff_t fe_list = -1;
            for (std::size_t j = formatting_.size(); j-- > 0;) {
                if (formatting_[j].id == 0) return;
                if (formatting_[j].tag == subject) {
                    fe_list = static_cast<std::ptrdiff_t>(j);
                    break;
                }
            }
            if (fe_list < 0) return;
            std::uint32_t fe = formatting_[static_cast<std::size_t>(fe_list)].id;
            std::ptrdiff_t fe_stack = stack_index(fe);
            if (fe_stack < 0) {
                list_entry_removed(static_cast<std::size_t>(fe_list));
                return;
            }
            if (!in_scope(subject, Scope::normal)) return;
            std::ptrdiff_t fb = -1;
            for (std::size_t j = static_cast<std::size_t>(fe_stack); j < stack_.size(); ++j) {
                if (is_special(stack_[j])) {
                    fb = static_cast<std::ptrdiff_t>(j);
                    break;
                }
            }
            if (fb < 0) {
                while (stack_.back().id != fe)
                    pop();
                pop();
                list_entry_removed(static_cast<std::size_t>(list_index(fe)));
                return;
            }
            std::uint32_t furthest = stack_[static_cast<std::size_t>(fb)].id;
            std::ptrdiff_t bookmark = list_index(fe);
            std::uint32_t node = furthest;
            std::uint32_t last = furthest;
            std::ptrdiff_t saved = stack_index(node);
            bool reached = false;  // every element between it and the furthest block was moved
            for (int inner = 0; inner < 3; ++inner) {
                std::ptrdiff_t node_at = stack_index(node);
                if (node_at < 0) node_at = saved;
                saved = --node_at;
                node = stack_[static_cast<std::size_t>(node_at)].id;
                std::ptrdiff_t node_list = list_index(node);
                if (node_list < 0) {
                    remove_at(static_cast<std::size_t>(node_at), false);
                    continue;
                }
                if (node == fe) {
                    reached = true;
                    break;
                }
                node =
                    renew(static_cast<std::size_t>(node_at), static_cast<std::size_t>(node_list));
                if (last == furthest) bookmark = node_list + 1;
                last = node;
            }
            // A new element stands for the formatting element, under the furthest block.
            std::ptrdiff_t fe_at_list = list_index(fe);
            GumboTag fe_tag = formatting_[static_cast<std::size_t>(fe_at_list)].tag;
            std::uint64_t fe_attrs = formatting_[static_cast<std::size_t>(fe_at_list)].attrs;
            if (fe_at_list < bookmark) --bookmark;
            formatting_.erase(formatting_.begin() + fe_at_list);
            listed_[fe] = 0;
            // The formatting element stays in the tree around what the rounds did not move.
            remove_at(static_cast<std::size_t>(stack_index(fe)), !reached);
            std::uint32_t id = next_id();
            open_.push_back(1);
            listed_.resize(open_.size(), 0);
            listed_[id] = 1;
            formatting_.insert(formatting_.begin() + bookmark, {id, fe_tag, fe_attrs});
            // It takes all the content of the furthest block, one level deeper.
            std::ptrdiff_t insert_at = stack_index(furthest) + 1;
            Open& block = stack_[static_cast<std::size_t>(insert_at - 1)];
            Open made{fe_tag, Ns::html, id, 0, block.below};
            block.below = 0;
            stack_.insert(stack_.begin() + insert_at, made);
            note_depth();
            deepest_ = std::max(deepest_, reach());
        }
    }

    // As the parser does it: by tag alone, whatever the namespace.
    void reset_mode() {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const Open& e = stack_[i];
            bool last = i == 0;
            switch (e.tag) {
                case GUMBO_TAG_SELECT:
                    mode_ = Mode::select;
                    for (std::size_t j = i; j-- > 1;) {
                        if (stack_[j].ns == Ns::html && stack_[j].tag == GUMBO_TAG_TEMPLATE) break;
                        if (stack_[j].ns == Ns::html && stack_[j].tag == GUMBO_TAG_TABLE) {
                            mode_ = Mode::select_in_table;
                            break;
                        }
                    }
                    return;
                case GUMBO_TAG_TD:
                case GUMBO_TAG_TH:
                    if (!last) {
                        mode_ = Mode::cell;
                        return;
                    }
                    break;
                case GUMBO_TAG_TR:
                    mode_ = Mode::row;
                    return;
                case GUMBO_TAG_TBODY:
                case GUMBO_TAG_THEAD:
                case GUMBO_TAG_TFOOT:
                    mode_ = Mode::table_body;
                    return;
                case GUMBO_TAG_CAPTION:
                    mode_ = Mode::caption;
                    return;
                case GUMBO_TAG_COLGROUP:
                    mode_ = Mode::column_group;
                    return;
                case GUMBO_TAG_TABLE:
                    mode_ = Mode::table;
                    return;
                case GUMBO_TAG_TEMPLATE:
                    mode_ = template_modes_.empty() ? Mode::in_template : template_modes_.back();
                    return;
                default:
                    break;
            }
            if (last) {
                mode_ = Mode::body;
                return;
            }
        }
        mode_ = Mode::body;
    }

    // ---- tokens ----

    void characters(bool non_space) {
        if (holding_) return;
        text_in(mode_, non_space);
    }

    void text_in(Mode mode, bool non_space) {
        switch (mode) {
            case Mode::body:
            case Mode::caption:
            case Mode::cell:
                reconstruct();
                return;
            case Mode::in_template:
                reconstruct();
                return;
            case Mode::table:
            case Mode::table_body:
            case Mode::row:
                if (non_space && current().ns == Ns::html &&
                    (current().tag == GUMBO_TAG_TABLE || in(current().tag, kTableSections) ||
                     current().tag == GUMBO_TAG_TR)) {
                    reconstruct();
                } else if (non_space) {
                    reconstruct();
                }
                return;
            case Mode::column_group:
                if (non_space && current_is(GUMBO_TAG_COLGROUP)) {
                    pop();
                    mode_ = Mode::table;
                    text_in(Mode::table, non_space);
                }
                return;
            case Mode::select:
            case Mode::select_in_table:
            case Mode::text:
                return;
        }
    }

    void start_tag(const Tag& t) {
        if (holding_ && held_start(t)) return;
        if (t.tag == GUMBO_TAG_SVG || t.tag == GUMBO_TAG_MATH) {
            // A select ignores the tag and keeps what it holds; anywhere else the element and
            // everything in it go, before the tree sees any of it.
            if (mode_ == Mode::select || mode_ == Mode::select_in_table) {
                dropped_ = true;
                return;
            }
            hold(t);
            return;
        }
        start_in(mode_, t);
    }

    void end_tag(const Tag& t) {
        if (holding_ && held_end(t)) return;
        if (mode_ == Mode::text) {
            // Only the raw text element's own end tag gets here.
            pop();
            mode_ = original_mode_;
            return;
        }
        end_in(mode_, t);
    }

    // ---- foreign content, taken out whole ----
    //
    // The parser's tree building goes wrong around svg and math (inside tables and selects it
    // aborts), and the policy keeps nothing of them, so an svg or math element never reaches it:
    // from its start tag to where it ends, the text is cut out, and the tree above goes on as if
    // it had not been there. Where it ends follows the HTML rules for foreign content: its own end
    // tag, a start tag that leaves foreign content, or an end tag of an element open around it;
    // an integration point's content is read by the HTML rules (raw text included) as far as
    // nesting goes. An article that ends inside loses the rest.

    void hold(const Tag& t) {
        holding_ = true;
        held_from_ = tag_begin_;
        held_.clear();
        held_.push_back({t.tag, t.tag == GUMBO_TAG_SVG ? Ns::svg : Ns::math, false, t.name});
        if (t.self_closing) held_.pop_back();
        if (held_.empty()) release(tag_end_);
    }

    // Cuts the held content out up to `end`: through the current tag when the tag belongs to it,
    // or up to its "<" when the tag ends the foreign content and the tree reads it as its own.
    void release(std::size_t end) {
        holding_ = false;
        held_.clear();
        taken_ = end > tag_begin_;
        replace(held_from_, end, "");
    }

    bool held_foreign_rules(const Tag& t) const {
        const Held& e = held_.back();
        if (e.ns == Ns::html || e.integration) return false;
        if (text_point(e) && t.tag != GUMBO_TAG_MGLYPH && t.tag != GUMBO_TAG_MALIGNMARK)
            return false;
        return !(e.ns == Ns::math && e.tag == GUMBO_TAG_ANNOTATION_XML && t.tag == GUMBO_TAG_SVG);
    }

    static bool text_point(const Held& e) {
        return e.ns == Ns::math &&
               (e.tag == GUMBO_TAG_MI || e.tag == GUMBO_TAG_MO || e.tag == GUMBO_TAG_MN ||
                e.tag == GUMBO_TAG_MS || e.tag == GUMBO_TAG_MTEXT);
    }

    void hold_element(const Held& e) {
        // Deeper nesting is not followed: an end tag then closes an outer element of its name.
        if (held_.size() < kMaxOpenElements) held_.push_back(e);
    }

    // A start tag inside held content: whether it stays inside (false: the foreign content has
    // ended before it, and the tree reads the tag).
    bool held_start(const Tag& t) {
        if (held_foreign_rules(t)) {
            bool leaves =
                in(t.tag, kLeavesForeign) || (t.tag == GUMBO_TAG_FONT && t.font_attributes);
            if (!leaves) {
                Ns ns = held_.back().ns;
                bool integration = ns == Ns::svg
                                       ? (t.tag == GUMBO_TAG_FOREIGNOBJECT ||
                                          t.tag == GUMBO_TAG_DESC || t.tag == GUMBO_TAG_TITLE)
                                       : (t.tag == GUMBO_TAG_ANNOTATION_XML && t.html_encoding);
                if (!t.self_closing) hold_element({t.tag, ns, integration, t.name});
                return true;
            }
            while (!held_.empty() && held_.back().ns != Ns::html && !held_.back().integration &&
                   !text_point(held_.back()))
                held_.pop_back();
            if (held_.empty()) {
                release(tag_begin_);
                return false;
            }
        }
        // By the HTML rules, inside an integration point.
        if (t.tag == GUMBO_TAG_SVG || t.tag == GUMBO_TAG_MATH) {
            if (!t.self_closing)
                hold_element({t.tag, t.tag == GUMBO_TAG_SVG ? Ns::svg : Ns::math, false, t.name});
            return true;
        }
        if (in(t.tag, kVoidTags) || in(t.tag, kHeadVoid)) return true;
        switch (t.tag) {
            case GUMBO_TAG_TITLE:
            case GUMBO_TAG_TEXTAREA:
                text_ = Text::rcdata;
                raw_tag_ = t.tag;
                break;
            case GUMBO_TAG_STYLE:
            case GUMBO_TAG_XMP:
            case GUMBO_TAG_IFRAME:
            case GUMBO_TAG_NOEMBED:
            case GUMBO_TAG_NOFRAMES:
                text_ = Text::rawtext;
                raw_tag_ = t.tag;
                break;
            case GUMBO_TAG_SCRIPT:
                text_ = Text::script;
                raw_tag_ = t.tag;
                break;
            case GUMBO_TAG_PLAINTEXT:
                text_ = Text::plaintext;
                break;
            default:
                break;
        }
        hold_element({t.tag, Ns::html, false, t.name});
        return true;
    }

    // An end tag inside held content: whether it stays inside (false: the foreign content has
    // ended before it, and the tree reads the tag).
    bool held_end(const Tag& t) {
        for (std::size_t i = held_.size(); i-- > 0;) {
            if (held_[i].name != t.name) continue;
            held_.resize(i);
            if (held_.empty()) release(tag_end_);
            return true;
        }
        // An element open around the foreign content: its end closes that content too.
        if (t.tag != GUMBO_TAG_UNKNOWN && in_stack(t.tag)) {
            release(tag_begin_);
            return false;
        }
        return true;
    }

    // The elements a start tag may open beyond those it closes first, at most.
    std::size_t opening(const Tag& t, Mode mode) const {
        if (in(t.tag, kVoidTags) || in(t.tag, kHeadVoid)) return 0;
        switch (mode) {
            case Mode::table:
            case Mode::table_body:
            case Mode::row:
                if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) return 3;
                if (t.tag == GUMBO_TAG_TR || t.tag == GUMBO_TAG_COL) return 2;
                return 1;
            case Mode::in_template:
                return 3;
            default:
                return 1;
        }
    }

    void start_in(Mode mode, const Tag& t) {
        if (!room_for(opening(t, mode))) {
            dropped_ = true;
            return;
        }
        switch (mode) {
            case Mode::body:
            case Mode::text:
                start_in_body(t);
                return;
            case Mode::table:
                start_in_table(t);
                return;
            case Mode::caption:
                if (in(t.tag, kCellOrSection)) {
                    if (!in_scope(GUMBO_TAG_CAPTION, Scope::table)) return;
                    close_caption();
                    start_in(mode_, t);
                    return;
                }
                start_in_body(t);
                return;
            case Mode::column_group:
                if (t.tag == GUMBO_TAG_COL) return;  // void
                if (t.tag == GUMBO_TAG_TEMPLATE) {
                    start_in_body(t);
                    return;
                }
                if (!current_is(GUMBO_TAG_COLGROUP)) return;
                pop();
                mode_ = Mode::table;
                start_in(mode_, t);
                return;
            case Mode::table_body:
                if (t.tag == GUMBO_TAG_TR) {
                    clear_to_table_body();
                    push(GUMBO_TAG_TR);
                    mode_ = Mode::row;
                    return;
                }
                if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) {
                    clear_to_table_body();
                    push(GUMBO_TAG_TR);
                    mode_ = Mode::row;
                    start_in(mode_, t);
                    return;
                }
                if (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_COL ||
                    t.tag == GUMBO_TAG_COLGROUP || in(t.tag, kTableSections)) {
                    if (!close_table_section()) return;
                    start_in(mode_, t);
                    return;
                }
                start_in_table(t);
                return;
            case Mode::row:
                if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) {
                    clear_back_to({GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE});
                    push(t.tag);
                    mode_ = Mode::cell;
                    add_marker();
                    return;
                }
                if (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_COL ||
                    t.tag == GUMBO_TAG_COLGROUP || in(t.tag, kTableSections) ||
                    t.tag == GUMBO_TAG_TR) {
                    if (!close_row()) return;
                    start_in(mode_, t);
                    return;
                }
                start_in_table(t);
                return;
            case Mode::cell:
                if (in(t.tag, kCellOrSection)) {
                    if (!in_scope(GUMBO_TAG_TD, Scope::table) &&
                        !in_scope(GUMBO_TAG_TH, Scope::table))
                        return;
                    close_cell();
                    start_in(mode_, t);
                    return;
                }
                start_in_body(t);
                return;
            case Mode::select:
            case Mode::select_in_table:
                if (mode == Mode::select_in_table &&
                    (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_TABLE ||
                     in(t.tag, kTableSections) || t.tag == GUMBO_TAG_TR || t.tag == GUMBO_TAG_TD ||
                     t.tag == GUMBO_TAG_TH)) {
                    pop_until(GUMBO_TAG_SELECT);
                    reset_mode();
                    start_in(mode_, t);
                    return;
                }
                start_in_select(t);
                return;
            case Mode::in_template:
                start_in_template(t);
                return;
        }
    }

    void start_in_template(const Tag& t) {
        if (t.tag == GUMBO_TAG_BASE || t.tag == GUMBO_TAG_BASEFONT || t.tag == GUMBO_TAG_BGSOUND ||
            t.tag == GUMBO_TAG_LINK || t.tag == GUMBO_TAG_META || t.tag == GUMBO_TAG_NOFRAMES ||
            t.tag == GUMBO_TAG_SCRIPT || t.tag == GUMBO_TAG_STYLE || t.tag == GUMBO_TAG_TEMPLATE ||
            t.tag == GUMBO_TAG_TITLE) {
            start_in_body(t);
            return;
        }
        Mode next = Mode::body;
        if (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_COLGROUP ||
            in(t.tag, kTableSections)) {
            next = Mode::table;
        } else if (t.tag == GUMBO_TAG_COL) {
            next = Mode::column_group;
        } else if (t.tag == GUMBO_TAG_TR) {
            next = Mode::table_body;
        } else if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) {
            next = Mode::row;
        }
        if (!template_modes_.empty()) template_modes_.back() = next;
        mode_ = next;
        start_in(mode_, t);
    }

    void start_in_select(const Tag& t) {
        switch (t.tag) {
            case GUMBO_TAG_OPTION:
                if (current_is(GUMBO_TAG_OPTION)) pop();
                push(t.tag);
                return;
            case GUMBO_TAG_OPTGROUP:
                if (current_is(GUMBO_TAG_OPTION)) pop();
                if (current_is(GUMBO_TAG_OPTGROUP)) pop();
                push(t.tag);
                return;
            case GUMBO_TAG_SELECT:
                if (in_scope(GUMBO_TAG_SELECT, Scope::select)) {
                    pop_until(GUMBO_TAG_SELECT);
                    reset_mode();
                }
                return;
            case GUMBO_TAG_INPUT:
            case GUMBO_TAG_KEYGEN:
            case GUMBO_TAG_TEXTAREA:
                if (!in_scope(GUMBO_TAG_SELECT, Scope::select)) return;
                pop_until(GUMBO_TAG_SELECT);
                reset_mode();
                start_in(mode_, t);
                return;
            case GUMBO_TAG_SCRIPT:
            case GUMBO_TAG_TEMPLATE:
                start_in_body(t);
                return;
            default:
                return;
        }
    }

    void start_in_table(const Tag& t) {
        switch (t.tag) {
            case GUMBO_TAG_CAPTION:
                clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
                add_marker();
                push(t.tag);
                mode_ = Mode::caption;
                return;
            case GUMBO_TAG_COLGROUP:
                clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
                push(t.tag);
                mode_ = Mode::column_group;
                return;
            case GUMBO_TAG_COL:
                clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
                push(GUMBO_TAG_COLGROUP);
                mode_ = Mode::column_group;
                start_in(mode_, t);
                return;
            case GUMBO_TAG_TBODY:
            case GUMBO_TAG_TFOOT:
            case GUMBO_TAG_THEAD:
                clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
                push(t.tag);
                mode_ = Mode::table_body;
                return;
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
            case GUMBO_TAG_TR:
                clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
                push(GUMBO_TAG_TBODY);
                mode_ = Mode::table_body;
                start_in(mode_, t);
                return;
            case GUMBO_TAG_TABLE:
                if (!in_scope(GUMBO_TAG_TABLE, Scope::table)) return;
                pop_until(GUMBO_TAG_TABLE);
                reset_mode();
                start_in(mode_, t);
                return;
            case GUMBO_TAG_STYLE:
            case GUMBO_TAG_SCRIPT:
            case GUMBO_TAG_TEMPLATE:
                start_in_body(t);
                return;
            case GUMBO_TAG_INPUT:
                if (t.hidden_input) return;  // void
                break;
            case GUMBO_TAG_FORM:
                if (form_open_ || in_stack(GUMBO_TAG_TEMPLATE)) return;
                form_open_ = true;
                form_id_ = push(t.tag);
                pop();
                return;
            default:
                break;
        }
        // Foster parented, by the rules of the body.
        start_in_body(t);
    }

    void raw(const Tag& t, Text text) {
        push(t.tag);
        raw_tag_ = t.tag;
        text_ = text;
        original_mode_ = mode_;
        mode_ = Mode::text;
    }

    void start_in_body(const Tag& t) {
        GumboTag tag = t.tag;
        if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_FRAMESET ||
            in(tag, kIgnoredInBody))
            return;
        if (in(tag, kHeadVoid)) return;  // opened and closed at once
        switch (tag) {
            case GUMBO_TAG_TITLE:
                raw(t, Text::rcdata);
                return;
            case GUMBO_TAG_NOFRAMES:
            case GUMBO_TAG_STYLE:
                raw(t, Text::rawtext);
                return;
            case GUMBO_TAG_SCRIPT:
                raw(t, Text::script);
                return;
            case GUMBO_TAG_TEMPLATE:
                push(tag);
                add_marker();
                mode_ = Mode::in_template;
                template_modes_.push_back(Mode::in_template);
                return;
            default:
                break;
        }
        if (in(tag, kClosesP)) {
            close_p();
            push(tag);
            return;
        }
        if (in(tag, kHeadings)) {
            close_p();
            if (current().ns == Ns::html && in(current().tag, kHeadings)) pop();
            push(tag);
            return;
        }
        switch (tag) {
            case GUMBO_TAG_PRE:
            case GUMBO_TAG_LISTING:
                close_p();
                push(tag);
                return;
            case GUMBO_TAG_FORM:
                if (form_open_ && !in_stack(GUMBO_TAG_TEMPLATE)) return;
                close_p();
                form_id_ = push(tag);
                if (!in_stack(GUMBO_TAG_TEMPLATE)) form_open_ = true;
                return;
            case GUMBO_TAG_LI:
            case GUMBO_TAG_DD:
            case GUMBO_TAG_DT:
                close_list_item(tag == GUMBO_TAG_LI);
                close_p();
                push(tag);
                return;
            case GUMBO_TAG_PLAINTEXT:
                close_p();
                push(tag);
                text_ = Text::plaintext;
                return;
            case GUMBO_TAG_BUTTON:
                if (in_scope(GUMBO_TAG_BUTTON, Scope::normal)) {
                    implicitly_close(GUMBO_TAG_BUTTON);
                    start_in(mode_, t);
                    return;
                }
                reconstruct();
                push(tag);
                return;
            case GUMBO_TAG_A: {
                for (std::size_t i = formatting_.size(); i-- > 0;) {
                    if (formatting_[i].id == 0) break;
                    if (formatting_[i].tag == GUMBO_TAG_A) {
                        if (!room_to_adopt()) {
                            dropped_ = true;
                            return;
                        }
                        adoption_agency(GUMBO_TAG_A);
                        for (std::size_t j = formatting_.size(); j-- > 0;) {
                            if (formatting_[j].id == 0) break;
                            if (formatting_[j].tag == GUMBO_TAG_A) {
                                std::uint32_t id = formatting_[j].id;
                                list_entry_removed(j);
                                std::ptrdiff_t k = stack_index(id);
                                if (k >= 0) remove_at(static_cast<std::size_t>(k), true);
                                break;
                            }
                        }
                        break;
                    }
                }
                reconstruct();
                add_formatting(push(tag), tag, t.attrs);
                return;
            }
            case GUMBO_TAG_NOBR:
                reconstruct();
                if (in_scope(GUMBO_TAG_NOBR, Scope::normal)) {
                    if (!room_to_adopt()) {
                        dropped_ = true;
                        return;
                    }
                    adoption_agency(GUMBO_TAG_NOBR);
                    reconstruct();
                }
                add_formatting(push(tag), tag, t.attrs);
                return;
            case GUMBO_TAG_APPLET:
            case GUMBO_TAG_MARQUEE:
            case GUMBO_TAG_OBJECT:
                reconstruct();
                push(tag);
                add_marker();
                return;
            case GUMBO_TAG_TABLE:
                close_p();
                push(tag);
                mode_ = Mode::table;
                return;
            case GUMBO_TAG_HR:
                close_p();
                return;
            case GUMBO_TAG_PARAM:
            case GUMBO_TAG_SOURCE:
            case GUMBO_TAG_TRACK:
                return;
            case GUMBO_TAG_TEXTAREA:
                raw(t, Text::rcdata);
                return;
            case GUMBO_TAG_XMP:
                close_p();
                reconstruct();
                raw(t, Text::rawtext);
                return;
            case GUMBO_TAG_IFRAME:
            case GUMBO_TAG_NOEMBED:
                raw(t, Text::rawtext);
                return;
            case GUMBO_TAG_SELECT:
                reconstruct();
                push(tag);
                mode_ = (mode_ == Mode::table || mode_ == Mode::caption ||
                         mode_ == Mode::table_body || mode_ == Mode::row || mode_ == Mode::cell)
                            ? Mode::select_in_table
                            : Mode::select;
                return;
            case GUMBO_TAG_OPTION:
            case GUMBO_TAG_OPTGROUP:
                if (current_is(GUMBO_TAG_OPTION)) pop();
                reconstruct();
                push(tag);
                return;
            case GUMBO_TAG_RP:
            case GUMBO_TAG_RT:
                if (in_scope(GUMBO_TAG_RUBY, Scope::normal)) generate_implied();
                push(tag);
                return;
            default:
                break;
        }
        if (in(tag, kFormattingTags)) {
            reconstruct();
            add_formatting(push(tag), tag, t.attrs);
            return;
        }
        if (in(tag, kVoidTags)) {
            reconstruct();
            return;
        }
        reconstruct();
        push(tag);
    }

    void close_list_item(bool li) {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const Open& e = stack_[i];
            bool item = e.ns == Ns::html && (li ? e.tag == GUMBO_TAG_LI
                                                : (e.tag == GUMBO_TAG_DD || e.tag == GUMBO_TAG_DT));
            if (item) {
                implicitly_close(e.tag);
                return;
            }
            if (is_special(e) &&
                !(e.ns == Ns::html &&
                  (e.tag == GUMBO_TAG_ADDRESS || e.tag == GUMBO_TAG_DIV || e.tag == GUMBO_TAG_P)))
                return;
        }
    }

    void close_caption() {
        generate_implied();
        pop_until(GUMBO_TAG_CAPTION);
        clear_to_marker();
        mode_ = Mode::table;
    }

    // The stack cleared back to a table body context: a section or a template on top.
    void clear_to_table_body() {
        clear_back_to({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE});
    }

    // Leaves the open table section, known to be in table scope, for the table.
    void leave_table_section() {
        clear_to_table_body();
        pop();
        mode_ = Mode::table;
    }

    // As above; false, changing nothing, where no section is in table scope.
    bool close_table_section() {
        if (!in_scope(GUMBO_TAG_TBODY, Scope::table) && !in_scope(GUMBO_TAG_THEAD, Scope::table) &&
            !in_scope(GUMBO_TAG_TFOOT, Scope::table))
            return false;
        leave_table_section();
        return true;
    }

    bool close_row() {
        if (!in_scope(GUMBO_TAG_TR, Scope::table)) return false;
        clear_back_to({GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE});
        pop();
        mode_ = Mode::table_body;
        return true;
    }

    void close_cell() {
        generate_implied();
        pop_until_one_of({GUMBO_TAG_TD, GUMBO_TAG_TH});
        clear_to_marker();
        mode_ = Mode::row;
    }

    void end_template() {
        if (!in_stack(GUMBO_TAG_TEMPLATE)) return;
        generate_implied();
        pop_until(GUMBO_TAG_TEMPLATE);
        clear_to_marker();
        if (!template_modes_.empty()) template_modes_.pop_back();
        reset_mode();
    }

    void end_in(Mode mode, const Tag& t) {
        GumboTag tag = t.tag;
        if (tag == GUMBO_TAG_TEMPLATE) {
            end_template();
            return;
        }
        switch (mode) {
            case Mode::body:
            case Mode::text:
                end_in_body(t);
                return;
            case Mode::in_template:
                return;
            case Mode::table:
                end_in_table(t);
                return;
            case Mode::caption:
                if (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE) {
                    if (!in_scope(GUMBO_TAG_CAPTION, Scope::table)) return;
                    close_caption();
                    if (tag == GUMBO_TAG_TABLE) end_in(mode_, t);
                    return;
                }
                if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP ||
                    tag == GUMBO_TAG_HTML || in(tag, kTableSections) || tag == GUMBO_TAG_TD ||
                    tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR)
                    return;
                end_in_body(t);
                return;
            case Mode::column_group:
                if (tag == GUMBO_TAG_COLGROUP) {
                    if (current_is(GUMBO_TAG_COLGROUP)) {
                        pop();
                        mode_ = Mode::table;
                    }
                    return;
                }
                if (tag == GUMBO_TAG_COL) return;
                if (!current_is(GUMBO_TAG_COLGROUP)) return;
                pop();
                mode_ = Mode::table;
                end_in(mode_, t);
                return;
            case Mode::table_body:
                if (in(tag, kTableSections)) {
                    if (in_scope(tag, Scope::table)) leave_table_section();
                    return;
                }
                if (tag == GUMBO_TAG_TABLE) {
                    if (close_table_section()) end_in(mode_, t);
                    return;
                }
                if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                    tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TD ||
                    tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR)
                    return;
                end_in_table(t);
                return;
            case Mode::row:
                if (tag == GUMBO_TAG_TR) {
                    close_row();
                    return;
                }
                if (tag == GUMBO_TAG_TABLE) {
                    if (close_row()) end_in(mode_, t);
                    return;
                }
                if (in(tag, kTableSections)) {
                    if (!in_scope(tag, Scope::table)) return;
                    if (close_row()) end_in(mode_, t);
                    return;
                }
                if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                    tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TD ||
                    tag == GUMBO_TAG_TH)
                    return;
                end_in_table(t);
                return;
            case Mode::cell:
                if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                    if (!in_scope(tag, Scope::table)) return;
                    generate_implied();
                    pop_until(tag);
                    clear_to_marker();
                    mode_ = Mode::row;
                    return;
                }
                if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                    tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML)
                    return;
                if (tag == GUMBO_TAG_TABLE || in(tag, kTableSections) || tag == GUMBO_TAG_TR) {
                    if (!in_scope(tag, Scope::table)) return;
                    close_cell();
                    end_in(mode_, t);
                    return;
                }
                end_in_body(t);
                return;
            case Mode::select:
            case Mode::select_in_table:
                if (mode == Mode::select_in_table &&
                    (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE ||
                     in(tag, kTableSections) || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD ||
                     tag == GUMBO_TAG_TH)) {
                    if (!in_scope(tag, Scope::table)) return;
                    pop_until(GUMBO_TAG_SELECT);
                    reset_mode();
                    end_in(mode_, t);
                    return;
                }
                if (tag == GUMBO_TAG_OPTGROUP) {
                    if (current_is(GUMBO_TAG_OPTION) && stack_.size() > 2 &&
                        stack_[stack_.size() - 2].ns == Ns::html &&
                        stack_[stack_.size() - 2].tag == GUMBO_TAG_OPTGROUP)
                        pop();
                    if (current_is(GUMBO_TAG_OPTGROUP)) pop();
                    return;
                }
                if (tag == GUMBO_TAG_OPTION) {
                    if (current_is(GUMBO_TAG_OPTION)) pop();
                    return;
                }
                if (tag == GUMBO_TAG_SELECT) {
                    if (!in_scope(GUMBO_TAG_SELECT, Scope::select)) return;
                    pop_until(GUMBO_TAG_SELECT);
                    reset_mode();
                }
                return;
        }
    }

    void end_in_table(const Tag& t) {
        GumboTag tag = t.tag;
        if (tag == GUMBO_TAG_TABLE) {
            if (!in_scope(GUMBO_TAG_TABLE, Scope::table)) return;
            pop_until(GUMBO_TAG_TABLE);
            reset_mode();
            return;
        }
        if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
            tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || in(tag, kTableSections) ||
            tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR)
            return;
        end_in_body(t);
    }

    void end_in_body(const Tag& t) {
        GumboTag tag = t.tag;
        if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML) return;  // no body in a fragment
        if (in(tag, kBlockEnd)) {
            if (!in_scope(tag, Scope::normal)) return;
            implicitly_close(tag);
            return;
        }
        switch (tag) {
            case GUMBO_TAG_FORM: {
                std::uint32_t form = form_open_ ? form_id_ : 0;
                form_open_ = false;
                if (form == 0) return;
                std::ptrdiff_t at = stack_index(form);
                if (at < 0 || !node_in_scope(static_cast<std::size_t>(at))) return;
                generate_implied();
                remove_at(static_cast<std::size_t>(stack_index(form)), true);
                return;
            }
            case GUMBO_TAG_P:
                if (!in_scope(GUMBO_TAG_P, Scope::button)) {
                    reconstruct();
                    return;  // an empty p, opened and closed
                }
                implicitly_close(GUMBO_TAG_P);
                return;
            case GUMBO_TAG_LI:
                if (!in_scope(GUMBO_TAG_LI, Scope::list_item)) return;
                implicitly_close(GUMBO_TAG_LI);
                return;
            case GUMBO_TAG_DD:
            case GUMBO_TAG_DT:
                if (!in_scope(tag, Scope::normal)) return;
                implicitly_close(tag);
                return;
            case GUMBO_TAG_H1:
            case GUMBO_TAG_H2:
            case GUMBO_TAG_H3:
            case GUMBO_TAG_H4:
            case GUMBO_TAG_H5:
            case GUMBO_TAG_H6: {
                bool any = false;
                for (GumboTag h : kHeadings)
                    any = any || in_scope(h, Scope::normal);
                if (!any) return;
                generate_implied();
                while (stack_.size() > 1) {
                    bool heading = current().ns == Ns::html && in(current().tag, kHeadings);
                    pop();
                    if (heading) return;
                }
                return;
            }
            case GUMBO_TAG_A:
            case GUMBO_TAG_NOBR:
                adopt_or_drop(tag);
                return;
            case GUMBO_TAG_APPLET:
            case GUMBO_TAG_MARQUEE:
            case GUMBO_TAG_OBJECT:
                if (!in_scope(tag, Scope::table)) return;
                implicitly_close(tag);
                clear_to_marker();
                return;
            case GUMBO_TAG_BR:
                reconstruct();
                return;
            default:
                break;
        }
        if (in(tag, kFormattingTags)) {
            adopt_or_drop(tag);
            return;
        }
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const Open& e = stack_[i];
            if (e.ns == Ns::html && e.tag == tag) {
                generate_implied(tag);
                while (stack_.size() > i)
                    pop();
                return;
            }
            if (is_special(e)) return;
        }
    }

    bool node_in_scope(std::size_t index) const {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (i == index) return true;
            if (is_scope_boundary(stack_[i])) return false;
        }
        return false;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string out_;
    std::size_t copied_ = 0;
    bool changed_ = false;
    bool dropped_ = false;
    bool taken_ = false;  // the tag just read was cut out with foreign content
    std::size_t tag_begin_ = 0;
    std::size_t tag_end_ = 0;

    bool holding_ = false;  // inside foreign content that is being cut out
    std::size_t held_from_ = 0;
    std::vector<Held> held_;

    Text text_ = Text::data;
    GumboTag raw_tag_ = GUMBO_TAG_LAST;

    std::vector<Open> stack_;
    std::vector<Formatting> formatting_;
    std::vector<std::uint8_t> open_;
    std::vector<std::uint8_t> listed_;
    std::size_t ghosts_ = 0;
    std::size_t hidden_ = 0;  // the sum of the stack's hidden elements
    std::size_t deepest_ = 0;
    std::uint32_t ids_ = 1;
    Mode mode_ = Mode::body;
    Mode original_mode_ = Mode::body;
    std::vector<Mode> template_modes_;
    bool form_open_ = false;
    std::uint32_t form_id_ = 0;
};

}  // namespace

BoundedMarkup bound_article_markup(std::string_view html) {
    return Bounder(html).run();
}

}  // namespace wordmere::article::detail
