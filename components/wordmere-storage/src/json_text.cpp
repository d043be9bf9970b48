#include <exception>

#include "common.hpp"

namespace wordmere::storage::detail {

Result<nlohmann::json> parse_json_document(std::string_view text) {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::unexpected(AppError::invalid_data());
    return value;
}

Result<std::string> write_sorted_compact(const nlohmann::json& value) {
    try {
        // nlohmann's object keeps its members in a std::map, so they come out in byte order.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return std::unexpected(AppError::invalid_data());
    }
}

}  // namespace wordmere::storage::detail
