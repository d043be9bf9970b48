#pragma once

// Reading DSL text in memory into lists of entries and diagnostics.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsl_reader.hpp"

namespace wordmere::import_dsl::testing {

struct Collected {
    DslHeader header;
    std::vector<model::ImportedEntry> entries;
    std::vector<model::ImportDiagnostic> diagnostics;
    DslReadSummary summary;
};

class CollectingSink final : public DslSink {
  public:
    Collected out;
    model::Result<void> header(const DslHeader& header) override {
        out.header = header;
        return {};
    }
    model::Result<void> entry(model::ImportedEntry entry, std::uint64_t, std::uint64_t) override {
        out.entries.push_back(std::move(entry));
        return {};
    }
    model::Result<void> diagnostic(model::ImportDiagnostic diagnostic) override {
        out.diagnostics.push_back(std::move(diagnostic));
        return {};
    }
};

inline Collected read_text(std::string bytes, std::optional<std::string> encoding = {}) {
    auto lines = LineReader::open(memory_bytes(std::move(bytes)), std::move(encoding));
    if (!lines) throw std::runtime_error(lines.error().to_text());
    CollectingSink sink;
    auto summary = read_dsl(**lines, "test.dsl", sink);
    if (!summary) throw std::runtime_error(summary.error().to_text());
    sink.out.summary = *summary;
    return sink.out;
}

inline std::vector<std::string> texts(const model::ImportedEntry& e) {
    std::vector<std::string> out;
    for (const auto& h : e.headwords)
        out.push_back(h.text);
    return out;
}

}  // namespace wordmere::import_dsl::testing
