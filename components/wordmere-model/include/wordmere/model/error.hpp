#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "wordmere/json/value.hpp"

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

    friend bool operator==(const AppError&, const AppError&) = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for returning a failure: `return fail("code", "message");`
inline std::unexpected<AppError> fail(std::string code, std::string message) {
    return std::unexpected(AppError::make(std::move(code), std::move(message)));
}
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

// Refuses every request interface version but 1.
Result<void> check_api_version(std::uint32_t api_version);

}  // namespace wordmere::model
