#pragma once

// The request readers and answer writers that the rows of the command table and the method
// table point to: one template per way of reading or writing, instantiated per record.

#include <optional>
#include <string>
#include <variant>

#include "wordmere/json/writer.hpp"
#include "wordmere/records/call_data.hpp"
#include "wordmere/records/codec.hpp"

namespace wordmere::records::thunks {

template <typename T>
std::expected<RequestReading, std::string> read_envelope(const Json& request) {
    auto read = read_api_request<T>(request);
    if (!read) return std::unexpected(std::move(read.error().message));
    return RequestReading{read->api_version,
                          RequestData(std::in_place_type<T>, std::move(read->data))};
}

// `search_entries` and `start_import`: the argument is the record, with its own version.
template <typename T>
std::expected<RequestReading, std::string> read_bare(const Json& request) {
    auto read = json::from_value<T>(request);
    if (!read) return std::unexpected(std::move(read.error().message));
    const auto version = read->api_version;
    return RequestReading{version, RequestData(std::in_place_type<T>, std::move(*read))};
}

inline std::expected<RequestReading, std::string> read_nothing(const Json&) {
    return RequestReading{};
}

template <typename T>
std::expected<std::string, std::string> text_answer(const ApiResponse<AnswerData>& r) {
    const T* data = std::get_if<T>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return to_response_json(ApiResponse<T>{r.api_version, *data, r.t_service_ms});
}

// `module_call` answers with the method's answer value itself.
inline std::expected<std::string, std::string> call_answer_text(const ApiResponse<AnswerData>& r) {
    const Json* data = std::get_if<Json>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return json::to_text(*data);
}

template <typename T>
std::expected<Json, std::string> value_answer(const ApiResponse<AnswerData>& r) {
    const T* data = std::get_if<T>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return to_response_value(ApiResponse<T>{r.api_version, *data, r.t_service_ms});
}

using None = std::monostate;
using OptText = std::optional<std::string>;

}  // namespace wordmere::records::thunks
