/*
 * Gives the result types a worker sends one named entry point each for reading from JSON. The
 * conversions return a failed read as an error value and leave it to the caller to turn that into
 * a worker error.
 */
#include "wordmere/contracts/wire/results.hpp"

#include "wordmere/model/error_json.hpp"

namespace wordmere::contracts::wire {

json::Read<Identity> Identity::from_worker_value(const json::Value& body) {
    return json::from_value<Identity>(body);
}

json::Read<OutboxRefV1> OutboxRefV1::from_json_value(const json::Value& value) {
    return json::from_value<OutboxRefV1>(value);
}

json::Read<OutboxRefV1> OutboxRefV1::from_json(json::TextReader& reader) {
    OutboxRefV1 out;
    // The failure is kept in the reader, not in the return value of read. The end of the text is
    // not checked here, so whatever follows this value is still the caller's to read.
    if (!json::read(reader, out)) return std::unexpected(reader.error());
    return out;
}

json::Read<ImportSummary> ImportSummary::from_worker_value(const json::Value& body) {
    return json::from_value<ImportSummary>(body);
}

json::Read<ExportResultV1> ExportResultV1::from_worker_value(const json::Value& body) {
    return json::from_value<ExportResultV1>(body);
}

json::Read<model::AppError> app_error_from_worker_value(const json::Value& body) {
    return model::app_error_from_json_value(body);
}

json::Read<std::vector<std::string>> string_list_from_worker_value(const json::Value& body) {
    return json::from_value<std::vector<std::string>>(body);
}

}  // namespace wordmere::contracts::wire
