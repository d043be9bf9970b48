#pragma once

// Buffered content: JSON read into a tree that keeps member order, repeats and number kinds, for
// the records whose shape is known only after reading them.

#include <cstdint>
#include <string>
#include <vector>

#include "wordmere/json/value.hpp"

namespace wordmere::json {

// Buffered content: a JSON-shaped tree that keeps what a JSON value would lose — the input order
// of object members, repeated member names, and each number's kind as it was read. Records whose
// shape is known only later (flattened members, internally tagged and untagged enums) are read
// from it.
struct Content {
    Kind kind = Kind::null;
    union {
        bool boolean;
        std::uint64_t unsigned_integer;
        std::int64_t negative_integer;
        double floating;
    };
    std::string text;                // a string's text
    std::vector<Content> items;      // array elements, or object member values
    std::vector<std::string> names;  // object member names, one per item

    Content() : unsigned_integer(0) {}

    static Content make_object() {
        Content c;
        c.kind = Kind::object;
        return c;
    }
    static Content make_array() {
        Content c;
        c.kind = Kind::array;
        return c;
    }

    // The same content as a JSON value: a repeated name keeps its last value.
    Value to_value() const;
    static Content from_value(const Value& value);
};

}  // namespace wordmere::json
