#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wordmere::contracts::wire {

// The body of "hello": who the worker says it is. The contract member beside it is read from
// the same body by `check_worker_hello`.
struct Identity {
    std::string module_id;
    std::string version;
    std::string target;
    std::string nonce;
    std::string manifest_sha256;

    friend bool operator==(const Identity&, const Identity&) = default;
};

// A bulk result file in the outbox (or an export's output folder).
struct OutboxRefV1 {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string ordinal;
    std::string type;

    friend bool operator==(const OutboxRefV1&, const OutboxRefV1&) = default;
};

struct ImportSummary {
    std::uint64_t entries = 0;
    std::uint64_t resources = 0;
    std::uint64_t warnings = 0;

    friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

struct ExportResultV1 {
    OutboxRefV1 mdx;
    OutboxRefV1 mdd;

    friend bool operator==(const ExportResultV1&, const ExportResultV1&) = default;
};

}  // namespace wordmere::contracts::wire
