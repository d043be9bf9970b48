#pragma once

// CSS Syntax Level 3: the tokenizer, a block-aware reader over its tokens, and a writer that
// serialises tokens so that reading the output again gives the same tokens.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wordmere::article::css {

enum class TokenType : unsigned char {
    ident,
    function,    // value: the name, without "("
    at_keyword,  // value: the name, without "@"
    hash,        // value: the name, without "#"
    string,
    bad_string,
    url,  // an unquoted url(...); value: the URL
    bad_url,
    delim,
    number,
    percentage,
    dimension,  // value: the unit
    whitespace,
    cdo,
    cdc,
    colon,
    semicolon,
    comma,
    open_square,
    close_square,
    open_paren,
    close_paren,
    open_curly,
    close_curly,
    comment,
};

struct Token {
    TokenType type = TokenType::whitespace;
    std::string value;      // names and string values with escapes decoded
    std::string_view text;  // numbers: the number as written (no unit, no "%"); white space
    char delim = 0;
    bool id_hash = false;  // a hash whose name would start an identifier
};

// The token that closes a block opened by `type`, if `type` opens one.
std::optional<TokenType> closing_token(TokenType type);

class Tokenizer {
  public:
    // The text is prepared as CSS Syntax asks (CR, FF and CR LF become LF; NUL and bytes that are
    // not UTF-8 become U+FFFD); a copy is made only when something changes.
    explicit Tokenizer(std::string_view css);
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // The next token, comments and white space included; false at the end of the input.
    bool next(Token& token);

  private:
    char at(std::size_t offset) const {
        return pos_ + offset < input_.size() ? input_[pos_ + offset] : '\0';
    }
    bool at_end() const { return pos_ >= input_.size(); }
    void consume_escape(std::string& out);
    void consume_name(std::string& out);
    void consume_numeric(Token& token);
    void consume_ident_like(Token& token);
    void consume_string(Token& token, char quote);
    void consume_url(Token& token);
    void consume_bad_url_remnants();

    std::string storage_;
    std::string_view input_;
    std::size_t pos_ = 0;
};

// Reads tokens block by block: a block-opening token's content is read with parse_nested_block,
// or skipped whole by the next call of next().
class Parser {
  public:
    explicit Parser(std::string_view css) : tokenizer_(css) {}

    // The next token of the current block, or nothing at its end (its closing token is consumed)
    // and at the end of the input. The token stays valid until the next call.
    const Token* next();

    // Right after next() gave a block-opening token: runs `body` over the block's content, then
    // skips whatever `body` left unread, closing token included.
    template <typename Body>
    void parse_nested_block(Body&& body) {
        if (!pending_) return;
        levels_.push_back({*pending_, false});
        pending_.reset();
        body(*this);
        while (next() != nullptr) {
        }
        levels_.pop_back();
    }

  private:
    struct Level {
        TokenType closer;
        bool ended;
    };
    bool current_ended() const { return eof_ || (!levels_.empty() && levels_.back().ended); }
    void skip_block(TokenType closer);

    Tokenizer tokenizer_;
    Token token_;
    std::vector<Level> levels_;
    std::optional<TokenType> pending_;
    std::vector<TokenType> skipping_;
    bool eof_ = false;
};

// Appends serialised tokens to a text so that reading the text again gives the same tokens; url
// and bad URL tokens become the keyword none (what they would load is the caller's decision).
// Between two tokens whose serialisations would run together into other tokens ("-" and "1",
// "--" and ">", "/" and "*" ...), it writes an empty comment "/**/".
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    void token(const Token& token);
    void none();                     // the keyword none
    void space();                    // what a comment becomes
    void url(std::string_view uri);  // url("uri")
    void closing(TokenType opener);  // ")", "]" or "}"
    std::string& text() { return out_; }

  private:
    // How the text written so far ends, as far as the next token could run into it.
    enum class Kind : unsigned char {
        other,
        ident,              // a name that a name or "(" (and "--" also ">") would continue
        at_hash_dimension,  // a name that only a name would continue
        number,
        delim,
        line_break,  // a backslash delimiter or a bad string's quote: a line break must follow
    };
    bool runs_together(std::string_view next) const;
    void begin();
    // `exponent_unit`: a dimension whose unit is the letter "e" alone, which a "+" and a digit
    // after it would turn into the number's exponent.
    void finish(Kind kind, char delim = 0, bool exponent_unit = false);

    std::string& out_;
    std::size_t mark_ = 0;
    Kind last_ = Kind::other;
    char last_delim_ = 0;
    bool last_dashes_ = false;
    bool last_exponent_unit_ = false;
};

// The CSSOM serialisations, with "<" always written as the escape "\3c ".
void serialize_identifier(std::string& out, std::string_view value);
void serialize_name(std::string& out, std::string_view value);
void serialize_string(std::string& out, std::string_view value);

// Writes every "<" of a written text as the escape "\3c ", as the sanitisers leave stylesheets:
// no "<" can end the style element or attribute around them. The writer keeps apart what would
// run together once escaped (a "<" delimiter reads as a name then).
void escape_less_than(std::string& text);

}  // namespace wordmere::article::css
