/*
 * Helpers that take a record from JSON text to a typed value, or to its failure message, and back
 * to text. Writing goes either straight from the record or through a JSON value, so a test can
 * hold the two results against each other.
 */
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "wordmere/records/call_data.hpp"
#include "wordmere/records/codec.hpp"

namespace wordmere::records::testing {

inline Json parse(std::string_view text) {
    return Json::parse(text);
}

// The failure message of a read, or "<ok>".
template <typename R>
std::string failure_of(const R& read) {
    return read.has_value() ? std::string("<ok>") : read.error().message;
}

template <typename T>
std::string read_failure(std::string_view text) {
    return failure_of(json::from_value<T>(parse(text)));
}

template <typename T>
T read_ok(std::string_view text) {
    auto read = json::from_value<T>(parse(text));
    EXPECT_TRUE(read.has_value()) << text << ": " << failure_of(read);
    // EXPECT_TRUE does not end the test, so a failed read must still return something: a
    // default-made T, which is why T needs a default constructor.
    return read.has_value() ? std::move(*read) : T{};
}

template <typename T>
std::string text_of(const T& record) {
    return json::to_text(record);
}

template <typename T>
std::string value_text_of(const T& record) {
    return json::to_value(record).dump();
}

}  // namespace wordmere::records::testing
