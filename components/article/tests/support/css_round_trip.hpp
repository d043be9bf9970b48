#pragma once

// The stylesheet writer's promise, checked: tokens written by css::Writer and read again are the
// tokens it was given, both as written and once every "<" is escaped as the sanitisers leave the
// text. Shared by the tests and the stylesheet fuzz target.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/article/css_syntax.hpp"

namespace wordmere::article::css::testing {

// Tokens read from a text; numbers' text views borrow from the tokenizer, kept alongside.
struct ReadTokens {
    std::unique_ptr<Tokenizer> tokenizer;
    std::vector<Token> tokens;
};

inline ReadTokens read_tokens(std::string_view text) {
    ReadTokens read{std::make_unique<Tokenizer>(text), {}};
    Token token;
    while (read.tokenizer->next(token))
        read.tokens.push_back(token);
    return read;
}

inline std::string write_tokens(const std::vector<Token>& tokens) {
    std::string out;
    Writer writer(out);
    for (const Token& t : tokens)
        writer.token(t);
    return out;
}

inline Token make_token(TokenType type, std::string value = {}, char delim = 0) {
    Token t;
    t.type = type;
    t.value = std::move(value);
    t.delim = delim;
    return t;
}

// What reading back may differ in and still mean the same: a run of white space counts as one,
// and the line break that a backslash or a bad string needs after it is not counted. A given
// comment is written as a blank; a comment read back is one of the writer's separators, which
// separate and mean nothing.
inline std::vector<Token> settled(const std::vector<Token>& tokens, bool read_back) {
    std::vector<Token> out;
    for (Token t : tokens) {
        if (t.type == TokenType::comment) {
            if (read_back) continue;
            t = make_token(TokenType::whitespace);
        }
        if (t.type == TokenType::whitespace) {
            if (!out.empty() && out.back().type == TokenType::whitespace) continue;
            if (!out.empty() && (out.back().type == TokenType::bad_string ||
                                 (out.back().type == TokenType::delim && out.back().delim == '\\')))
                continue;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The given tokens as reading the written text back gives them: url and bad URL tokens become
// the keyword none; with `escaped`, a "<" delimiter reads as the identifier "<" and a CDO as
// that identifier, "!" and "--".
inline std::vector<Token> expected_tokens(const std::vector<Token>& given, bool escaped) {
    std::vector<Token> out;
    for (const Token& t : given) {
        if (t.type == TokenType::url || t.type == TokenType::bad_url) {
            out.push_back(make_token(TokenType::ident, "none"));
        } else if (escaped && t.type == TokenType::cdo) {
            out.push_back(make_token(TokenType::ident, "<"));
            out.push_back(make_token(TokenType::delim, {}, '!'));
            out.push_back(make_token(TokenType::ident, "--"));
        } else if (escaped && t.type == TokenType::delim && t.delim == '<') {
            out.push_back(make_token(TokenType::ident, "<"));
        } else {
            out.push_back(t);
        }
    }
    return settled(out, false);
}

// Type, value and written number of each token, one per line.
inline std::string describe_tokens(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        out += std::to_string(static_cast<int>(t.type));
        out += '|';
        out += t.value;
        out += '|';
        out += t.text;
        out += '|';
        if (t.delim) out += t.delim;
        out += t.id_hash ? "|id" : "|";
        out += '\n';
    }
    return out;
}

inline bool same_tokens(const std::vector<Token>& a, const std::vector<Token>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Token& x = a[i];
        const Token& y = b[i];
        if (x.type != y.type || x.delim != y.delim) return false;
        if (x.type == TokenType::whitespace) continue;
        if (x.value != y.value || x.id_hash != y.id_hash) return false;
        bool numeric = x.type == TokenType::number || x.type == TokenType::percentage ||
                       x.type == TokenType::dimension;
        if (numeric && x.text != y.text) return false;
    }
    return true;
}

// Nothing when `written` (what the writer made of `given`) reads back as `given`, as written and
// escaped; otherwise what went wrong.
inline std::optional<std::string> round_trip_failure(const std::vector<Token>& given,
                                                     const std::string& written) {
    std::string escaped = written;
    escape_less_than(escaped);
    for (bool escape : {false, true}) {
        const std::string& text = escape ? escaped : written;
        ReadTokens read = read_tokens(text);
        std::vector<Token> got = settled(read.tokens, true);
        std::vector<Token> expected = expected_tokens(given, escape);
        if (!same_tokens(got, expected)) {
            return std::string(escape ? "escaped " : "written ") + "text: " + text +
                   "\nexpected:\n" + describe_tokens(expected) + "read back:\n" +
                   describe_tokens(got);
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> round_trip_failure(const std::vector<Token>& given) {
    return round_trip_failure(given, write_tokens(given));
}

}  // namespace wordmere::article::css::testing
