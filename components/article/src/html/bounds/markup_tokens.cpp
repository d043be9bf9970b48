/*
 * Reads the input with one cursor, `pos_`, into one token that each read overwrites. The text
 * state picks the reader: in the data state a run of text or the markup at a "<", in the raw
 * states everything up to the matching end tag. A caller that wants raw text must say so between a
 * start tag and the next read, since the state is otherwise still data. At the matching end tag
 * the reader returns to data by itself, and that tag comes next as an ordinary one. Markup that
 * gives no token is passed over inside the loop.
 */
#include "html/bounds/markup_tokens.hpp"

#include <functional>

#include "html/bounds/limits.hpp"
#include "html/text.hpp"

namespace wordmere::article::detail::bounds {

namespace {

// A vertical tab is not among these, so it counts as text and does not end a name.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Scrambles an attribute's hash before `tag` adds it to the sum. Without this, a="1" b="2" and
// a="2" b="1" would give the same total, since the same four parts are added.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// FNV-1a over the lower-cased bytes, so "DIV" and "div" give the same hash.
std::uint64_t hash_lower(std::string_view text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : text) {
        h ^= static_cast<unsigned char>(ascii_lower(c));
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace

// Loops because a comment or a dropped tag moves the cursor without giving a token. A raw state
// returns a token even where its end tag follows at once and the text is empty. At the end of the
// input each further call gives end_of_input again.
const Token& Tokenizer::next(bool cdata) {
    while (pos_ < in_.size()) {
        switch (state_) {
            case TextState::data:
                if (data(cdata)) return token_;
                break;
            case TextState::rcdata:
                raw_text(true);
                return token_;
            case TextState::rawtext:
                raw_text(false);
                return token_;
            case TextState::script:
                script_data();
                return token_;
            case TextState::plaintext:
                // Nothing ends plaintext: the rest of the input is one token.
                start(Token::Kind::raw_text);
                pos_ = in_.size();
                return token_;
        }
    }
    start(Token::Kind::end_of_input);
    return token_;
}

// Clears what the last token left behind, so that a flag, a cut or a reference of one tag does not
// show up on the next token.
void Tokenizer::start(Token::Kind kind) {
    token_.kind = kind;
    token_.non_space = false;
    token_.tag = Tag{};
    token_.bytes = {};
    token_.attributes_cut = std::string_view::npos;
    token_.references.clear();
}

// Text up to the next "<", or the markup that begins there; false where nothing the tree reads
// was found (a comment, say).
bool Tokenizer::data(bool cdata) {
    start(Token::Kind::characters);
    bool text = false;
    bool non_space = false;
    while (pos_ < in_.size()) {
        char c = in_[pos_];
        if (c == '<') break;
        if (c == '&') {
            // Any "&" counts as more than white space, without decoding what it stands for:
            // "&#32;" sets `non_space` too.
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
    // Text before a "<" is returned first; the cursor stays on the "<", and the next call reads
    // the markup.
    if (text) {
        token_.non_space = non_space;
        return true;
    }
    if (pos_ >= in_.size()) return false;
    return markup(cdata);
}

// At "<" in the data state.
bool Tokenizer::markup(bool cdata) {
    std::size_t lt = pos_;
    char c1 = at(lt + 1);
    if (is_ascii_alpha(c1)) {
        pos_ = lt + 1;
        return tag(lt, false);
    }
    // After "</" a letter begins an end tag, "</>" vanishes, the end of the input leaves the two
    // characters as text, and anything else is a bogus comment up to the next ">".
    if (c1 == '/') {
        char c2 = at(lt + 2);
        if (is_ascii_alpha(c2)) {
            pos_ = lt + 2;
            return tag(lt, true);
        }
        if (c2 == '>') {
            pos_ = lt + 3;
            return false;
        }
        if (lt + 2 >= in_.size()) {
            pos_ = in_.size();
            token_.non_space = true;
            return true;
        }
        bogus_comment(lt + 2);
        return false;
    }
    // "--" is tested first, since the last branch would take "<!--" for a bogus comment and end it
    // at the first ">" inside it.
    if (c1 == '!') {
        if (in_.substr(lt + 2, 2) == "--") {
            comment(lt + 4);
        } else if (in_.size() - lt >= 9 && equals_ascii_ci(in_.substr(lt + 2, 7), "doctype")) {
            bogus_comment(lt + 9);
        } else if (in_.substr(lt + 2, 7) == "[CDATA[" && cdata) {
            // An unclosed section runs to the end of the input. Its content is not looked at: even
            // an empty section counts as more than white space.
            std::size_t end = in_.find("]]>", lt + 9);
            pos_ = end == std::string_view::npos ? in_.size() : end + 3;
            token_.non_space = true;
            return true;
        } else {
            bogus_comment(lt + 2);
        }
        return false;
    }
    if (c1 == '?') {
        bogus_comment(lt + 1);
        return false;
    }
    // A "<" that begins no markup is text by itself. Only that byte is consumed, so in "<<b>" the
    // second "<" is still read as the start of a tag.
    pos_ = lt + 1;
    token_.non_space = true;
    return true;
}

void Tokenizer::bogus_comment(std::size_t from) {
    std::size_t end = in_.find('>', from);
    pos_ = end == std::string_view::npos ? in_.size() : end + 1;
}

// `from` is just after "<!--". "<!-->" and "<!--->" are complete comments, which the search for
// "--" below would miss, as it would look for a later end.
void Tokenizer::comment(std::size_t from) {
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
        // Moves on by one dash, not two, so that "--->" closes as well: the first pair is followed
        // by "-", the second by ">".
        p = dashes + 1;
    }
}

// A numeric character reference at `at` ("&#"): one beyond U+10FFFF, however many digits it has,
// is noted; the parser would keep only the low bits of its value.
std::size_t Tokenizer::numeric_reference(std::size_t at) {
    std::size_t p = at + 2;
    bool hex = p < in_.size() && (in_[p] == 'x' || in_[p] == 'X');
    if (hex) ++p;
    std::size_t digits = p;
    std::uint32_t value = 0;
    while (p < in_.size() && (hex ? is_ascii_hex(in_[p]) : is_ascii_digit(in_[p]))) {
        char c = in_[p];
        std::uint32_t d = is_ascii_digit(c) ? c - '0' : (ascii_lower(c) - 'a' + 10);
        // Once past the limit the value stops growing, so a long run of digits cannot wrap around
        // to a small number. The largest step is 0x10FFFF * 16 + 15, which fits in 32 bits.
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + d;
        ++p;
    }
    // "&#" without digits is no reference: only the "&" is passed, and the rest is read as plain
    // text.
    if (p == digits) return at + 1;
    if (p < in_.size() && in_[p] == ';') ++p;
    // For "&#x110000;" the value is 0x110000, one too many, and the noted range covers all ten
    // bytes with the semicolon.
    if (value > 0x10FFFF) token_.references.push_back({at, p});
    return p;
}

// `end` must lie at a byte that cannot continue a reference (a quote, a space, "<", ">" or the end
// of the input), because `numeric_reference` does not stop at `end` itself.
void Tokenizer::numeric_references(std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p + 1 < end;) {
        if (in_[p] == '&' && in_[p + 1] == '#') {
            p = numeric_reference(p);
        } else {
            ++p;
        }
    }
}

// At the first letter of a tag name; `lt` is its "<". False where the text ends inside the tag.
bool Tokenizer::tag(std::size_t lt, bool end) {
    start(Token::Kind::tag);
    std::size_t name_start = pos_;
    // The name runs up to white space, "/" or ">", so "<a=b>" has the name "a=b".
    while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>')
        ++pos_;
    if (pos_ >= in_.size()) return false;  // the parser drops a tag the text ends in
    Tag& t = token_.tag;
    t.end = end;
    std::string_view name = in_.substr(name_start, pos_ - name_start);
    t.name = hash_lower(name);
    t.tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    std::size_t attributes = 0;
    std::size_t cut = std::string_view::npos;
    std::uint64_t attrs = 0;
    // Attribute by attribute, as the tokenizer reads them.
    while (true) {
        while (pos_ < in_.size() && is_space(in_[pos_]))
            ++pos_;
        if (pos_ >= in_.size()) return false;
        char c = in_[pos_];
        if (c == '>') {
            ++pos_;
            break;
        }
        // Only "/" directly before ">" closes the tag itself; elsewhere a slash merely separates
        // attributes.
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
        // The first byte is taken whatever it is, so a stray "=" begins a name instead of stopping
        // the loop: "<a =b>" has an attribute named "=b".
        ++pos_;
        while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>' &&
               in_[pos_] != '=')
            ++pos_;
        std::string_view attribute = in_.substr(attribute_start, pos_ - attribute_start);
        // The 129th attribute sets the cut and later ones leave it. They are still read through,
        // because the tag's closing ">" can only be told from one inside a quoted value that way.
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
            if (pos_ >= in_.size()) return false;
            char q = in_[pos_];
            std::size_t value_start;
            if (q == '"' || q == '\'') {
                value_start = ++pos_;
                std::size_t close = in_.find(q, pos_);
                // The parser drops a tag the text ends in; the rest is read on from inside the
                // value.
                if (close == std::string_view::npos) return false;
                pos_ = close + 1;
                value = in_.substr(value_start, close - value_start);
            } else if (q == '>') {
                // "<a b=>" has an empty value; the ">" is left for the top of the loop to end the
                // tag.
                value_start = pos_;
            } else {
                value_start = pos_;
                // A slash belongs to an unquoted value: "<a href=x/>" gives the value "x/" and is
                // not self-closing.
                while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '>')
                    ++pos_;
                value = in_.substr(value_start, pos_ - value_start);
            }
            if (cut == std::string_view::npos)
                numeric_references(value_start, value_start + value.size());
        } else {
            // No "=" followed, so the white space is given back and the next round skips it.
            pos_ = after_name;
        }
        // Attributes past the cut must not touch the hash or the flags, or the tag would differ
        // from the shortened one.
        if (cut != std::string_view::npos) continue;
        std::uint64_t name_hash = hash_lower(attribute);
        // A sum does not depend on order, so the same attributes written in another order give the
        // same hash. Names are compared without case, values with it.
        attrs += mix(name_hash * 31 + std::hash<std::string_view>{}(value));
        if (name_hash == hash_lower("type") && equals_ascii_ci(value, "hidden"))
            t.hidden_input = true;
        if (name_hash == hash_lower("color") || name_hash == hash_lower("face") ||
            name_hash == hash_lower("size"))
            t.font_attributes = true;
        if (name_hash == hash_lower("encoding")) {
            t.html_encoding = equals_ascii_ci(value, "text/html") ||
                              equals_ascii_ci(value, "application/xhtml+xml");
        }
    }
    t.attrs = attrs;
    token_.bytes = {lt, pos_};
    token_.attributes_cut = cut;
    return true;
}

// RCDATA (with character references) and RAWTEXT: text up to the end tag of the raw element.
void Tokenizer::raw_text(bool references) {
    start(Token::Kind::raw_text);
    while (pos_ < in_.size()) {
        std::size_t lt = in_.find('<', pos_);
        std::size_t end = lt == std::string_view::npos ? in_.size() : lt;
        // Each stretch between two "<" is scanned once, before the "<" is tested, so references
        // are noted right up to the end tag and not beyond it.
        if (references) numeric_references(pos_, end);
        pos_ = end;
        if (lt == std::string_view::npos) return;
        if (appropriate_end_tag(lt)) {
            end_raw_text(lt);
            return;
        }
        pos_ = lt + 1;
    }
}

// The name must be followed by white space, "/" or ">": "</titles>" does not end a title, and
// neither does "</title" at the very end of the input.
bool Tokenizer::appropriate_end_tag(std::size_t lt) const {
    if (at(lt + 1) != '/') return false;
    const char* name = gumbo_normalized_tagname(raw_element_);
    std::size_t n = std::char_traits<char>::length(name);
    if (lt + 2 + n > in_.size() || !equals_ascii_ci(in_.substr(lt + 2, n), name)) return false;
    char after = at(lt + 2 + n);
    return lt + 2 + n < in_.size() && (is_space(after) || after == '/' || after == '>');
}

// The end tag at `lt` is read next, in the data state, as any end tag (its attributes included).
void Tokenizer::end_raw_text(std::size_t lt) {
    state_ = TextState::data;
    pos_ = lt;
}

// Script data with its escaped and double-escaped states.
void Tokenizer::script_data() {
    start(Token::Kind::raw_text);
    // In "<!--<script></script>--></script>" the "<!--" escapes, "<script>" escapes doubly, the
    // first "</script>" only returns to escaped, "-->" returns to plain, and the last "</script>"
    // ends the element.
    enum class S { plain, escaped, double_escaped } state = S::plain;
    while (pos_ < in_.size()) {
        char c = in_[pos_];
        if (state == S::plain) {
            if (c == '<') {
                if (appropriate_end_tag(pos_)) {
                    end_raw_text(pos_);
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
                end_raw_text(pos_);
                return;
            }
            bool end = at(pos_ + 1) == '/';
            // `p` is at most the size of the input, since the "<" and a "/" found after it were
            // read from it; the subtraction below cannot wrap.
            std::size_t p = pos_ + (end ? 2 : 1);
            if (in_.size() - p >= 6 && equals_ascii_ci(in_.substr(p, 6), "script")) {
                char after = at(p + 6);
                if (p + 6 < in_.size() && (is_space(after) || after == '/' || after == '>')) {
                    if (!end && state == S::escaped) state = S::double_escaped;
                    if (end && state == S::double_escaped) state = S::escaped;
                    // Stops on the byte after the name, not past it, so that byte is read in the
                    // new state.
                    pos_ = p + 6;
                    continue;
                }
            }
        }
        ++pos_;
    }
}

}  // namespace wordmere::article::detail::bounds
