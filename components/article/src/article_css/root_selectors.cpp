/*
 * Copies a stylesheet token by token from a Parser to a Writer and rewrites the selectors of its
 * style rules on the way. copy_rule_list tells at-rules from style rules and buffers a style
 * rule's prelude in Tokens, because a selector's rewriting depends on its last root compound,
 * which is unknown while its first tokens go by. At the opening brace write_selectors cuts the
 * buffer at commas, write_selector cuts each part into compounds, and stands_for_root judges them.
 * Blocks are streamed by copy_block, or by copy_rule_list again inside @media and @supports.
 */
#include "article_css/root_selectors.hpp"

#include <vector>

#include "html/text.hpp"
#include "wordmere/article/css_syntax.hpp"

namespace wordmere::article::detail {

namespace {

using css::Parser;
using css::Token;
using css::TokenType;
using css::Writer;

// A rule's prelude, the content of its blocks in line; each block ends with its closing token.
using Tokens = std::vector<Token>;

// Asks closing_token just as capture does, so the level counters rise for the same tokens to which
// capture adds a closer.
bool opens_block(TokenType type) {
    return css::closing_token(type).has_value();
}

bool closes_block(TokenType type) {
    return type == TokenType::close_paren || type == TokenType::close_square ||
           type == TokenType::close_curly;
}

// Flattens a token and its block into out: "not(.a)" gives the function token, ".", "a" and a
// closing token. The nested parse does not deliver the closer, so it is made here; the level
// counters of the later passes need it to come back to 0.
void capture(Parser& input, const Token& token, Tokens& out) {
    out.push_back(token);
    const std::optional<TokenType> closer = css::closing_token(token.type);
    if (!closer) return;
    input.parse_nested_block([&](Parser& block) {
        while (const Token* inner = block.next())
            capture(block, *inner, out);
    });
    Token end;
    end.type = *closer;
    out.push_back(std::move(end));
}

// Comments here are the writer's own separators: it puts them back wherever they are needed.
void write(Writer& out, const Token& token) {
    if (token.type != TokenType::comment) out.token(token);
}

void copy_block(Parser& input, Writer& out) {
    while (const Token* t = input.next()) {
        write(out, *t);
        if (opens_block(t->type)) {
            // The type is taken before the nested parse moves the parser on; t is not read after
            // that.
            const TokenType opener = t->type;
            input.parse_nested_block([&](Parser& block) { copy_block(block, out); });
            out.closing(opener);
        }
    }
}

bool is_blank(const Token& token) {
    return token.type == TokenType::whitespace || token.type == TokenType::comment;
}

bool is_combinator(const Token& token) {
    return is_blank(token) || (token.type == TokenType::delim &&
                               (token.delim == '>' || token.delim == '+' || token.delim == '~'));
}

// The end is checked first, so a look one token past the compound gives false.
bool is_delim(const Tokens& tokens, std::size_t at, std::size_t end, char c) {
    return at < end && tokens[at].type == TokenType::delim && tokens[at].delim == c;
}

// One compound selector of a prelude: tokens [begin, end).
struct Compound {
    // The end is exclusive. write_selector sets it to i + 1 as soon as it adds a compound, so
    // tokens[c.begin] can be read without a check for emptiness.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// 1 when the compound's type selector is html or body (without a namespace), else 0: how many
// tokens of the compound that type takes.
std::size_t root_type_length(const Tokens& tokens, const Compound& c) {
    const Token& first = tokens[c.begin];
    // In "html|p" the first ident is a namespace prefix and p is the type.
    if (is_delim(tokens, c.begin + 1, c.end, '|')) return 0;
    if (first.type == TokenType::ident &&
        (equals_ascii_ci(first.value, "html") || equals_ascii_ci(first.value, "body"))) {
        return 1;
    }
    return 0;
}

// A plain "*" counts, but in "*|p" the star is a namespace prefix.
bool universal_type(const Tokens& tokens, const Compound& c) {
    return is_delim(tokens, c.begin, c.end, '*') && !is_delim(tokens, c.begin + 1, c.end, '|');
}

// Whether tokens[at] begins the pseudo-class :root (not a pseudo-element "::root").
bool is_root_class(const Tokens& tokens, std::size_t at, const Compound& c) {
    return tokens[at].type == TokenType::colon && at + 1 < c.end &&
           tokens[at + 1].type == TokenType::ident &&
           equals_ascii_ci(tokens[at + 1].value, "root") &&
           (at == c.begin || tokens[at - 1].type != TokenType::colon);
}

// An html or body type is enough by itself. Another type, as in "div:root", rules the compound
// out. With "*" or no type, as in ".x:root", a :root outside brackets decides; the one in
// ":not(:root)" lies at level 1 and does not count.
bool stands_for_root(const Tokens& tokens, const Compound& c) {
    if (root_type_length(tokens, c) > 0) return true;
    const Token& first = tokens[c.begin];
    const bool typed =
        first.type == TokenType::ident ||
        (first.type == TokenType::delim && (first.delim == '*' || first.delim == '|'));
    if (typed && !universal_type(tokens, c)) return false;
    int level = 0;
    for (std::size_t i = c.begin; i < c.end; ++i) {
        if (level == 0 && is_root_class(tokens, i, c)) return true;
        if (opens_block(tokens[i].type)) ++level;
        if (closes_block(tokens[i].type)) --level;
    }
    return false;
}

// The compound's conditions without its type and without :root, as the scope's root takes them.
void write_conditions(const Tokens& tokens, const Compound& c, Writer& out) {
    // A type or "*" may stand only at the start of a compound, so it has to go before the rest can
    // follow ":scope": "html.x:root[lang]" leaves ".x[lang]".
    std::size_t from = c.begin + root_type_length(tokens, c);
    if (from == c.begin && universal_type(tokens, c)) from += 1;
    int level = 0;
    for (std::size_t i = from; i < c.end; ++i) {
        if (level == 0 && is_root_class(tokens, i, c)) {
            // This step passes the colon and the loop's own step passes the ident, so both tokens
            // of :root are left out.
            ++i;
            continue;
        }
        if (opens_block(tokens[i].type)) ++level;
        if (closes_block(tokens[i].type)) --level;
        write(out, tokens[i]);
    }
}

// One complex selector: tokens [begin, end) of a prelude.
void write_selector(const Tokens& tokens, std::size_t begin, std::size_t end, Writer& out) {
    std::vector<Compound> compounds;
    int level = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens[i];
        // Inside brackets, spaces and ">" belong to the compound, so ":is(a > b)" stays whole. Its
        // closing token is still met at level 1, as the count drops after this test.
        if (level > 0 || !is_combinator(t)) {
            if (compounds.empty() || compounds.back().end != i) compounds.push_back({i, i});
            compounds.back().end = i + 1;
        }
        if (opens_block(t.type)) ++level;
        if (closes_block(t.type)) --level;
    }
    // The list's size means that no root compound was found, which also covers a selector without
    // compounds.
    std::size_t last_root = compounds.size();
    for (std::size_t k = 0; k < compounds.size(); ++k) {
        if (stands_for_root(tokens, compounds[k])) last_root = k;
    }
    // In "html div body" last_root is 2, but div at 1 fails the test, so the selector is written
    // unchanged.
    bool rewritten = last_root < compounds.size();
    for (std::size_t k = 0; rewritten && k < last_root; ++k)
        rewritten = stands_for_root(tokens, compounds[k]);
    if (!rewritten) {
        for (std::size_t i = begin; i < end; ++i)
            write(out, tokens[i]);
        return;
    }
    for (std::size_t i = begin; i < compounds.front().begin; ++i)
        write(out, tokens[i]);
    Token colon;
    colon.type = TokenType::colon;
    Token scope;
    scope.type = TokenType::ident;
    scope.value = "scope";
    out.token(colon);
    out.token(scope);
    // The conditions of the root compounds gather on one ":scope" and the combinators between them
    // are dropped: "html.dark > body.x p" becomes ":scope.dark.x p".
    for (std::size_t k = 0; k <= last_root; ++k)
        write_conditions(tokens, compounds[k], out);
    for (std::size_t i = compounds[last_root].end; i < end; ++i)
        write(out, tokens[i]);
}

void write_selectors(const Tokens& prelude, Writer& out) {
    std::size_t start = 0;
    int level = 0;
    // Runs one step past the last token to finish the final selector; last is tested first, so
    // prelude[i] is not read there. Commas in ":is(a, b)" do not cut, being at level 1.
    for (std::size_t i = 0; i <= prelude.size(); ++i) {
        const bool last = i == prelude.size();
        if (last || (level == 0 && prelude[i].type == TokenType::comma)) {
            write_selector(prelude, start, i, out);
            if (!last) write(out, prelude[i]);
            start = i + 1;
            continue;
        }
        if (opens_block(prelude[i].type)) ++level;
        if (closes_block(prelude[i].type)) --level;
    }
}

void copy_rule_list(Parser& input, Writer& out);

// After an at-keyword: its prelude, then its ";" or its block. Only @media and @supports hold
// rules; the block of any other (@font-face) holds declarations.
void copy_at_rule(Parser& input, Writer& out, bool holds_rules) {
    while (const Token* t = input.next()) {
        write(out, *t);
        if (t->type == TokenType::semicolon) return;
        if (!opens_block(t->type)) continue;
        const TokenType opener = t->type;
        // The parentheses of "@media (min-width: 1px)" are part of the prelude and the loop goes
        // on after them; a curly block ends the at-rule.
        const bool body = opener == TokenType::open_curly;
        input.parse_nested_block([&](Parser& block) {
            if (body && holds_rules) {
                copy_rule_list(block, out);
            } else {
                copy_block(block, out);
            }
        });
        out.closing(opener);
        if (body) return;
    }
}

void copy_rule_list(Parser& input, Writer& out) {
    Tokens prelude;
    while (const Token* t = input.next()) {
        if (prelude.empty() && t->type == TokenType::at_keyword) {
            const bool holds_rules =
                equals_ascii_ci(t->value, "media") || equals_ascii_ci(t->value, "supports");
            write(out, *t);
            copy_at_rule(input, out, holds_rules);
            continue;
        }
        if (t->type == TokenType::open_curly) {
            write_selectors(prelude, out);
            prelude.clear();
            write(out, *t);
            input.parse_nested_block([&](Parser& block) { copy_block(block, out); });
            out.closing(TokenType::open_curly);
            continue;
        }
        // These tokens pass straight through while no prelude has begun, so an at-keyword after
        // them is still seen as the start of an at-rule.
        if (prelude.empty() && (is_blank(*t) || t->type == TokenType::cdo ||
                                t->type == TokenType::cdc || t->type == TokenType::semicolon)) {
            write(out, *t);
            continue;
        }
        capture(input, *t, prelude);
    }
    // A prelude with no block is no rule; it stays as it was.
    for (const Token& t : prelude)
        write(out, t);
}

}  // namespace

std::string scope_root_selectors(std::string_view css) {
    std::string out;
    // Just a head start: ":scope" is two characters longer than "html", so a sheet with many such
    // rules may outgrow it.
    out.reserve(css.size() + 16);
    Parser input(css);
    Writer writer(out);
    copy_rule_list(input, writer);
    return out;
}

}  // namespace wordmere::article::detail
