/*
 * Checks the text that the JSON writing functions put into a std::string, from single strings and
 * floats to whole values and an indented layout. write_string() is tested first against a short
 * table and then against a simple byte-by-byte model written in the test. The last test drives a
 * Writer by hand, where a key has to be followed by its value and a begin call needs its matching
 * end.
 */
#include "wordmere/json/writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace wordmere::json {
namespace {

TEST(WriteString, EscapesExactlyTheListedCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // DEL, the slash and Cyrillic letters pass through unchanged. The text with a NUL in the
    // middle needs its explicit length of 3 to keep the b.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"/\x7f", "\"/\x7f\""},
        {"Операция", "\"Операция\""},
        {"\"\n\x01Ж", "\"\\\"\\n\\u0001Ж\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

// Text is scanned several bytes at a time: every byte value, at every place of a text longer
// than two such steps, comes out as the byte-by-byte rule says.
TEST(WriteString, EveryByteAtEveryPosition) {
    // The parameter is unsigned so that bytes from 0x80 up stay above 0x20; as negative chars they
    // would be taken for control characters. The switch comes first because five of its cases are
    // below 0x20 too and have short forms.
    auto escaped = [](unsigned char c) -> std::string {
        switch (c) {
            case '"':
                return "\\\"";
            case '\\':
                return "\\\\";
            case '\b':
                return "\\b";
            case '\t':
                return "\\t";
            case '\n':
                return "\\n";
            case '\f':
                return "\\f";
            case '\r':
                return "\\r";
            default:
                break;
        }
        if (c < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
        }
        return std::string(1, static_cast<char>(c));
    };
    // An int counter can reach 256 and end the loop; an unsigned char would wrap to 0.
    for (int b = 0; b < 256; ++b) {
        // Nineteen bytes make two steps of eight and a remainder of three, so the special byte
        // falls in both steps and in the tail.
        for (std::size_t at = 0; at < 19; ++at) {
            std::string in(19, 'a');
            in[at] = static_cast<char>(b);
            std::string out;
            write_string(out, in);
            // The filler before and after adds up to 18, which leaves one place for the tested
            // byte. Bytes from 0x80 up are expected unchanged even though they are not valid UTF-8
            // on their own.
            const std::string want = "\"" + std::string(at, 'a') +
                                     escaped(static_cast<unsigned char>(b)) +
                                     std::string(18 - at, 'a') + "\"";
            ASSERT_EQ(out, want) << "byte " << b << " at " << at;
        }
    }
}

TEST(WriteFloat, ShortestDigitsLaidOutByExponent) {
    struct Case {
        double in;
        const char* out;
    };
    // 1.2e-5 is written out in full while 1.2e-6 takes an exponent; at the large end 1e15 is
    // written out and 2e16 is not. Whole numbers keep ".0" so that they read back as floating.
    // JSON has no infinity or NaN, so both become null.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {12.5, "12.5"},
        {3.0, "3.0"},
        {1.2e-5, "0.000012"},
        {1e-5, "0.00001"},
        {1.2e-6, "1.2e-6"},
        {1e-7, "1e-7"},
        {2.5e-6, "2.5e-6"},
        {2e16, "2e+16"},
        {1e15, "1000000000000000.0"},
        {0.25, "0.25"},
        {-1.5, "-1.5"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_float(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(WriteValue, CompactInNameOrder) {
    Value v = Value::object();
    v["retryable"] = false;
    v["code"] = "x";
    v["n"] = Value::array({1, -2, 2.0, nullptr, "a/b"});
    v["empty"] = Value::object();
    // Members come out sorted, not in the order they were assigned. 2.0 keeps its fraction beside
    // the integers, and the slash is not escaped.
    EXPECT_EQ(to_text(v), R"({"code":"x","empty":{},"n":[1,-2,2.0,null,"a/b"],"retryable":false})");
}

TEST(Writer, PrettyLayout) {
    std::string out;
    // The second argument is the indent per level: "a" gets two spaces, and "c", one object
    // deeper, gets four.
    Writer w(out, 2);
    w.begin_object();
    w.key("a");
    w.unsigned_integer(1);
    w.key("b");
    w.begin_object();
    w.key("c");
    w.string("x\ny");
    w.end_object();
    w.key("d");
    // An empty array is closed on the same line, while the array under "e" puts its items on lines
    // of their own.
    w.begin_array();
    w.end_array();
    w.key("e");
    w.begin_array();
    w.boolean(true);
    w.null();
    w.end_array();
    w.end_object();
    // The text ends at the last brace, with no line feed after it.
    EXPECT_EQ(out,
              "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": \"x\\ny\"\n  },\n  \"d\": [],\n"
              "  \"e\": [\n    true,\n    null\n  ]\n}");
}

}  // namespace
}  // namespace wordmere::json
