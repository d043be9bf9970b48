/*
 * Cuts CSS text into tokens, walks them block by block and writes chosen ones back as CSS. The
 * Tokenizer first normalises line breaks, NULs and broken UTF-8, then decodes escapes, so token
 * values hold plain characters. The Parser pulls tokens from it and skips a block that was not
 * taken up. The Writer escapes the values anew and puts an empty comment between two pieces that
 * would otherwise read as one token, for which it remembers what the last piece was. Token texts
 * are views of the tokenizer's input and last no longer than it does.
 */
#include "wordmere/article/css_syntax.hpp"

#include "html/text.hpp"
#include "wordmere/base/hex.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::article::css {

namespace {

using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::is_ascii_hex;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Testing for "\n" alone is enough in the tokenizer because preprocess has already turned "\r",
// "\r\n" and "\f" into it.
bool is_newline(char c) {
    return c == '\n';
}
bool is_space(char c) {
    return c == '\n' || c == '\t' || c == ' ';
}
// Bytes from 0x80 up all count, so non-ASCII names are read byte by byte without decoding and a
// multi-byte character is never split between two tokens.
bool is_name_start(char c) {
    return is_ascii_alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name(char c) {
    return is_name_start(c) || is_ascii_digit(c) || c == '-';
}
bool is_valid_escape(char a, char b) {
    return a == '\\' && !is_newline(b);
}
// Tab and "\n" are left out because consume_url handles them as white space before it gets here;
// "\f" and "\r" are left out because preprocess has replaced them.
bool is_non_printable(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}
// Looks at three characters without consuming them: "-a", "--" and "-\31" begin an identifier,
// while "-1" does not.
bool would_start_identifier(char a, char b, char c) {
    if (a == '-') return is_name_start(b) || b == '-' || is_valid_escape(b, c);
    if (is_name_start(a)) return true;
    return a == '\\' && is_valid_escape(a, b);
}
// "+.5", "-3" and ".5" begin a number; "+a" and a lone "." do not, and become delimiters.
bool would_start_number(char a, char b, char c) {
    if (a == '+' || a == '-') return is_ascii_digit(b) || (b == '.' && is_ascii_digit(c));
    if (a == '.') return is_ascii_digit(b);
    return is_ascii_digit(a);
}

// The text as the tokenizer reads it, or nothing when it already is.
std::optional<std::string> preprocess(std::string_view css) {
    // A first pass only checks, so that text needing no change is read in place instead of being
    // copied.
    bool clean = detail::is_valid_utf8(css);
    for (std::size_t i = 0; clean && i < css.size(); ++i) {
        char c = css[i];
        clean = c != '\r' && c != '\f' && c != '\0';
    }
    if (clean) return std::nullopt;
    std::string out;
    out.reserve(css.size() + 16);
    std::size_t i = 0;
    while (i < css.size()) {
        char c = css[i];
        if (c == '\r') {
            out.push_back('\n');
            // "\r\n" is one line break: "a\r\nb" becomes "a\nb", not two lines.
            i += (i + 1 < css.size() && css[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c == '\f') {
            out.push_back('\n');
            ++i;
            continue;
        }
        if (c == '\0') {
            out.append(kReplacement);
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // Take the well-formed sequence here, or one byte as U+FFFD.
        const std::size_t len = base::utf8_sequence_at(css, i);
        if (len != 0) {
            out.append(css.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            ++i;
        }
    }
    return out;
}

// Digits come out lowest first and are written in reverse; the loop runs at least once, so zero
// still gets a digit, and eight places hold any 32-bit value. The closing blank ends the escape:
// "<" before "a" gives "\3c a", whereas "\3ca" would name another character.
void hex_escape(std::string& out, char32_t cp) {
    char buffer[8];
    int n = 0;
    do {
        buffer[n++] = base::hex_digit(cp & 0xF);
        cp >>= 4;
    } while (cp != 0);
    out.push_back('\\');
    while (n > 0)
        out.push_back(buffer[--n]);
    out.push_back(' ');
}

// Escapes a decoded name so that it reads back as the same name. With `identifier` set, the start
// is guarded too: "1a" becomes "\31 a", "-1" becomes "-\31 " and a lone "-" becomes "\-". Without
// it, leading digits stay as they are, which suits a hash such as "#1a" or the tail of a unit.
void serialize_name_chars(std::string& out, std::string_view value, bool identifier) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        auto u = static_cast<unsigned char>(c);
        if (u == 0) {
            // "<" takes the hex form so that no written name holds that character. Control
            // characters need it as well, since a backslash before a line break is not an escape.
            out.append(kReplacement);
        } else if ((u >= 0x01 && u <= 0x1F) || u == 0x7F || c == '<') {
            hex_escape(out, u);
        } else if (identifier && i == 0 && is_ascii_digit(c)) {
            hex_escape(out, u);
        } else if (identifier && i == 1 && is_ascii_digit(c) && value[0] == '-') {
            hex_escape(out, u);
        } else if (identifier && i == 0 && c == '-' && value.size() == 1) {
            // Bytes of multi-byte characters pass through one at a time, which keeps the sequence
            // whole.
            out.append("\\-");
        } else if (u >= 0x80 || is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_') {
            out.push_back(c);
        } else {
            out.push_back('\\');
            out.push_back(c);
        }
    }
}

}  // namespace

// A function token has taken in its "(", so it opens a block just as a bare parenthesis does.
// Tokens that open nothing give no value, which Parser::next uses to clear its pending block.
std::optional<TokenType> closing_token(TokenType type) {
    switch (type) {
        case TokenType::function:
        case TokenType::open_paren:
            return TokenType::close_paren;
        case TokenType::open_square:
            return TokenType::close_square;
        case TokenType::open_curly:
            return TokenType::close_curly;
        default:
            return std::nullopt;
    }
}

void serialize_identifier(std::string& out, std::string_view value) {
    serialize_name_chars(out, value, true);
}

void serialize_name(std::string& out, std::string_view value) {
    serialize_name_chars(out, value, false);
}

// Meant for finished text: the Writer leaves "<" raw in delimiters and in "<!--", and its
// separators already allow for the escape made here. "<!--" becomes "\3c !--". Names and strings
// hold no raw "<" by then, having been escaped when they were written.
void escape_less_than(std::string& text) {
    if (text.find('<') == std::string::npos) return;
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '<') {
            out.append("\\3c ");
        } else {
            out.push_back(c);
        }
    }
    text = std::move(out);
}

// Always writes double quotes, whichever quote the input had, so only '"' and the backslash need a
// plain escape. A line break must be in hex: written raw it would end the string as a bad one.
void serialize_string(std::string& out, std::string_view value) {
    out.push_back('"');
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u == 0) {
            out.append(kReplacement);
        } else if ((u >= 0x01 && u <= 0x1F) || u == 0x7F || c == '<') {
            hex_escape(out, u);
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// ---- Tokenizer ----

Tokenizer::Tokenizer(std::string_view css) {
    if (auto prepared = preprocess(css)) {
        storage_ = std::move(*prepared);
        input_ = storage_;
    } else {
        input_ = css;
    }
}

// Appends the one character an escape stands for. Callers make sure that no line break follows the
// backslash; at the end of the input the result is U+FFFD.
void Tokenizer::consume_escape(std::string& out) {
    // The backslash is consumed already.
    if (at_end()) {
        out.append(kReplacement);
        return;
    }
    char c = at(0);
    if (is_ascii_hex(c)) {
        char32_t cp = 0;
        int digits = 0;
        // Six digits at most, so cp stays within 0xFFFFFF and cannot overflow. One white space
        // after them belongs to the escape: "\31 a" reads as "1a".
        while (digits < 6 && !at_end() && is_ascii_hex(at(0))) {
            cp = cp * 16 + static_cast<char32_t>(base::hex_digit_value(at(0)));
            ++pos_;
            ++digits;
        }
        if (!at_end() && is_space(at(0))) ++pos_;
        // Zero, surrogates and values above 0x10FFFF are no characters that UTF-8 can carry, so
        // they become U+FFFD.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            out.append(kReplacement);
        } else {
            detail::append_utf8(out, cp);
        }
        return;
    }
    // Any other character stands for itself and is copied as a whole code point, so that a
    // multi-byte one is not cut.
    std::size_t start = pos_;
    detail::next_code_point(input_, pos_);
    out.append(input_.substr(start, pos_ - start));
}

// Appends the decoded name to `out` and stops at the first character that can't continue it,
// possibly at once. Plain runs are copied in one go; "a\62 c" comes out as "abc".
void Tokenizer::consume_name(std::string& out) {
    while (!at_end()) {
        char c = at(0);
        if (is_name(c)) {
            std::size_t start = pos_;
            ++pos_;
            while (!at_end() && is_name(at(0)))
                ++pos_;
            out.append(input_.substr(start, pos_ - start));
        } else if (is_valid_escape(c, at(1))) {
            ++pos_;
            consume_escape(out);
        } else {
            break;
        }
    }
}

// Splits number and unit: "1.5e3px" gives text "1.5e3" and value "px". The digit loops don't test
// for the end of input, so they depend on at() giving something other than a digit there.
void Tokenizer::consume_numeric(Token& token) {
    std::size_t start = pos_;
    if (at(0) == '+' || at(0) == '-') ++pos_;
    while (is_ascii_digit(at(0)))
        ++pos_;
    // The point is taken only with a digit behind it, so "1." is the number 1 and then a "."
    // delimiter.
    if (at(0) == '.' && is_ascii_digit(at(1))) {
        pos_ += 2;
        while (is_ascii_digit(at(0)))
            ++pos_;
    }
    // An "e" is an exponent only when a digit follows, with or without a sign: "1e-3" is one
    // number, but "1em" keeps "em" as its unit. The step of two passes the "e" and the sign or
    // first digit.
    if ((at(0) == 'e' || at(0) == 'E') &&
        (is_ascii_digit(at(1)) || ((at(1) == '+' || at(1) == '-') && is_ascii_digit(at(2))))) {
        pos_ += 2;
        while (is_ascii_digit(at(0)))
            ++pos_;
    }
    token.text = input_.substr(start, pos_ - start);
    if (would_start_identifier(at(0), at(1), at(2))) {
        token.type = TokenType::dimension;
        consume_name(token.value);
    } else if (at(0) == '%') {
        // The "%" is consumed but not kept in the text; the Writer adds it again.
        ++pos_;
        token.type = TokenType::percentage;
    } else {
        token.type = TokenType::number;
    }
}

void Tokenizer::consume_ident_like(Token& token) {
    consume_name(token.value);
    if (at(0) != '(') {
        token.type = TokenType::ident;
        return;
    }
    ++pos_;
    // The name is compared after decoding, so "u\72l(" is treated as a URL as well.
    if (detail::equals_ascii_ci(token.value, "url")) {
        // Leaves at most one white space, so that a quote behind any amount of it can be seen in
        // at(1). For a quoted address the result is a plain function token, with the white space
        // and the string as tokens of their own.
        while (is_space(at(0)) && is_space(at(1)))
            ++pos_;
        char a = at(0);
        char b = at(1);
        bool quoted = a == '"' || a == '\'' || (is_space(a) && (b == '"' || b == '\''));
        if (!quoted) {
            // The value held the name until now; consume_url appends the address to it and needs
            // it empty.
            token.value.clear();
            consume_url(token);
            return;
        }
    }
    token.type = TokenType::function;
}

// Reads on from behind the opening quote. A string still open at the end of the input is kept as a
// normal string with what it has.
void Tokenizer::consume_string(Token& token, char quote) {
    token.type = TokenType::string;
    while (!at_end()) {
        char c = at(0);
        if (c == quote) {
            ++pos_;
            return;
        }
        // The line break isn't consumed: it comes next as white space, and what follows it is read
        // as ordinary tokens again.
        if (is_newline(c)) {
            token.type = TokenType::bad_string;
            token.value.clear();
            return;
        }
        if (c == '\\') {
            // A backslash as the very last character adds nothing to the string.
            if (pos_ + 1 >= input_.size()) {
                ++pos_;
                return;
            }
            // An escaped line break continues the string on the next line and leaves no trace in
            // the value.
            if (is_newline(at(1))) {
                pos_ += 2;
                continue;
            }
            ++pos_;
            consume_escape(token.value);
            continue;
        }
        std::size_t start = pos_;
        ++pos_;
        while (!at_end() && at(0) != quote && at(0) != '\\' && !is_newline(at(0)))
            ++pos_;
        token.value.append(input_.substr(start, pos_ - start));
    }
}

// Reads an unquoted address from behind "url(". The end of input closes it like ")". In the error
// cases the rest up to ")" is consumed and the value emptied, so a bad_url token never carries
// part of an address.
void Tokenizer::consume_url(Token& token) {
    token.type = TokenType::url;
    while (is_space(at(0)))
        ++pos_;
    while (true) {
        if (at_end()) return;
        char c = at(0);
        if (c == ')') {
            ++pos_;
            return;
        }
        if (is_space(c)) {
            // White space may only trail: "url(a )" is good, while "url(a b)" is a bad URL.
            while (is_space(at(0)))
                ++pos_;
            if (at_end()) return;
            if (at(0) == ')') {
                ++pos_;
                return;
            }
            consume_bad_url_remnants();
            token.type = TokenType::bad_url;
            token.value.clear();
            return;
        }
        if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) {
            consume_bad_url_remnants();
            token.type = TokenType::bad_url;
            token.value.clear();
            return;
        }
        if (c == '\\') {
            if (is_valid_escape(c, at(1))) {
                ++pos_;
                consume_escape(token.value);
                continue;
            }
            consume_bad_url_remnants();
            token.type = TokenType::bad_url;
            token.value.clear();
            return;
        }
        std::size_t start = pos_;
        detail::next_code_point(input_, pos_);
        token.value.append(input_.substr(start, pos_ - start));
    }
}

void Tokenizer::consume_bad_url_remnants() {
    // Only the end of the bad URL matters; consume_url marks the token.
    while (!at_end()) {
        char c = at(0);
        if (c == ')') {
            ++pos_;
            return;
        }
        // An escaped ")" must not end the bad URL, so the whole escape is stepped over before
        // looking for the next one.
        if (is_valid_escape(c, at(1))) {
            ++pos_;
            std::string ignored;
            consume_escape(ignored);
            continue;
        }
        ++pos_;
    }
}

// Reads one token and always moves forward, or returns false at the end with the type left as it
// was. The caller reuses one Token, so the fields that only some types set are cleared first.
bool Tokenizer::next(Token& token) {
    token.value.clear();
    token.text = {};
    token.delim = 0;
    token.id_hash = false;
    if (at_end()) return false;
    std::size_t start = pos_;
    char c = at(0);
    if (c == '/' && at(1) == '*') {
        std::size_t end = input_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? input_.size() : end + 2;
        token.type = TokenType::comment;
        return true;
    }
    if (is_space(c)) {
        while (is_space(at(0)))
            ++pos_;
        token.type = TokenType::whitespace;
        token.text = input_.substr(start, pos_ - start);
        return true;
    }
    auto single = [&](TokenType type) {
        ++pos_;
        token.type = type;
        return true;
    };
    switch (c) {
        case '"':
        case '\'':
            ++pos_;
            consume_string(token, c);
            return true;
        case '#':
            if (is_name(at(1)) || is_valid_escape(at(1), at(2))) {
                ++pos_;
                token.type = TokenType::hash;
                // Remembers whether the name could stand as an identifier: true for "#fff", false
                // for "#123". The Writer chooses its escaping by it, so "#123" isn't turned into
                // "#\31 23".
                token.id_hash = would_start_identifier(at(0), at(1), at(2));
                consume_name(token.value);
                return true;
            }
            break;
        case '(':
            return single(TokenType::open_paren);
        case ')':
            return single(TokenType::close_paren);
        case '[':
            return single(TokenType::open_square);
        case ']':
            return single(TokenType::close_square);
        case '{':
            return single(TokenType::open_curly);
        case '}':
            return single(TokenType::close_curly);
        case ',':
            return single(TokenType::comma);
        case ':':
            return single(TokenType::colon);
        case ';':
            return single(TokenType::semicolon);
        case '+':
        case '.':
            if (would_start_number(c, at(1), at(2))) {
                consume_numeric(token);
                return true;
            }
            break;
        // The order matters: "-->" would also pass as the start of an identifier, because "--"
        // begins one, so it has to be tested before names are.
        case '-':
            if (would_start_number(c, at(1), at(2))) {
                consume_numeric(token);
                return true;
            }
            if (at(1) == '-' && at(2) == '>') {
                pos_ += 3;
                token.type = TokenType::cdc;
                return true;
            }
            if (would_start_identifier(c, at(1), at(2))) {
                consume_ident_like(token);
                return true;
            }
            break;
        case '<':
            if (at(1) == '!' && at(2) == '-' && at(3) == '-') {
                pos_ += 4;
                token.type = TokenType::cdo;
                return true;
            }
            break;
        case '@':
            if (would_start_identifier(at(1), at(2), at(3))) {
                ++pos_;
                token.type = TokenType::at_keyword;
                consume_name(token.value);
                return true;
            }
            break;
        case '\\':
            if (is_valid_escape(c, at(1))) {
                consume_ident_like(token);
                return true;
            }
            break;
        default:
            if (is_ascii_digit(c)) {
                consume_numeric(token);
                return true;
            }
            if (is_name_start(c)) {
                consume_ident_like(token);
                return true;
            }
            break;
    }
    // What is left is a single ASCII character, since bytes from 0x80 up begin a name; one char is
    // therefore enough for delim.
    ++pos_;
    token.type = TokenType::delim;
    token.delim = c;
    return true;
}

// ---- Parser ----

const Token* Parser::next() {
    if (current_ended()) return nullptr;
    // The last token opened a block that is still pending, so its content is passed over: for "a(b
    // c) d" the calls give "a(", then the blank, then "d".
    if (pending_) {
        TokenType closer = *pending_;
        pending_.reset();
        skip_block(closer);
        if (current_ended()) return nullptr;
    }
    if (!tokenizer_.next(token_)) {
        eof_ = true;
        return nullptr;
    }
    if (!levels_.empty() && token_.type == levels_.back().closer) {
        levels_.back().ended = true;
        return nullptr;
    }
    // Also resets the pending block when this token opens none.
    pending_ = closing_token(token_.type);
    return &token_;
}

// Keeps the expected closers in a list of its own instead of recursing, so deep nesting doesn't
// use up the call stack. Looking for ")" in "[ ) ] )", the first ")" is ignored because "]" is
// due, and the last one ends the block.
void Parser::skip_block(TokenType closer) {
    // Closing tokens of another kind inside a block are plain tokens, as CSS reads them.
    skipping_.clear();
    skipping_.push_back(closer);
    while (!skipping_.empty()) {
        if (!tokenizer_.next(token_)) {
            eof_ = true;
            return;
        }
        if (token_.type == skipping_.back()) {
            skipping_.pop_back();
        } else if (auto inner = closing_token(token_.type)) {
            skipping_.push_back(*inner);
        }
    }
}

// ---- Writer ----

namespace {

// A backslash that ends the piece counts too, so a lone backslash delimiter written after a name
// gets a separator in front.
bool is_escape_start(std::string_view text, std::size_t at) {
    return at < text.size() && text[at] == '\\' && (at + 1 >= text.size() || text[at + 1] != '\n');
}

// Whether `text` begins with what continues a name: a name character, a digit, "-", an escape,
// or "<", which is written as the escape "\3c " in the end.
bool continues_name(std::string_view text) {
    if (text.empty()) return false;
    return is_name(text[0]) || text[0] == '<' || is_escape_start(text, 0);
}

char at_or_nul(std::string_view text, std::size_t at) {
    return at < text.size() ? text[at] : '\0';
}

}  // namespace

bool Writer::runs_together(std::string_view next) const {
    if (next.empty()) return false;
    const char a = next[0];
    const char b = at_or_nul(next, 1);
    switch (last_) {
        case Kind::ident:
            // "--" and ">" make a CDC; a name and "(" make a function.
            return continues_name(next) || a == '(' || (last_dashes_ && a == '>');
        case Kind::at_hash_dimension:
            // A unit "e" and "+1" would make an exponent ("-1" continues the name anyway).
            return continues_name(next) || (last_exponent_unit_ && a == '+' && is_ascii_digit(b));
        case Kind::number:
            // Digits, a unit, "%" or a fraction would join the number.
            return is_name_start(a) || is_ascii_digit(a) || a == '%' || a == '<' ||
                   is_escape_start(next, 0) || (a == '.' && is_ascii_digit(b)) ||
                   (a == '-' &&
                    (is_name_start(b) || b == '-' || b == '<' || is_escape_start(next, 1)));
        case Kind::delim:
            switch (last_delim_) {
                case '#':
                case '@':
                    return continues_name(next);
                case '-':
                    return continues_name(next) || (a == '.' && is_ascii_digit(b));
                // A sign directly before digits would be read as part of the number, "+" and "5"
                // as "+5".
                case '+':
                    return is_ascii_digit(a) || (a == '.' && is_ascii_digit(b));
                case '.':
                    return is_ascii_digit(a);
                // "/" and "*" together would open a comment and swallow what follows.
                case '/':
                    return a == '*';
                case '<':
                    // "<!--" opens a CDO; once escaped as "\3c " the "<" also reads like a name.
                    return a == '!' || a == '(' || continues_name(next);
                default:
                    return false;
            }
        case Kind::line_break:
        case Kind::other:
            return false;
    }
    return false;
}

// Every piece is written between begin and finish: mark_ notes where it starts, and finish looks
// at the text from there on. The owed line break goes out before the mark, so it isn't taken for
// part of the piece.
void Writer::begin() {
    if (last_ == Kind::line_break) {
        // A backslash is a delimiter, and a quote a bad string, only before a line break.
        out_.push_back('\n');
        last_ = Kind::other;
    }
    mark_ = out_.size();
}

void Writer::finish(Kind kind, char delim, bool exponent_unit) {
    // All that is needed of the piece is read before the separator goes in front of it: the
    // insertion moves the piece, and may move the whole text to a new buffer.
    const std::string_view piece = std::string_view(out_).substr(mark_);
    const bool apart = runs_together(piece);
    // "--", and a CDO, whose "<" is escaped in the end, so that its "--" reads on its own.
    const bool dashes = kind == Kind::ident && (piece == "--" || piece == "<!--");
    if (apart) out_.insert(mark_, "/**/");
    // From here on the fields describe the piece just written. They may only change after
    // runs_together has compared it with the one before.
    last_dashes_ = dashes;
    last_exponent_unit_ = exponent_unit;
    last_ = kind;
    last_delim_ = delim;
}

// Writes one token in a form that reads back as the same kind, except for comments and URLs, which
// are replaced. An opening token writes only its opener; the end of the block is written by
// closing().
void Writer::token(const Token& token) {
    if (token.type == TokenType::whitespace) {
        // A line break keeps a backslash a delimiter and ends a bad string.
        if (last_ == Kind::line_break && !token.text.starts_with('\n')) out_.push_back('\n');
        out_.append(token.text);
        last_ = Kind::other;
        return;
    }
    if (token.type == TokenType::comment) {
        space();
        return;
    }
    begin();
    switch (token.type) {
        case TokenType::ident:
            serialize_identifier(out_, token.value);
            finish(Kind::ident);
            return;
        case TokenType::function:
            serialize_identifier(out_, token.value);
            out_.push_back('(');
            finish(Kind::other);
            return;
        case TokenType::at_keyword:
            out_.push_back('@');
            serialize_identifier(out_, token.value);
            finish(Kind::at_hash_dimension);
            return;
        case TokenType::hash:
            out_.push_back('#');
            if (token.id_hash) {
                serialize_identifier(out_, token.value);
            } else {
                serialize_name(out_, token.value);
            }
            finish(Kind::at_hash_dimension);
            return;
        case TokenType::string:
            serialize_string(out_, token.value);
            finish(Kind::other);
            return;
        case TokenType::bad_string:
            // A lone quote before the line break that ends it: it loads nothing, and after "url("
            // only a quote keeps the function a function.
            out_.push_back('"');
            finish(Kind::line_break);
            return;
        case TokenType::url:
        case TokenType::bad_url:
            // Never written back as they came: what they load is the sanitiser's decision.
            out_.append("none");
            finish(Kind::ident);
            return;
        case TokenType::delim:
            out_.push_back(token.delim);
            finish(token.delim == '\\' ? Kind::line_break : Kind::delim, token.delim);
            return;
        case TokenType::number:
            out_.append(token.text);
            finish(Kind::number);
            return;
        case TokenType::percentage:
            out_.append(token.text);
            out_.push_back('%');
            finish(Kind::other);
            return;
        case TokenType::dimension: {
            out_.append(token.text);
            std::string_view unit = token.value;
            // A unit that reads as an exponent ("e3", "e-3") keeps its first letter escaped.
            bool exponent_like = !unit.empty() && (unit[0] == 'e' || unit[0] == 'E') &&
                                 ((unit.size() > 1 && is_ascii_digit(unit[1])) ||
                                  (unit.size() > 2 && unit[1] == '-' && is_ascii_digit(unit[2])));
            if (exponent_like) {
                // Take "1\65 3", the number 1 with the unit "e3". Written plainly it would be
                // "1e3", a thousand without a unit, so "\65 3" is written again. The rest goes
                // through serialize_name because it no longer stands at the start of the unit, and
                // its digit needs no escape.
                hex_escape(out_, static_cast<unsigned char>(unit[0]));
                serialize_name(out_, unit.substr(1));
            } else {
                serialize_identifier(out_, unit);
            }
            finish(Kind::at_hash_dimension, 0, unit == "e" || unit == "E");
            return;
        }
        case TokenType::cdo:
            // Written as "\3c !--" in the end, which ends like the identifier "--".
            out_.append("<!--");
            finish(Kind::ident);
            return;
        case TokenType::cdc:
            out_.append("-->");
            break;
        case TokenType::colon:
            out_.push_back(':');
            break;
        case TokenType::semicolon:
            out_.push_back(';');
            break;
        case TokenType::comma:
            out_.push_back(',');
            break;
        case TokenType::open_square:
            out_.push_back('[');
            break;
        case TokenType::close_square:
            out_.push_back(']');
            break;
        case TokenType::open_paren:
            out_.push_back('(');
            break;
        case TokenType::close_paren:
            out_.push_back(')');
            break;
        case TokenType::open_curly:
            out_.push_back('{');
            break;
        case TokenType::close_curly:
            out_.push_back('}');
            break;
        case TokenType::whitespace:
        case TokenType::comment:
            break;
    }
    finish(Kind::other);
}

void Writer::none() {
    begin();
    out_.append("none");
    finish(Kind::ident);
}

void Writer::space() {
    // After a backslash a blank would make an escape; a line break keeps it a delimiter.
    out_.push_back(last_ == Kind::line_break ? '\n' : ' ');
    last_ = Kind::other;
}

// The address always goes out as a quoted string, so characters such as ")" or a blank in it can't
// end the url early: "a)b" is written as url("a)b").
void Writer::url(std::string_view uri) {
    begin();
    out_.append("url(");
    serialize_string(out_, uri);
    out_.push_back(')');
    finish(Kind::other);
}

// Takes the opening type, not the closing one, and is needed because Parser::next reports the end
// of a block without handing out its closing token. The default serves both a function and a bare
// parenthesis.
void Writer::closing(TokenType opener) {
    begin();
    switch (opener) {
        case TokenType::open_square:
            out_.push_back(']');
            break;
        case TokenType::open_curly:
            out_.push_back('}');
            break;
        default:
            out_.push_back(')');
            break;
    }
    finish(Kind::other);
}

}  // namespace wordmere::article::css
