#pragma once

// What every body of this layer shares: taking its request data out of the call's variant and
// answering a payload.

#include <utility>
#include <variant>

#include "wordmere/model/error.hpp"
#include "wordmere/records/dispatch.hpp"
#include "wordmere/shell/dispatcher.hpp"

namespace wordmere::commands::detail {

using Body = shell::Body;

// The command table fixes each command's data type, so a mismatch is a fault of this build.
template <typename T>
model::Result<T> take(records::RequestData& data) {
    if (auto* value = std::get_if<T>(&data)) return std::move(*value);
    return std::unexpected(model::AppError::internal_error());
}

template <typename T>
model::Result<records::BodyAnswer> answer(model::Result<T> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return records::BodyAnswer{records::AnswerData(std::move(*result))};
}

inline records::BodyAnswer nothing() {
    return records::BodyAnswer{records::AnswerData(std::monostate{})};
}

}  // namespace wordmere::commands::detail
