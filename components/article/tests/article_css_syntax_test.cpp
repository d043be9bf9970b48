/*
 * Runs CSS text through the tokenizer, the writer and the block parser and compares what comes out
 * with what went in. Token tables pin down how single inputs are read. The writer tests turn text
 * into tokens, write those tokens, read the result again and compare the two token lists, because
 * the written text may differ in quotes, escapes and added comments while meaning the same. Tokens
 * read from separate texts are also written side by side, which forces the writer to part those
 * that would merge. The parser tests at the end check how nested blocks are entered or skipped.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/css_round_trip.hpp"
#include "wordmere/article/css_syntax.hpp"

namespace wordmere::article::css {
namespace {

using testing::round_trip_failure;

// One Token is refilled by each call of next and copied into the list, until next returns false at
// the end of the text. Whitespace and comments come back as tokens too, so indices into the result
// must count them.
std::vector<Token> tokens_of(std::string_view text) {
    Tokenizer tokenizer(text);
    std::vector<Token> tokens;
    Token token;
    while (tokenizer.next(token))
        tokens.push_back(token);
    return tokens;
}

// Type, value and written number of each token, one per line, for comparisons.
std::string describe(const std::vector<Token>& tokens) {
    return testing::describe_tokens(tokens);
}

// A single Writer handles the whole list, since whether a separator is needed depends on the
// tokens written before. It appends to out, which must outlive it.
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
    // Types and values run in parallel, with an empty value for tokens that carry none. In the row
    // with a line break inside a double-quoted string, the break ends the string as bad_string and
    // is itself read as whitespace, b becomes an ident, and the last quote opens a new string that
    // the end of input closes empty. In the row starting with \75, the escape is the letter u and
    // the space ends it, so the name is url.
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
        // Stops the test on a count mismatch, because the loop below indexes the expected lists by
        // token position.
        ASSERT_EQ(tokens.size(), c.types.size()) << c.css << "\n" << describe(tokens);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].type, c.types[i]) << c.css << " token " << i;
            EXPECT_EQ(tokens[i].value, c.values[i]) << c.css << " token " << i;
        }
    }
    // The length is given explicitly, as a view built from the bare literal would end at the NUL.
    // The NUL is read as U+FFFD, the bytes EF BF BD, and does not split the name.
    std::vector<Token> nul = tokens_of(std::string_view("a\0b", 3));
    ASSERT_EQ(nul.size(), 1u);
    EXPECT_EQ(nul[0].value,
              "a\xEF\xBF\xBD"
              "b");
    // The literal is split because b is a hex digit and would otherwise be taken into the \xFF
    // escape. The invalid byte is replaced like the NUL above.
    std::vector<Token> bad = tokens_of(
        "a\xFF"
        "b");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].value,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(CssTokenizer, IdHashAndNumbers) {
    // Whitespace takes the odd positions, so the hashes are at 0 and 2 and the numbers at 4 and 6.
    // A hash is an id only if its name could start an identifier, which 1 cannot.
    std::vector<Token> t = tokens_of("#a #1 1.5e+2 -.5");
    EXPECT_TRUE(t[0].id_hash);
    EXPECT_FALSE(t[2].id_hash);
    // The number keeps its written form, so it is not reformatted as 150.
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
        // Token descriptions are compared instead of text, since single quotes, for one, come back
        // as double quotes.
        EXPECT_EQ(describe(tokens_of(written)), describe(first)) << text << "\n -> " << written;
    }
    EXPECT_EQ(serialise(tokens_of("a { color: red }")), "a { color: red }");
    // The name is 1a. Its first digit has to stay escaped, or the output would read as a
    // dimension.
    EXPECT_EQ(serialise(tokens_of("\\31 a")), "\\31 a");
    EXPECT_EQ(serialise(tokens_of("\\-")), "\\-");
    // This is the number 1 with the unit e3. Without the escape, 1e3 would be read back as the
    // number 1000.
    EXPECT_EQ(serialise(tokens_of("1\\65 3")), "1\\65 3");
    // An escaped "<" becomes \3c plus a space. The space is needed before b, a hex digit, which
    // would otherwise extend the escape to \3cb.
    EXPECT_EQ(serialise(tokens_of("a\\<b")), "a\\3c b");
    EXPECT_EQ(serialise(tokens_of("'a<b'")), "\"a\\3c b\"");
}

TEST(CssWriter, SeparatesTokensThatWouldRunTogether) {
    // One token of every kind that can start or end a serialisation, and every delimiter; every
    // pair, and every three of those that reach past one token ("--" and ">", a unit "e" and
    // "+1"), must read back as written, and once "<" is escaped too.
    const char* samples[] = {"a",       "--",    "-a",    "\\31 a", "f(",       "@a", "@--", "#a",
                             "#1",      "'s'",   "\"s\n", "url(x)", "url(a b)", "#",  "-",   "+",
                             ".",       "/",     "*",     "%",      "|",        "@",  "<",   ">",
                             "!",       "=",     "~",     "^",      "$",        "?",  "&",   "\\\n",
                             "1",       "-1",    "+1",    ".5",     "1e3",      "1%", "-1%", "1px",
                             "1\\65 3", "1\\65", "1\\45", "1\\65-", "+0",       "-0", "e",   "E1",
                             "-->",     "<!--",  " ",     "\n",     ":",        ";",  ",",   "[",
                             "]",       "(",     ")",     "{",      "}"};
    // Reads each text on its own and then joins the tokens. Tokenizing the joined text would
    // already merge 1 and 2 into 12, and the writer would never meet the pair.
    auto check = [](std::initializer_list<const char*> texts) {
        std::vector<Token> given;
        std::vector<testing::ReadTokens> reads;
        for (const char* text : texts) {
            reads.push_back(testing::read_tokens(text));
            // A sample can give more than one token: the backslash with a line break yields a
            // delimiter and whitespace.
            for (const Token& t : reads.back().tokens)
                given.push_back(t);
        }
        std::optional<std::string> failure = round_trip_failure(given);
        std::string shown;
        for (const char* text : texts)
            shown += std::string("[") + text + "]";
        EXPECT_FALSE(failure) << shown << "\n" << failure.value_or("");
    };
    for (const char* a : samples) {
        for (const char* b : samples)
            check({a, b});
    }
    // Triples use a shorter list because their number grows with the cube: 20 entries already make
    // 8000 combinations.
    const char* reaching[] = {"a",  "--", "-", ">", "<", "!", "<!--", "1\\65", "+", "0",
                              "+0", "1",  ".", "e", "(", "/", "*",    " ",     "#", "@"};
    for (const char* a : reaching) {
        for (const char* b : reaching) {
            for (const char* c : reaching)
                check({a, b, c});
        }
    }
    // Takes only the first token, so the text must yield at least one.
    auto one = [](std::string_view text) { return tokens_of(text).front(); };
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
    // Unparted, "--" and ">" would form "-->", 1 and 2 would form 12, and "-" and "a" would form
    // one name. The pairs ">" and "1", and "2" and "-", need nothing between them.
    EXPECT_EQ(out, "--/**/>1/**/2-/**/a");
    // A quote after url( that its line ends keeps the function a function.
    EXPECT_EQ(written("url(\"a\n"), "url(\"\n");
    EXPECT_EQ(describe(tokens_of(written("url(\"a\n"))), describe(tokens_of("url(\"a\n")));
    // A backslash delimiter keeps a line break after it, whatever follows.
    EXPECT_EQ(written("\\\n)"), "\\\n)");
}

TEST(CssWriter, RoundTripsRandomText) {
    // Whatever the tokenizer makes of arbitrary text, writing its tokens back and reading them
    // again gives the same tokens, as written and once "<" is escaped.
    const std::string alphabet =
        "ab-_1.+e%#@\\\"'()[]{}:;,/*<!> \nuU?é\x01"
        "65E0";
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Gives 0 to 23 picks, so empty text is covered as well.
        int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            std::size_t pick = random() % alphabet.size();
            // Keep the two bytes of é together.
            if (alphabet[pick] == '\xC3' || alphabet[pick] == '\xA9') {
                // Picking either byte adds the whole character, so the text stays valid UTF-8.
                text += "é";
            } else {
                text += alphabet[pick];
            }
        }
        testing::ReadTokens first = testing::read_tokens(text);
        std::optional<std::string> failure = round_trip_failure(first.tokens);
        ASSERT_FALSE(failure) << "text: " << text << "\n" << failure.value_or("");
    }
}

TEST(CssWriter, KeepsApartWhatWouldRunTogetherWhenTheTextGrows) {
    // A separator goes in front of a piece already written; when the text's buffer is full at
    // that moment, the insertion moves the text to a new buffer. Each row is written after
    // prefixes of every length that makes one of its separators meet a full buffer.
    struct Case {
        const char* name;
        std::vector<const char*> texts;  // each read as tokens, then written one after another
    };
    const Case cases[] = {
        {"name, name", {"a", "b"}},
        {"name, dashes", {"a", "--"}},
        {"name, dashes, greater-than", {"a", "--", ">"}},
        {"dashes, greater-than", {"--", ">"}},
        {"CDO, greater-than", {"<!--", ">"}},
        {"name, CDO, greater-than", {"a", "<!--", ">"}},
        {"unit e, plus number", {"1\\65", "+0"}},
        {"unit E, plus number", {"1\\45", "+2em"}},
        {"number, number", {"1", "2"}},
        {"number, unit", {"1", "px"}},
        {"number, fraction", {"1", ".5"}},
        {"minus, name", {"-", "a"}},
        {"minus, fraction", {"-", ".5"}},
        {"plus, number", {"+", "1"}},
        {"dot, digit", {".", "5"}},
        {"slash, star", {"/", "*"}},
        {"less-than, bang", {"<", "!"}},
        {"less-than, name", {"<", "a"}},
        {"hash, name", {"#", "a"}},
        {"at, name", {"@", "a"}},
        {"name, parenthesis", {"a", "("}},
        {"at-keyword, name", {"@a", "b"}},
        {"hash, digit", {"#a", "1"}},
        {"dimension, name", {"1px", "a"}},
        {"url, name", {"url(x)", "a"}},
    };
    for (const Case& c : cases) {
        std::vector<Token> given;
        std::vector<testing::ReadTokens> reads;
        for (const char* text : c.texts) {
            reads.push_back(testing::read_tokens(text));
            for (const Token& t : reads.back().tokens)
                given.push_back(t);
        }
        // The expected text, written without a prefix, against which each prefixed run is
        // compared.
        const std::string alone = testing::write_tokens(given);
        // A row that needs no separator would not exercise the insertion at all.
        EXPECT_NE(alone.find("/**/"), std::string::npos) << c.name << ": " << alone;
        EXPECT_FALSE(round_trip_failure(given, alone)) << c.name << ": " << alone;
        for (std::size_t shift = 0; shift <= alone.size(); ++shift) {
            std::string out;
            out.reserve(64);
            const std::size_t prefix = out.capacity() - alone.size() + shift;
            out.assign(prefix, ' ');
            Writer writer(out);
            for (const Token& t : given)
                writer.token(t);
            // Guards the substr below, which throws if prefix lies past the end.
            ASSERT_GE(out.size(), prefix);
            EXPECT_EQ(out.substr(prefix), alone) << c.name << ", prefix " << prefix;
        }
    }
}

TEST(CssParser, BlocksAreReadOrSkippedWhole) {
    Parser parser("a(b [c) d] e) f {g} h");
    std::vector<std::string> top;
    while (const Token* t = parser.next()) {
        if (t->type == TokenType::whitespace) continue;
        // Tokens without a value get a placeholder character made from their type. It depends on
        // the enum's numbering, so top[2], the curly bracket, is not compared below.
        top.push_back(t->value.empty() ? std::string(1, static_cast<char>(t->type) + '0')
                                       : t->value);
        if (t->type == TokenType::open_curly) {
            std::vector<std::string> inside;
            // Has to run before the next call of parser.next(), which would skip the unread block
            // whole, as happens with "a(". The nested parser reports its end at the matching
            // bracket, and the outer loop then goes on with h.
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

// None of the 200000 brackets is closed. The first next returns the outermost one, and the second
// has to pass everything inside it, x included, and reach the end of the text. Skipping with one
// call per level would need as many stack frames as there are brackets.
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
