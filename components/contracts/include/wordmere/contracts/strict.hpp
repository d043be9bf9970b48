#pragma once

// Reading signed and outside contract documents in two steps (strict JSON, then the record),
// each with its one failure, so that no reader's own text is passed on.

#include <string_view>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

// The two outcomes of reading a signed or outside contract document; the reader's own text is
// never passed on.
model::AppError
module_json_malformed_error();  // step 1: "Некорректный JSON или повторяющийся ключ"
model::AppError module_json_contract_error();  // step 2: "JSON не соответствует контракту"

// Step 1 alone: the document as a strict JSON value (no repeated key at any depth, finite
// numbers, 127 levels, nothing but white space after the value, no byte-order mark). Proves that
// a core release descriptor is strict JSON.
model::Result<json::Value> parse_strict_json_value(std::string_view bytes);

// Both steps: the strict value, then the record taken out of it in object or array form.
template <typename T>
model::Result<T> parse_contract_json(std::string_view bytes) {
    auto value = parse_strict_json_value(bytes);
    if (!value) return std::unexpected(std::move(value.error()));
    auto record = json::from_value<T>(*value);
    if (!record) return std::unexpected(module_json_contract_error());
    return std::move(*record);
}

}  // namespace wordmere::contracts
