// Text held in memory takes a quicker scanner than streamed text; whatever the input, both must
// give the same value, or the same failure at the same position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wordmere/json/codec.hpp"
#include "wordmere/json/reader.hpp"

namespace wordmere::json {
namespace {

// Streamed one byte at a time: the lexer alone reads it.
TextReader streamed(const std::string& text, std::size_t& at) {
    // The lambda keeps references to text and at, so both must outlive the reader. The count at
    // marks how many bytes have been handed out, must start at zero, and lets 0 signal the end of
    // input. One byte is given however large the buffer is.
    return TextReader([&text, &at](char* buf, std::size_t) -> std::ptrdiff_t {
        if (at == text.size()) return 0;
        buf[0] = text[at++];
        return 1;
    });
}

// Folds a value or a failure into one string, so a single comparison covers both. finish() runs
// only after a successful build and refuses what follows the value: "[1] x" builds the array first
// and fails there.
std::string outcome(TextReader& r, bool strict) {
    Value v;
    if (!r.build_value(v, strict) || !r.finish()) return "failed: " + r.error().text();
    return v.dump();
}

// The result is read through the pointer that buffer() returns, null on failure, and not through
// c; c still has to live until the text is made. to_value() merges repeated names, so the
// comparison sees the merged value rather than the order and repeats in the content.
std::string content_outcome(TextReader& r) {
    Content c;
    const Content* read = r.buffer(c);
    if (read == nullptr || !r.finish()) return "failed: " + r.error().text();
    return read->to_value().dump();
}

// The three members give the texts different ways to fail as a record: a number inside names, -1
// for the unsigned count, and 0.5 or 9223372036854775808 for delta, the latter one above the
// largest signed 64-bit integer.
struct Pair {
    std::vector<std::string> names;
    std::uint64_t count = 0;
    std::int64_t delta = 0;
    friend auto describe(of<Pair>) {
        return record("Pair", required("names", &Pair::names), required("count", &Pair::count),
                      required("delta", &Pair::delta));
    }
};

// The list is built once and returned by reference, so the readers can refer to its strings safely
// for the whole test. The tests compare two readers and do not check which group a text stands in;
// the last few are well-formed JSON that fails only as a Pair. Texts holding a NUL are given an
// explicit length, since a plain literal would end at it.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = {
        // Accepted by both.
        R"({"a":[1,-2,true,false,null,"x"],"b":{}})",
        " \t\r\n[ 1 , 2 ]\n ",
        R"(["a\"b\\c\/d\b\f\n\r\t", "\u0041\u00e9\u4e2d\u0000", "\ud83d\ude00"])",
        "[\"словарь\",\"中文\",\"\xF0\x9F\x98\x80\",\"\x7F\"]",
        "[18446744073709551615,18446744073709551616,-9223372036854775808,"
        "-9223372036854775809,9999999999999999999,123456789012345678901]",
        "[0,-0,0.5,-0.0,1e5,1E+2,2e-3,-1.5e10,1.7976931348623157e309]",
        R"({"names":["x","y"],"count":3,"delta":-4})",
        R"({"names":["x"],"count":3,"delta":-4,"names":[]})",
        R"({"\u006eames":[],"count":1,"delta":1})",
        // Refused by both, each at its place.
        "",
        "   ",
        "[",
        "[1,",
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "{\"a\" 1}",
        "{1:1}",
        "\"abc",
        "\"a\\",
        "\"a\\u12",
        "\"a\\u12G4\"",
        "\"a\\x\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"a\nb\"",
        "\"a\tb\"",
        "\"\xC0\xAF\"",
        "\"\xE0\x80\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xC3\"",
        "\"\xE4\xB8\"",
        "\"\xFF\"",
        "[01]",
        "[-01]",
        "[00]",
        "-",
        "[-]",
        "[1.]",
        "[1e]",
        "[.5]",
        "[+1]",
        "1.5\n",
        "[tru]",
        "[truex]",
        "[nul]",
        "[fals]",
        "[True]",
        "nulll",
        std::string("[1]\0", 4),
        std::string("[\0]", 3),
        "\xEF\xBB\xBF[]",
        "\xEF[]",
        "[1] x",
        "{}{}",
        "{}\f",
        "// c\n{}",
        "[NaN]",
        "{\n  \"a\": [1,\n   ]\n}",
        "[\n1\n,\n2\n",
        "{\"a\":1\n",
        "[1.5e99999]",
        std::string(200, '[') + std::string(200, ']'),
        R"({"names":["x"],"count":-1,"delta":0})",
        R"({"names":["x"],"count":1,"delta":0.5})",
        R"({"names":[1],"count":1,"delta":0})",
        R"({"names":[],"count":1})",
        R"({"names":[],"count":1,"delta":1,"count":2})",
        "{\"names\":[],\n\"count\":1,\"delta\":9223372036854775808}",
    };
    return all;
}

TEST(InMemoryText, SameValueOrFailureAsStreamed) {
    // Both settings are run because a text that repeats a name may be a value under one and a
    // failure under the other.
    for (const bool strict : {false, true}) {
        for (const auto& text : texts()) {
            TextReader whole(text);
            // The position starts again for each text and is declared before the reader that
            // refers to it. A position left over from the previous text would make the source end
            // too early or start midway.
            std::size_t at = 0;
            auto chunked = streamed(text, at);
            EXPECT_EQ(outcome(whole, strict), outcome(chunked, strict)) << text;
        }
    }
}

TEST(InMemoryText, SameContentAsStreamed) {
    for (const auto& text : texts()) {
        TextReader whole(text);
        std::size_t at = 0;
        // Building a Content is a separate path from building a Value, so agreement in the test
        // above does not prove agreement here.
        auto chunked = streamed(text, at);
        EXPECT_EQ(content_outcome(whole), content_outcome(chunked)) << text;
    }
}

TEST(InMemoryText, SameRecordOrFailureAsStreamed) {
    for (const auto& text : texts()) {
        const auto whole = from_text<Pair>(text);
        std::size_t at = 0;
        const auto chunked = from_chunks<Pair>([&](char* buf, std::size_t) -> std::ptrdiff_t {
            if (at == text.size()) return 0;
            buf[0] = text[at++];
            return 1;
        });
        // This must stop the test on a mismatch, because the branches below read the value or the
        // error of both results after testing only whole.
        ASSERT_EQ(whole.has_value(), chunked.has_value()) << text;
        if (whole) {
            EXPECT_EQ(whole->names, chunked->names) << text;
            EXPECT_EQ(whole->count, chunked->count) << text;
            EXPECT_EQ(whole->delta, chunked->delta) << text;
        } else {
            // The error objects are compared here, not just their text.
            EXPECT_EQ(whole.error(), chunked.error()) << text;
        }
    }
    // The decoded strings themselves, not only their agreement.
    const auto pair =
        from_text<Pair>(R"({"names":["a\"b","\u00e9x","plain"],"count":7,"delta":-7})");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->names, (std::vector<std::string>{"a\"b", "\xC3\xA9x", "plain"}));
    EXPECT_EQ(pair->count, 7u);
    EXPECT_EQ(pair->delta, -7);
}

// Strings are scanned a word at a time, two-byte sequences included: every piece below, valid
// or not, at every offset from a word's start and with every kind of byte after it.
TEST(InMemoryText, StringPiecesAtEveryOffsetAsStreamed) {
    // Some literals are split because a hex escape takes as many hex digits as follow: "\xA9b"
    // would be read as one oversized escape instead of the byte A9 and the letter b.
    const std::vector<std::string> pieces = {
        "словарь статья",
        "a\xC3\xA9"
        "b",
        "\xC2\x80\xDF\xBF",  // the smallest and largest two-byte sequences
        "\xD0",              // a lead byte without its continuation
        "\xD0"
        "a",
        "\x80",  // a continuation byte alone
        "\xD0\xB0\x80",
        "\xC0\xAF",  // overlong
        "\xC1\xBF",
        "\xE4\xB8\xAD\xD0\xB0",  // three-byte, then two-byte
        "\xF0\x9F\x98\x80",
        "\xE0\x80\x80",
        "\xED\xA0\x80",
        "\xFF\xD0\xB0",
        "\xD0\xB0\\n\xD0\xB1",  // an escape between two letters
        "\xD0\xB0\x01",
    };
    // In order: the string closes at once, a two-byte letter comes first, an escaped quote comes
    // first, and a raw tab makes the string invalid. The last two leave the string open, so the
    // final bracket becomes part of it and the input ends inside.
    const std::vector<std::string> after = {"\"", "\xD0\xB1\"", "\\\"\"", "\t\"", "", "x"};
    for (const auto& piece : pieces) {
        // Ten offsets pass through all eight positions of an eight-byte word and begin the next
        // round.
        for (std::size_t offset = 0; offset < 10; ++offset) {
            for (const auto& tail : after) {
                const std::string text = "[\"" + std::string(offset, 'k') + piece + tail + "]";
                TextReader whole(text);
                std::size_t at = 0;
                auto chunked = streamed(text, at);
                // One setting is enough here: the texts are arrays of strings and have no member
                // names to repeat.
                EXPECT_EQ(outcome(whole, false), outcome(chunked, false)) << text;
            }
        }
    }
    // The decoded value itself, across several words.
    const std::string word = "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE";  // "слово"
    // The word is five two-byte letters, ten bytes, so the whole string takes 32 bytes with its
    // two spaces. The first space shifts the second word to an odd offset, 11, which makes one of
    // its letters straddle an eight-byte boundary.
    auto read = from_text<std::string>("\"" + word + " " + word + " " + word + "\"");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, word + " " + word + " " + word);
}

}  // namespace
}  // namespace wordmere::json
