#pragma once

// The command interface's request and answer envelopes and their JSON forms, one shape for
// every command.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wordmere/records/common.hpp"

namespace wordmere::records {

// The one interface version of the command interface.
inline constexpr std::uint32_t kApiVersion = 1;

// A command's request: read only, never written. `api_version` is read as sent; the command
// checks it with `model::check_api_version` before it uses `data`.
template <typename T>
struct ApiRequest {
    std::uint32_t api_version = 0;
    T data{};
};

// A command's successful answer. `t_service_ms` is 0 except where a body measures it.
template <typename T>
struct ApiResponse {
    std::uint32_t api_version = kApiVersion;
    T data{};
    double t_service_ms = 0.0;
};

template <typename T>
ApiResponse<T> respond(T data, double t_service_ms = 0.0) {
    return ApiResponse<T>{kApiVersion, std::move(data), t_service_ms};
}

// The request data kind "module identifier": a text that passed `validate_module_id`.
struct ModuleId {
    std::string value;
    friend bool operator==(const ModuleId&, const ModuleId&) = default;
};

// An answer record that another subsystem owns (the module list page, plans, operation status,
// the core build information and the like): it writes itself.
class AnswerRecord {
  public:
    virtual ~AnswerRecord() = default;
    // Compact JSON text in the record's declaration order.
    virtual void write_json(std::string& out) const = 0;
    // The same members as a JSON value (name order once written).
    virtual Json to_json_value() const = 0;
};
// Null where the answer is an optional record that is absent.
using ForeignAnswer = std::shared_ptr<const AnswerRecord>;

// Milliseconds since `start` on the monotonic clock: whole seconds plus nanoseconds / 10^9, times
// 1000, fraction kept.
double elapsed_ms(std::chrono::steady_clock::time_point start);

// The texts with which the shell refuses a page's call whose argument cannot be read.
std::string invalid_args_text(std::string_view command, std::string_view argument,
                              std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view argument);
std::string bytes_payload_text(std::string_view command, std::string_view argument);

}  // namespace wordmere::records
