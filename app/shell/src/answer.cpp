/*
 * Turns a command's outcome into JSON text, one function for an answer and one for an error, by
 * appending members in a fixed order. A value that cannot be written yields a plain error text, so
 * no half-built object is returned.
 */
#include <cmath>

#include <fmt/format.h>

#include "wordmere/json/writer.hpp"
#include "wordmere/shell/answer.hpp"
#include "wordmere/shell/utf8.hpp"

namespace wordmere::shell {

std::expected<std::string, std::string> write_api_response(const Answer& answer) {
    // A complete answer is passed on as it stands, without the envelope or the time check.
    if (answer.complete) return answer.data;
    // JSON has no form for NaN or infinity; printed as "nan" or "inf" they would break the whole
    // text.
    if (!std::isfinite(answer.t_service_ms)) {
        return std::unexpected("t_service_ms is not a finite number");
    }
    std::string out = "{\"api_version\":1,\"data\":";
    out += answer.data;
    out += ",\"t_service_ms\":";
    // 12.0 prints as "12" and leaves as "12.0"; 0.5 stays as it is.
    std::string ms = fmt::format("{}", answer.t_service_ms);
    // Keep the number a floating one for readers that tell the two apart.
    if (ms.find_first_of(".eE") == std::string::npos) ms += ".0";
    out += ms;
    out += '}';
    return out;
}

std::expected<std::string, std::string> write_app_error(const model::AppError& error) {
    const auto text = [](std::string& out, std::string_view value) -> bool {
        if (!is_valid_utf8(value)) return false;
        json::write_string(out, value);
        return true;
    };
    std::string out = "{\"code\":";
    if (!text(out, error.code)) return std::unexpected("code is not valid UTF-8");
    out += ",\"message\":";
    if (!text(out, error.message)) return std::unexpected("message is not valid UTF-8");
    out += ",\"retryable\":";
    out += error.retryable ? "true" : "false";
    out += ",\"job_id\":";
    if (error.job_id) {
        if (!text(out, *error.job_id)) return std::unexpected("job_id is not valid UTF-8");
    } else {
        out += "null";
    }
    out += ",\"details\":";
    try {
        // By default dump() throws on a string that is not valid UTF-8.
        out += error.details.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    out += '}';
    return out;
}

}  // namespace wordmere::shell
