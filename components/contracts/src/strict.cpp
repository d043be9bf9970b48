/*
 * Runs the strict JSON parser and supplies two errors for bad module JSON, which share the code
 * module_json_invalid and differ only in their text.
 */
#include "wordmere/contracts/strict.hpp"

namespace wordmere::contracts {

model::AppError module_json_malformed_error() {
    return model::AppError::make(model::code::module_json_invalid,
                                 "Некорректный JSON или повторяющийся ключ");
}

model::AppError module_json_contract_error() {
    return model::AppError::make(model::code::module_json_invalid,
                                 "JSON не соответствует контракту");
}

model::Result<json::Value> parse_strict_json_value(std::string_view bytes) {
    auto value = json::parse_strict(bytes);
    // The parser's own error is dropped, so callers see just the fixed message.
    if (!value) return std::unexpected(module_json_malformed_error());
    return std::move(*value);
}

}  // namespace wordmere::contracts
