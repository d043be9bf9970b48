#pragma once

// The JSON form of AppError, for the places that write or read one (and the records that hold
// one). Written: all five members in declaration order, none left out (job_id and details as
// null). Read: code, message and retryable required; job_id null or absent is none; details
// absent is null; other members ignored; also the array form of 4 or 5 elements.

#include <string>
#include <string_view>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::json {

// Any JSON value, as json::Value reads and writes it; null is the empty details.
template <>
struct Codec<model::ErrorDetails> {
    template <typename R>
    static bool read(R& r, model::ErrorDetails& out) {
        Value value;
        if (!Codec<Value>::read(r, value)) return false;
        out = model::ErrorDetails(std::move(value));
        return true;
    }
    static void write(Writer& w, const model::ErrorDetails& v) {
        Codec<Value>::write(w, v.value());
    }
    static Value to_value(const model::ErrorDetails& v) { return v.value(); }
};

}  // namespace wordmere::json

namespace wordmere::model {

inline auto describe(json::of<AppError>) {
    return json::record("AppError", json::required("code", &AppError::code),
                        json::required("message", &AppError::message),
                        json::required("retryable", &AppError::retryable),
                        json::optional("job_id", &AppError::job_id),
                        json::defaulted("details", &AppError::details));
}

inline std::string app_error_to_json(const AppError& error) {
    return json::to_text(error);
}
inline json::Value app_error_to_json_value(const AppError& error) {
    return json::to_value(error);
}
inline json::Read<AppError> app_error_from_json(std::string_view text) {
    return json::from_text<AppError>(text);
}
inline json::Read<AppError> app_error_from_json_value(const json::Value& value) {
    return json::from_value<AppError>(value);
}
inline json::Read<AppError> app_error_from_json_buffered(const json::Content& content) {
    return json::from_content<AppError>(content);
}

}  // namespace wordmere::model
