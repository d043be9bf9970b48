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

std::string app_error_to_json(const AppError& error) {
    std::string out;
    json::Writer w(out);
    AppErrorCodec::write(w, error);
    return out;
}

json::Read<AppError> app_error_from_json_value(const Json& value) {
    json::ValueReader r(value);
    AppError out;
    if (!AppErrorCodec::read(r, out)) return std::unexpected(json::ReadError{r.take_message(), {}});
    return out;
}

json::Read<AppError> app_error_from_json_buffered(const json::Content& content) {
    json::ContentReader r(content);
    AppError out;
    if (!AppErrorCodec::read(r, out)) return std::unexpected(json::ReadError{r.take_message(), {}});
    return out;
}

json::Read<std::optional<AppError>> app_error_opt_from_json_buffered(const json::Content& content) {
    json::ContentReader r(content);
    std::optional<AppError> out;
    if (!OptionalAppErrorCodec::read(r, out)) {
        return std::unexpected(json::ReadError{r.take_message(), {}});
    }
    return out;
}

}  // namespace wordmere::records
