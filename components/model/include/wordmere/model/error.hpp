#pragma once

// The one failure record that crosses every component boundary, and `Result`. Light on purpose:
// its codes are in error_codes.hpp and its JSON form in error_json.hpp, so code that only builds,
// passes or compares failures does not compile the JSON engine.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "wordmere/model/error_codes.hpp"

namespace wordmere::json {
struct ReadError;
}

namespace wordmere::model {

// The JSON value an error may carry beside its message; empty is JSON null. The value lives on
// the heap so that this header needs only the JSON value's declaration.
class ErrorDetails {
  public:
    ErrorDetails() noexcept;
    ErrorDetails(nlohmann::json value);  // JSON null gives the empty one
    ErrorDetails(const ErrorDetails& other);
    ErrorDetails(ErrorDetails&& other) noexcept;
    ErrorDetails& operator=(const ErrorDetails& other);
    ErrorDetails& operator=(ErrorDetails&& other) noexcept;
    ~ErrorDetails();

    bool is_null() const noexcept { return value_ == nullptr; }
    // The value; JSON null when empty.
    const nlohmann::json& value() const noexcept;

    friend bool operator==(const ErrorDetails& a, const ErrorDetails& b);

  private:
    std::unique_ptr<nlohmann::json> value_;
};

struct AppError {
    std::string code;
    std::string message;
    bool retryable = false;
    std::optional<std::string> job_id;
    ErrorDetails details;

    static AppError make(std::string_view code, std::string_view message);
    // Maps a failed local file operation by its kind; the cause itself is dropped.
    static AppError from_io_error(std::error_code error);
    static AppError from_errno(int error_number);
    // A stored or received JSON text could not be read; the cause is dropped.
    static AppError invalid_data();
    static AppError invalid_data(const json::ReadError& cause);
    // A background task failed or was lost.
    static AppError internal_error();

    // "code: message", for a person.
    std::string to_text() const;

    friend bool operator==(const AppError&, const AppError&) = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for returning a failure: `return fail(code::disk_full, "message");`
inline std::unexpected<AppError> fail(std::string_view code, std::string_view message) {
    return std::unexpected(AppError::make(code, message));
}
inline std::unexpected<AppError> fail(AppError error) {
    return std::unexpected(std::move(error));
}

// Refuses every request interface version but 1.
Result<void> check_api_version(std::uint32_t api_version);

}  // namespace wordmere::model
