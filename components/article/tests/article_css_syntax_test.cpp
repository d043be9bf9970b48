#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "wordmere/article/css_syntax.hpp"

namespace wordmere::article::css {
namespace {

std::vector<Token> tokens_of(std::string_view text) {
    Tokenizer tokenizer(text);
    std::vector<Token> tokens;
    Token token;
    while (tokenizer.next(token))
        tokens.push_back(token);
    return tokens;
}

// Type and value of each token, one per line, for comparisons.
std::string describe(const std::vector<Token>& tokens) {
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

std::string serialise(const std::vector<Token>& tokens) {
    std::string out;
    Writer writer(out);
    for (const Token& t : tokens)
        writer.token(t);
    return out;
}

TEST(CssTokenizer, TokenKinds) {
    struct Case {
        const char* css;
        std::vector<TokenType> types;
        std::vector<std::string> values;
    };
    using T = TokenType;
    const Case cases[] = {
        {"a{b:1px}",
         {T::ident, T::open_curly, T::ident, T::colon, T::dimension, T::close_curly},
         {"a", "", "b", "", "px", ""}},
        {"url( a.png )", {T::url}, {"a.png"}},
        {"URL(\"a.png\")", {T::function, T::string, T::close_paren}, {"URL", "a.png", ""}},
        {"url( 'a')",
         {T::function, T::whitespace, T::string, T::close_paren},
         {"url", "", "a", ""}},
        {"url(a b)", {T::bad_url}, {""}},
        {"url(a\"b) x", {T::bad_url, T::whitespace, T::ident}, {"", "", "x"}},
        {"\\75 rl(x)", {T::url}, {"x"}},
        {"@\\69 mport", {T::at_keyword}, {"import"}},
        {"#fff #1a #-x",
         {T::hash, T::whitespace, T::hash, T::whitespace, T::hash},
         {"fff", "", "1a", "", "-x"}},
        {"\"a\nb\"", {T::bad_string, T::whitespace, T::ident, T::string}, {"", "", "b", ""}},
        {"'a\\\nb'", {T::string}, {"ab"}},
        {"<!-- -->", {T::cdo, T::whitespace, T::cdc}, {"", "", ""}},
        {"/* c */x", {T::comment, T::ident}, {"", "x"}},
        {"/* open", {T::comment}, {""}},
        {"+.5 -1e3 50% 1e3x",
         {T::number, T::whitespace, T::number, T::whitespace, T::percentage, T::whitespace,
          T::dimension},
         {"", "", "", "", "", "", "x"}},
        {"--x -y -",
         {T::ident, T::whitespace, T::ident, T::whitespace, T::delim},
         {"--x", "", "-y", "", ""}},
        {"\\\n", {T::delim, T::whitespace}, {"", ""}},
        {"a\\", {T::ident}, {"a\xEF\xBF\xBD"}},
        {"\\0 x", {T::ident}, {"\xEF\xBF\xBDx"}},
        {"é\\1F600", {T::ident}, {"é😀"}},
        {"a\r\nb\fc",
         {T::ident, T::whitespace, T::ident, T::whitespace, T::ident},
         {"a", "", "b", "", "c"}},
    };
    for (const Case& c : cases) {
        std::vector<Token> tokens = tokens_of(c.css);
        ASSERT_EQ(tokens.size(), c.types.size()) << c.css << "\n" << describe(tokens);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].type, c.types[i]) << c.css << " token " << i;
            EXPECT_EQ(tokens[i].value, c.values[i]) << c.css << " token " << i;
        }
    }
    std::vector<Token> nul = tokens_of(std::string_view("a\0b", 3));
    ASSERT_EQ(nul.size(), 1u);
    EXPECT_EQ(nul[0].value,
              "a\xEF\xBF\xBD"
              "b");
    std::vector<Token> bad = tokens_of(
        "a\xFF"
        "b");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].value,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(CssTokenizer, IdHashAndNumbers) {
    std::vector<Token> t = tokens_of("#a #1 1.5e+2 -.5");
    EXPECT_TRUE(t[0].id_hash);
    EXPECT_FALSE(t[2].id_hash);
    EXPECT_EQ(t[4].text, "1.5e+2");
    EXPECT_EQ(t[6].text, "-.5");
}

TEST(CssWriter, SerialisesTokensBack) {
    const char* texts[] = {
        "a { color: rgb(1, 2, 3) !important }",
        "@media (max-width: 600px) { .x > p + q ~ r { margin: -1px .5em 1e3px 50% } }",
        "@font-face { font-family: \"A b\"; unicode-range: U+0-7F, U+4??; }",
        "a[href^='x'] , #id.cls:hover::before { content: \"\\\"q\\\\\" }",
        "x { width: calc(100% - (2 * 3em)); --custom: { a: b }; }",
        "p{font:12px/1.5 serif}",
    };
    for (const char* text : texts) {
        std::vector<Token> first = tokens_of(text);
        std::string written = serialise(first);
        EXPECT_EQ(describe(tokens_of(written)), describe(first)) << text << "\n -> " << written;
    }
    EXPECT_EQ(serialise(tokens_of("a { color: red }")), "a { color: red }");
    EXPECT_EQ(serialise(tokens_of("\\31 a")), "\\31 a");
    EXPECT_EQ(serialise(tokens_of("\\-")), "\\-");
    EXPECT_EQ(serialise(tokens_of("1\\65 3")), "1\\65 3");
    EXPECT_EQ(serialise(tokens_of("a\\<b")), "a\\3c b");
    EXPECT_EQ(serialise(tokens_of("'a<b'")), "\"a\\3c b\"");
}

TEST(CssWriter, SeparatesTokensThatWouldRunTogether) {
    // One token of every kind that can start or end a serialisation, and every delimiter.
    const char* samples[] = {
        "a",      "--",       "-a", "\\31 a", "f(", "@a",  "@--", "#a",      "#1",  "'s'",  "\"s\n",
        "url(x)", "url(a b)", "#",  "-",      "+",  ".",   "/",   "*",       "%",   "|",    "@",
        "<",      ">",        "!",  "=",      "~",  "^",   "$",   "?",       "&",   "\\\n", "1",
        "-1",     "+1",       ".5", "1e3",    "1%", "-1%", "1px", "1\\65 3", "-->", "<!--", " ",
        "\n",     ":",        ";",  ",",      "[",  "]",   "(",   ")",       "{",   "}"};
    auto one = [](std::string_view text) { return tokens_of(text).front(); };
    // A sample's own tokens (a bad string and a backslash come with the line break after them),
    // with url and bad URL tokens as what reading back gives for them: none.
    auto expected_of = [&](std::string_view text) {
        std::vector<Token> tokens = tokens_of(text);
        for (Token& t : tokens) {
            if (t.type == TokenType::url || t.type == TokenType::bad_url) t = one("none");
        }
        return tokens;
    };
    auto same = [](const std::vector<Token>& a, const std::vector<Token>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].type != b[i].type || a[i].delim != b[i].delim) return false;
            if (a[i].type == TokenType::whitespace) continue;
            if (a[i].value != b[i].value || a[i].text != b[i].text) return false;
        }
        return true;
    };
    for (const char* a : samples) {
        for (const char* b : samples) {
            std::string out;
            Writer writer(out);
            for (const char* sample : {a, b}) {
                for (const Token& t : tokens_of(sample))
                    writer.token(t);
            }
            // White space next to white space reads as one run of it, as it means.
            auto runs = [](const std::vector<Token>& tokens) {
                std::vector<Token> out;
                for (const Token& t : tokens) {
                    if (t.type == TokenType::comment) continue;
                    if (t.type == TokenType::whitespace && !out.empty() &&
                        out.back().type == TokenType::whitespace) {
                        continue;
                    }
                    out.push_back(t);
                }
                return out;
            };
            std::vector<Token> read = runs(tokens_of(out));
            std::vector<Token> expected = expected_of(a);
            for (Token& t : expected_of(b))
                expected.push_back(std::move(t));
            expected = runs(expected);
            EXPECT_TRUE(same(read, expected))
                << "[" << a << "] + [" << b << "] -> " << out << "\nread:\n"
                << describe(read) << "expected:\n"
                << describe(expected);
        }
    }
    auto written = [](std::string_view text) {
        std::string out;
        Writer writer(out);
        for (const Token& t : tokens_of(text))
            writer.token(t);
        return out;
    };
    // Only the pairs that would run together are parted.
    EXPECT_EQ(written("a b"), "a b");
    std::string out;
    Writer writer(out);
    writer.token(one("--"));
    writer.token(one(">"));
    writer.token(one("1"));
    writer.token(one("2"));
    writer.token(one("-"));
    writer.token(one("a"));
    EXPECT_EQ(out, "--/**/>1/**/2-/**/a");
    // A quote after url( that its line ends keeps the function a function.
    EXPECT_EQ(written("url(\"a\n"), "url(\"\n");
    EXPECT_EQ(describe(tokens_of(written("url(\"a\n"))), describe(tokens_of("url(\"a\n")));
    // A backslash delimiter keeps a line break after it, whatever follows.
    EXPECT_EQ(written("\\\n)"), "\\\n)");
}

TEST(CssWriter, RoundTripsRandomText) {
    // Whatever the tokenizer makes of arbitrary text, writing its tokens back and reading them
    // again gives the same tokens (comments aside, which the writer turns into blanks).
    const std::string alphabet = "ab-_1.+e%#@\\\"'()[]{}:;,/*<!> \nuU?é\x01";
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            std::size_t pick = random() % alphabet.size();
            // Keep the two bytes of é together.
            if (alphabet[pick] == '\xC3' || alphabet[pick] == '\xA9') {
                text += "é";
            } else {
                text += alphabet[pick];
            }
        }
        std::vector<Token> first;
        for (Token& t : tokens_of(text)) {
            if (t.type == TokenType::comment) continue;
            first.push_back(std::move(t));
        }
        std::string written = serialise(first);
        std::vector<Token> second;
        for (Token& t : tokens_of(written)) {
            if (t.type == TokenType::comment) continue;
            if (t.type == TokenType::whitespace && !second.empty() &&
                second.back().type == TokenType::whitespace) {
                continue;
            }
            second.push_back(std::move(t));
        }
        // URLs are written as none, and a backslash gains a line break.
        std::vector<Token> expected;
        for (Token t : first) {
            if (t.type == TokenType::bad_url || t.type == TokenType::url) {
                t = tokens_of("none").front();
            }
            if (t.type == TokenType::whitespace && !expected.empty() &&
                expected.back().type == TokenType::whitespace) {
                continue;
            }
            if (t.type != TokenType::whitespace && !expected.empty() &&
                expected.back().type == TokenType::delim && expected.back().delim == '\\') {
                expected.push_back(tokens_of(" ").front());
            }
            expected.push_back(std::move(t));
        }
        auto same = [](const std::vector<Token>& a, const std::vector<Token>& b) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (a[i].type != b[i].type || a[i].delim != b[i].delim) return false;
                if (a[i].type != TokenType::whitespace && a[i].value != b[i].value) return false;
            }
            return true;
        };
        ASSERT_TRUE(same(expected, second))
            << "text: " << text << "\nwritten: " << written << "\nexpected:\n"
            << describe(expected) << "got:\n"
            << describe(second);
    }
}

TEST(CssParser, BlocksAreReadOrSkippedWhole) {
    Parser parser("a(b [c) d] e) f {g} h");
    std::vector<std::string> top;
    while (const Token* t = parser.next()) {
        if (t->type == TokenType::whitespace) continue;
        top.push_back(t->value.empty() ? std::string(1, static_cast<char>(t->type) + '0')
                                       : t->value);
        if (t->type == TokenType::open_curly) {
            std::vector<std::string> inside;
            parser.parse_nested_block([&](Parser& block) {
                while (const Token* u = block.next())
                    inside.push_back(u->value);
            });
            EXPECT_EQ(inside, std::vector<std::string>{"g"});
        }
    }
    // The function "a(" swallows everything up to its own ")", the stray ")" inside "[" included.
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0], "a");
    EXPECT_EQ(top[1], "f");
    EXPECT_EQ(top[3], "h");
}

TEST(CssParser, DeepNestingIsSkippedWithoutRecursion) {
    std::string text(200000, '(');
    text += "x";
    Parser parser(text);
    const Token* t = parser.next();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(parser.next(), nullptr);
}

}  // namespace
}  // namespace wordmere::article::css
