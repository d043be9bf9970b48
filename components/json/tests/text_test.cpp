/*
 * Checks which JSON texts the readers accept, what they build from them, and the message, line and
 * column given for the rest. Tables pair a text with its expected failure and a loop runs them
 * through a parser. The tables of positions go through read_one(), which reads a text whole and
 * byte by byte and expects the same result, so one expected string covers both ways. Streamed
 * sources are lambdas that write into the reader's buffer and return the number of bytes, 0 at the
 * end or a negative number on failure. They count their progress in a captured variable, which
 * must start at zero for each reader.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "wordmere/json/codec.hpp"
#include "wordmere/json/reader.hpp"

namespace wordmere::json {
namespace {

// nested(2) gives "[[]]": the brackets are balanced, so depth alone can make such a text fail.
std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(StrictText, RefusesWhatStep1Refuses) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"a":1,"a":1})", "Повторяющийся JSON-ключ"},
        {R"({"a":1,"\u0061":2})", "Повторяющийся JSON-ключ"},
        {R"({"k":{"public_key":"x","public_key":"y"}})", "Повторяющийся JSON-ключ"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {"", "EOF while parsing a value"},
        {" \t\r\n", "EOF while parsing a value"},
        {"{}\f", "trailing characters"},
        {"{} x", "trailing characters"},
        {"{}{}", "trailing characters"},
        {std::string("{}\0", 3), "trailing characters"},
        {"[1,]", "trailing comma"},
        {R"({"a":1,})", "trailing comma"},
        {"[1 2]", "expected `,` or `]`"},
        {R"({"a" 1})", "expected `:`"},
        {R"({1:1})", "key must be a string"},
        {"// c\n{}", "expected value"},
        {"[NaN]", "expected value"},
        {"[Infinity]", "expected value"},
        {"[-Infinity]", "invalid number"},
        {"[01]", "invalid number"},
        {"[+1]", "expected value"},
        {"[1.]", "invalid number"},
        {"[1e400]", "number out of range"},
        {"[-1e400]", "number out of range"},
        {"[tru]", "expected ident"},
        {"[\"a", "EOF while parsing a string"},
        {"[\"\\x\"]", "invalid escape"},
        {"[\"\\ud800\"]", "lone leading surrogate in hex escape"},
        {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"[\"\xff\"]", "invalid unicode code point"},
        {"[1", "EOF while parsing a list"},
        {R"({"a":1)", "EOF while parsing an object"},
        {nested(128), "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        const auto v = parse_strict(c.text);
        // Stops at the first text that is accepted, because the next lines read the error, which
        // exists only on failure.
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().message, c.message) << c.text;
        // Only the presence of a position is checked here; the exact lines and columns are covered
        // by the TextPositions tests.
        EXPECT_TRUE(v.error().position.has_value());
    }
}

TEST(StrictText, AcceptsWhatStep1Accepts) {
    // This is the deepest nesting accepted; 128 levels are refused in the test above.
    EXPECT_TRUE(parse_strict(nested(127)).has_value());
    // The name k appears twice but in two different objects, so it is not a repeat.
    EXPECT_TRUE(parse_strict(R"({"a":{"k":1},"b":{"k":1}})").has_value());
    EXPECT_TRUE(parse_strict(" {} \t\r\n").has_value());
    // A number too small for a double becomes zero, while one too large, such as 1e400, is
    // refused.
    EXPECT_EQ(*parse_strict("[1e-400]"), Value::parse("[0.0]"));
    // The first number is the largest unsigned 64-bit integer and keeps its kind; the second is
    // one more and becomes floating. -0 becomes floating as well, because an integer zero could
    // not carry the sign that signbit() looks for.
    const auto v = parse_strict(R"([18446744073709551615,18446744073709551616,-1,-0,1.0])");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_EQ((*v)[0].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE((*v)[1].is_number_float());
    EXPECT_TRUE((*v)[2].is_number_integer());
    EXPECT_TRUE((*v)[3].is_number_float());
    EXPECT_TRUE(std::signbit((*v)[3].get<double>()));
    EXPECT_TRUE((*v)[4].is_number_float());
    // Escapes are decoded, surrogate pairs combined.
    EXPECT_EQ(*parse_strict(R"(["\u00e9\ud83d\ude00\/"])"), Value::array({"é😀/"}));
}

TEST(ValueText, LastRepeatedNameWins) {
    const auto v = parse_value(R"({"b":1,"a":{"x":1},"a":{"y":2}})");
    ASSERT_TRUE(v.has_value());
    // The later object replaces the earlier one whole: x does not survive beside y. Names are
    // written in sorted order, so a comes before b although it was read second.
    EXPECT_EQ(to_text(*v), R"({"a":{"y":2},"b":1})");
}

TEST(ContentText, KeepsOrderRepeatsAndKinds) {
    const auto c = parse_content(R"({"b":1,"a":-2,"b":1.5})");
    ASSERT_TRUE(c.has_value());
    // names and items run in parallel, so the count is settled here before items are read by
    // index.
    ASSERT_EQ(c->names, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(c->items[0].kind, Kind::unsigned_integer);
    EXPECT_EQ(c->items[1].kind, Kind::negative_integer);
    EXPECT_EQ(c->items[2].kind, Kind::floating);
    // Only the conversion to a Value merges repeats: the 1.5 at index 2 replaces the 1 at index 0.
    // The content itself still holds both.
    EXPECT_EQ(to_text(c->to_value()), R"({"a":-2,"b":1.5})");
}

// A record with one unsigned 32-bit member, for failures at a value inside an object.
struct One {
    std::uint32_t a = 0;
    // The record name given here shows up in failures as "expected struct One", and the member
    // type as "expected u32". Members not described, such as x in the tables below, are skipped
    // but must still be well-formed.
    friend auto describe(of<One>) { return record("One", required("a", &One::a)); }
};

// The same text read whole and one byte at a time, so that every byte starts a chunk.
std::string read_one(const std::string& text) {
    const auto whole = from_text<One>(text);
    std::size_t at = 0;
    const auto chunked = from_chunks<One>([&](char* buf, std::size_t) -> std::ptrdiff_t {
        if (at == text.size()) return 0;
        buf[0] = text[at++];
        return 1;
    });
    // A mismatch is recorded without stopping. The next line then returns early if either result
    // holds a value, so error() is only read when both have failed.
    EXPECT_EQ(whole.has_value(), chunked.has_value()) << text;
    // The empty string stands for success and equals none of the expected failures, so a text
    // accepted by mistake also fails its table row.
    if (whole || chunked) return "";
    EXPECT_EQ(whole.error(), chunked.error()) << text;
    return whole.error().text();
}

TEST(TextPositions, TheColumnIsWhereTheFailureWasNoticedWhateverFollows) {
    struct Case {
        std::string name;
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {"float before LF", "{\"a\":1.5\n}",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
        {"negative before LF", "{\"a\":-1\n}",
         "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {"too large before LF", "{\"a\":4294967296\n}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {"top-level number before LF", "5\n",
         "invalid type: integer `5`, expected struct One at line 1 column 1"},
        {"float before CR LF", "{\"a\":1.5\r\n}",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
        {"float before CR", "{\"a\":1.5\r}",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
        {"float on a later line", "{\n  \"a\": -2.5e1\n}",
         "invalid type: floating point `-25.0`, expected u32 at line 2 column 13"},
        {"float after a blank line", "\n\n1.5\n",
         "invalid type: floating point `1.5`, expected struct One at line 3 column 3"},
        {"float at the end", "{\"a\":1.5",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
        {"literal before LF", "{\"a\":true\n}",
         "invalid type: boolean `true`, expected u32 at line 1 column 9"},
        {"null before LF", "{\"a\":null\n}", "invalid type: null, expected u32 at line 1 column 9"},
        {"string before LF", "{\"a\":\"x\"\n}",
         "invalid type: string \"x\", expected u32 at line 1 column 8"},
        {"array before LF", "{\"a\":[\n]}",
         "invalid type: sequence, expected u32 at line 1 column 6"},
        {"object before LF", "{\"a\":{\n}}", "invalid type: map, expected u32 at line 1 column 6"},
        {"skipped number before LF", "{\"x\":1\n,}", "trailing comma at line 2 column 2"},
        {"repeated member after LF", "{\"a\":1,\n\"a\":2}",
         "duplicate field `a` at line 2 column 4"},
        // At the end of the input nothing more has been read.
        {"end after a number and LF", "{\"a\":1\n",
         "EOF while parsing an object at line 2 column 0"},
        {"end after a number", "[1", "EOF while parsing a list at line 1 column 2"},
        {"end of an empty text", "", "EOF while parsing a value at line 1 column 0"},
        // A byte-order mark is refused at its first byte, like any byte no value starts with.
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"byte-order mark alone", "\xEF\xBB\xBF", "expected value at line 1 column 1"},
        {"broken byte-order mark", "\xEF\xBB[]", "expected value at line 1 column 1"},
        {"first byte of a byte-order mark", "\xEF[]", "expected value at line 1 column 1"},
        {"byte-order mark after space", " \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
        {"byte-order mark inside an array", "[\xEF\xBB\xBF]", "expected value at line 1 column 2"},
        {"byte-order mark on a later line", "\n\xEF\xBB\xBF{}",
         "expected value at line 2 column 1"},
        {"end inside a string", "{\"a\":\"x", "EOF while parsing a string at line 1 column 7"},
        {"end after a member name", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"control character in a string", "{\"a\":\"x\ny\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    };
    for (const auto& c : cases) {
        // The case name labels a mismatch, as the texts themselves contain line breaks and invalid
        // bytes.
        EXPECT_EQ(read_one(c.text), c.failure) << c.name;
    }
}

TEST(TextNumbers, MalformedNumbersAreSyntaxFailuresAtTheirPosition) {
    struct Case {
        std::string name;
        std::string text;
        std::string failure;
    };
    // The column is that of the byte that breaks the number: in {"a":01} the zero is byte 6 and
    // the refused 1 is byte 7. When the input ends instead, as in "1.", it is the last byte read.
    // The cases with x show that a skipped value is checked just as strictly.
    const Case cases[] = {
        {"negative leading zero", "{\"a\":-01}", "invalid number at line 1 column 8"},
        {"leading zero", "{\"a\":01}", "invalid number at line 1 column 7"},
        {"two zeros", "00", "invalid number at line 1 column 2"},
        {"leading zero in an ignored member", "{\"x\":012,\"a\":1}",
         "invalid number at line 1 column 7"},
        {"leading zero in an array", "{\"x\":[1,-00],\"a\":1}",
         "invalid number at line 1 column 11"},
        {"lone minus", "{\"a\":-}", "invalid number at line 1 column 7"},
        {"lone minus at the end", "-", "invalid number at line 1 column 1"},
        {"minus before a dot", "{\"a\":-.5}", "invalid number at line 1 column 7"},
        {"dot without digits", "{\"a\":1.}", "invalid number at line 1 column 8"},
        {"dot before an exponent", "{\"a\":1.e5}", "invalid number at line 1 column 8"},
        {"dot at the end", "1.", "invalid number at line 1 column 2"},
        {"exponent without digits", "{\"a\":1e}", "invalid number at line 1 column 8"},
    };
    for (const auto& c : cases) {
        // For the record, a malformed number must be reported as a syntax failure, before any
        // complaint about its type: "00" gives "invalid number", not "expected struct One".
        EXPECT_EQ(read_one(c.text), c.failure) << c.name;
        // The same failure, whatever is built from the text.
        const auto v = parse_value(c.text);
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().text(), c.failure) << c.name;
        EXPECT_EQ(parse_content(c.text).error(), v.error()) << c.name;
    }
    // A zero alone, or with a fraction or an exponent, is a number.
    EXPECT_EQ(from_text<One>("{\"a\":0}")->a, 0u);
    // A zero is refused only when another digit follows it directly; a fraction, an exponent or
    // the end of the number may follow.
    EXPECT_TRUE(parse_strict("[0,-0,0.0,-0.5,0e1,0E-1,10]"));
}

TEST(TextPositions, LineAndColumnOfTheFailure) {
    const auto e = parse_value("{\n  \"a\": [1,\n   ]\n}").error();
    EXPECT_EQ(e.message, "trailing comma");
    EXPECT_EQ(e.position, (Position{3, 4}));
    EXPECT_EQ(e.text(), "trailing comma at line 3 column 4");
    // The column points at the x, byte 5; the space before it is allowed after a value.
    EXPECT_EQ(parse_value("[1] x").error().text(), "trailing characters at line 1 column 5");
}

TEST(ChunkedText, SameResultAsInMemory) {
    const std::string text =
        R"({"job_id":"абв","offset":18446744073709551615,"x":[1.5,{"y":null}]})";
    // One byte at a time exercises every refill point.
    std::size_t at = 0;
    // The Cyrillic letters take two bytes each, so single-byte chunks also split characters,
    // besides numbers, literals and names.
    auto one_byte = [&](char* buf, std::size_t) -> std::ptrdiff_t {
        if (at == text.size()) return 0;
        buf[0] = text[at++];
        return 1;
    };
    TextReader r(one_byte);
    Value v;
    ASSERT_TRUE(r.build_value(v, true));
    // build_value() stops after the value, so finish() is needed to confirm that nothing else
    // follows.
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(v, *parse_strict(text));

    std::size_t sent = 0;
    const std::string bom = "\xEF\xBB\xBF{}";
    TextReader with_bom([&](char* buf, std::size_t) -> std::ptrdiff_t {
        if (sent == bom.size()) return 0;
        buf[0] = bom[sent++];
        return 1;
    });
    // The byte-order mark arrives spread over three chunks and must still be refused, as it is in
    // whole text.
    EXPECT_FALSE(with_bom.build_value(v, true));

    int calls = 0;
    TextReader broken([&](char* buf, std::size_t) -> std::ptrdiff_t {
        // The first call delivers an unfinished array, so the reader has to ask again. memcpy
        // leaves out the literal's terminating NUL, which would otherwise count as input.
        if (calls++ == 0) {
            std::memcpy(buf, "[1,", 3);
            return 3;
        }
        // A negative count means that the source failed. Returning 0 here would mean the end of
        // the text, and the message checked below keeps the two apart.
        return -1;
    });
    EXPECT_FALSE(broken.build_value(v, false));
    EXPECT_EQ(broken.error().message, "input/output failure");
}

}  // namespace
}  // namespace wordmere::json
