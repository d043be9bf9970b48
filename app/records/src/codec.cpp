/*
 * Turns a text into a ModuleId or into the written-out invalid id error; parsing asks
 * module_id_failure first, so both functions accept and refuse the same texts.
 */
#include "wordmere/records/codec.hpp"

#include "wordmere/contracts/module_id.hpp"

namespace wordmere::records {

std::optional<std::string> module_id_failure(std::string_view text) {
    if (contracts::is_valid_module_id(text)) return std::nullopt;
    return contracts::invalid_module_id_error().to_text();
}

std::expected<ModuleId, std::string> parse_module_id(std::string_view text) {
    if (auto failure = module_id_failure(text)) return std::unexpected(std::move(*failure));
    return ModuleId{std::string(text)};
}

}  // namespace wordmere::records
