#pragma once

// The in-memory JSON value and the kinds a reader reports, shared by every reader and writer of
// the system.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wordmere::json {

// The in-memory JSON value: objects keep unique names in ascending byte order (std::map), and
// numbers keep one of three kinds (unsigned, signed, float). A name inserted twice replaces the
// earlier value.
using Value = nlohmann::json;

// What a reader sees at its position. `negative_integer` is a signed integer below zero: a
// non-negative integer is always `unsigned_integer`, whichever way the value was built.
// `failed` means the reader has already failed (malformed text, say); its message stands.
enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    negative_integer,
    floating,
    string,
    array,
    object,
    failed,
};

// Which kind of input a reader walks; the few rules that differ by input key off it.
enum class Source : std::uint8_t { value, content, text };

// Lines count from 1; the column is the number of bytes read on that line when the failure was
// noticed.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// A read failure: one message, and where the text reader noticed it.
struct ReadError {
    std::string message;
    std::optional<Position> position;

    // The message, followed by " at line L column C" for failures found in JSON text.
    std::string text() const;
    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using Read = std::expected<T, ReadError>;

// Nesting of arrays and objects that readers accept; the top-level value is level 1 and an array
// or object opened at level 128 fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

}  // namespace wordmere::json
