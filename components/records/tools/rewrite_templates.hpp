/*
 * Reads a record and writes it back, stopping at the first failure with that step's own error
 * text. Success prints the record as read, so whatever the reader changed or filled in shows in
 * the output.
 */
#pragma once

// The definitions of the rewriters declared in rewrite.hpp, for the units that instantiate them.

#include "rewrite.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/json/reader.hpp"

namespace wordmere::zuno_records {

template <typename T>
Outcome rewrite_value(std::string_view input) {
    // For {"a":1,"a":2} only a = 2 is left after this step, so from_value cannot notice the
    // repeat.
    auto value = json::parse_value(input);
    if (!value) return failed(value.error().text());
    auto read = json::from_value<T>(*value);
    if (!read) return failed(read.error().message);
    return Outcome{true, json::to_text(*read)};
}

template <typename T>
Outcome rewrite_text(std::string_view input) {
    auto read = json::from_text<T>(input);
    if (!read) return failed(read.error().text());
    return Outcome{true, json::to_text(*read)};
}

template <typename T>
void write_data(std::string& out, const T& data) {
    // Must append: command_request has already put the start of the envelope into out.
    json::write_text(out, data);
}

}  // namespace wordmere::zuno_records
