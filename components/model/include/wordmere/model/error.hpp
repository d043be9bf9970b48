#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "wordmere/json/codec.hpp"

namespace wordmere::model {

// The one failure record that crosses every component boundary.
struct AppError {
    std::string code;
    std::string message;
    bool retryable = false;
    std::optional<std::string> job_id;
    nlohmann::json details;  // null when there are none

    static AppError make(std::string code, std::string message);
    // Maps a failed local file operation by its kind; the cause itself is dropped.
    static AppError from_io_error(std::error_code error);
    static AppError from_errno(int error_number);
    // A stored or received JSON text could not be read; the cause is dropped.
    static AppError invalid_data();
    static AppError invalid_data(const json::ReadError& cause);

    // "code: message", for a person.
    std::string to_text() const;

    // JSON: all five members in declaration order, none left out (job_id and details as null).
    // Read: code, message and retryable required; job_id null or absent is none; details absent
    // is null; other members ignored; also the array form of 4 or 5 elements.
    std::string to_json() const { return json::to_text(*this); }
    json::Value to_json_value() const { return json::to_value(*this); }
    static json::Read<AppError> from_json(std::string_view text) {
        return json::from_text<AppError>(text);
    }
    static json::Read<AppError> from_json_value(const json::Value& value) {
        return json::from_value<AppError>(value);
    }
    static json::Read<AppError> from_json_buffered(const json::Content& content) {
        return json::from_content<AppError>(content);
    }

    friend auto describe(json::of<AppError>) {
        return json::record("AppError", json::required("code", &AppError::code),
                            json::required("message", &AppError::message),
                            json::required("retryable", &AppError::retryable),
                            json::optional("job_id", &AppError::job_id),
                            json::defaulted("details", &AppError::details));
    }

    friend bool operator==(const AppError&, const AppError&) = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for returning a failure: `return fail("code", "message");`
inline std::unexpected<AppError> fail(std::string code, std::string message) {
    return std::unexpected(AppError::make(std::move(code), std::move(message)));
}
inline std::unexpected<AppError> fail(AppError error) {
    return std::unexpected(std::move(error));
}

// Refuses every request interface version but 1.
Result<void> check_api_version(std::uint32_t api_version);

}  // namespace wordmere::model
