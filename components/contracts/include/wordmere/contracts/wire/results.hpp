#pragma once

// The bodies workers send (hello, outbox artifacts, import and export results, errors), checked
// for shape only; their meaning is checked by the rules of a run.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts::wire {

// The decoders of worker bodies take the body's JSON value (in which a repeated name already kept
// its last value) and check shape only: JSON kinds, required members, element counts. Callers
// turn every failure into "invalid_data".

// The body of "hello": who the worker says it is. The contract member beside it is read from
// the same body by `check_worker_hello`.
struct Identity {
    std::string module_id;
    std::string version;
    std::string target;
    std::string nonce;
    std::string manifest_sha256;

    friend bool operator==(const Identity&, const Identity&) = default;

    static json::Read<Identity> from_worker_value(const json::Value& body);

    friend auto describe(json::of<Identity>) {
        return json::record("Identity", json::required("module_id", &Identity::module_id),
                            json::required("version", &Identity::version),
                            json::required("target", &Identity::target),
                            json::required("nonce", &Identity::nonce),
                            json::required("manifest_sha256", &Identity::manifest_sha256));
    }
};

// A bulk result file in the outbox (or an export's output folder). `ordinal` and `type` are free
// text here; the runtime compares them where the reference is used.
struct OutboxRefV1 {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string ordinal;
    std::string type;

    friend bool operator==(const OutboxRefV1&, const OutboxRefV1&) = default;

    static json::Read<OutboxRefV1> from_json_value(const json::Value& value);
    // At a text reader's position (the `artifact` of a resource record): a repeated member fails.
    static json::Read<OutboxRefV1> from_json(json::TextReader& reader);

    friend auto describe(json::of<OutboxRefV1>) {
        return json::record("OutboxRefV1", json::required("path", &OutboxRefV1::path),
                            json::required("bytes", &OutboxRefV1::bytes),
                            json::required("sha256", &OutboxRefV1::sha256),
                            json::required("ordinal", &OutboxRefV1::ordinal),
                            json::required("type", &OutboxRefV1::type));
    }
};

// The body of "complete" in an import run.
struct ImportSummary {
    std::uint64_t entries = 0;
    std::uint64_t resources = 0;
    std::uint64_t warnings = 0;

    friend bool operator==(const ImportSummary&, const ImportSummary&) = default;

    static json::Read<ImportSummary> from_worker_value(const json::Value& body);

    friend auto describe(json::of<ImportSummary>) {
        return json::record("ImportSummary", json::required("entries", &ImportSummary::entries),
                            json::required("resources", &ImportSummary::resources),
                            json::required("warnings", &ImportSummary::warnings));
    }
};

// The body of "complete" in an export run.
struct ExportResultV1 {
    OutboxRefV1 mdx;
    OutboxRefV1 mdd;

    friend bool operator==(const ExportResultV1&, const ExportResultV1&) = default;

    static json::Read<ExportResultV1> from_worker_value(const json::Value& body);

    friend auto describe(json::of<ExportResultV1>) {
        return json::record("ExportResultV1", json::required("mdx", &ExportResultV1::mdx),
                            json::required("mdd", &ExportResultV1::mdd));
    }
};

// The body of "error": code, message and retryable required, job_id a text or null, details any
// value (null when absent); as an array of four or five elements. What the run makes of it is
// `worker_error_for_run`'s.
json::Read<model::AppError> app_error_from_worker_value(const json::Value& body);

// The body of "complete" in an inspect_archive run: an array of texts, in order.
json::Read<std::vector<std::string>> string_list_from_worker_value(const json::Value& body);

}  // namespace wordmere::contracts::wire
