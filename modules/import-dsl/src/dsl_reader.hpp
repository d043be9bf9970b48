#pragma once

// A DSL dictionary read card by card: the header lines, then cards of one or more headword lines
// and indented body lines, with "{{…}}" comments removed and "@" sub-entries split off as
// entries of their own. Every card becomes an entry or a diagnostic that names its line; nothing
// is dropped without one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_source.hpp"
#include "wordmere/model/entry.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::import_dsl {

struct DslHeader {
    std::string name;
    std::string index_language;
    std::string contents_language;
    std::string source_code_page;
};

// Where the reader puts what it reads. A failure returned by any of them ends the reading.
class DslSink {
  public:
    virtual ~DslSink() = default;
    // Once, when the header is over (also for a file without cards).
    virtual model::Result<void> header(const DslHeader& header) = 0;
    // `consumed` of `total` bytes of the file have been read when this entry was made.
    virtual model::Result<void> entry(model::ImportedEntry entry, std::uint64_t consumed,
                                      std::uint64_t total) = 0;
    virtual model::Result<void> diagnostic(model::ImportDiagnostic diagnostic) = 0;
};

struct DslReadSummary {
    std::uint64_t entries = 0;
    std::uint64_t warnings = 0;
};

// The value of a header line ("#NAME \"value\""): between the first and the last double quote,
// with \" and \\ resolved; the trimmed rest of the line without quotes.
std::string header_value(std::string_view rest);

model::Result<DslReadSummary> read_dsl(LineReader& lines, std::string_view source_name,
                                       DslSink& sink);

}  // namespace wordmere::import_dsl
