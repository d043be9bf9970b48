/*
 * Compares the whole output, quotes included, for each row of a table of inputs, starting from an
 * empty buffer.
 */
#include "wordmere/json/writer.hpp"

#include <gtest/gtest.h>

namespace wordmere::json {
namespace {

TEST(WriteString, EscapesExactlyTheListedCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The explicit length 3 keeps the NUL inside "a\0b"; a std::string made from the bare literal
    // would end before it.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"/\x7f", "\"/\x7f\""},
        {"Операция", "\"Операция\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
}  // namespace wordmere::json
