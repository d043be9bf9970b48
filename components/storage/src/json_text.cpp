#include "common.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/json/reader.hpp"
#include "wordmere/json/writer.hpp"

namespace wordmere::storage::detail {

Result<nlohmann::json> parse_json_document(std::string_view text) {
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(AppError::invalid_data(value.error()));
    return std::move(*value);
}

Result<std::string> write_sorted_compact(const nlohmann::json& value) {
    std::string text = json::to_text(value);
    // SQLite's JSON functions read these texts later; text that is not UTF-8 is refused here.
    if (!base::is_valid_utf8(text)) return std::unexpected(AppError::invalid_data());
    return text;
}

}  // namespace wordmere::storage::detail
