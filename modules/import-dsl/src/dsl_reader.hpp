#pragma once

// A DSL dictionary read card by card: the header lines, then cards of one or more headword lines
// and indented body lines, with "{{…}}" comments removed and "@" sub-entries split off as
// entries of their own. Every card becomes an entry or a diagnostic that names its line; nothing
// is dropped without one. A card is held whole while it is read, so its size is bounded; past
// `kMaxCardBytes` the reading ends with "importer_source_limit".
//
// A card's headword lines are consecutive; a blank line (empty, or white space only) ends them,
// and belongs to the card before it, so the next headword line starts a new card even when that
// card had no body (it is kept with an empty article and "dsl_body_empty").

#include <cstddef>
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

// The most a card's lines (headword and body lines with their line ends) may hold: 16 MiB.
inline constexpr std::uint64_t kMaxCardBytes = 16777216;

// What a card's headwords hold beyond its own lines (the shorter forms its optional parts expand
// to, and the card's headword that "~" puts into its sub-entries' headwords) is at most this many
// times the card's bytes...
inline constexpr std::size_t kHeadwordGrowth = 8;
// ...and at least this much, so that the headwords of a short card expand in full...
inline constexpr std::size_t kMinHeadwordBudget = 4096;
// ...and never more than this (1 MiB): each of them is stored and indexed as a headword.
inline constexpr std::size_t kMaxHeadwordBudget = 1048576;

// The bytes of headwords a card of `card_bytes` may add to its own lines.
std::size_t headword_budget(std::uint64_t card_bytes);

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
    // Now and then while lines go by that make no entry (blank lines, comments, a long card), so
    // that a run stays responsive.
    virtual model::Result<void> tick() { return {}; }
};

struct DslReadSummary {
    std::uint64_t entries = 0;
    std::uint64_t warnings = 0;
    // "[s]" references that found no resource among `resources` (each reference counted).
    std::uint64_t missing_resources = 0;
};

class ResourceNames;

// The value of a header line ("#NAME \"value\""): between the first and the last double quote,
// with \" and \\ resolved; the trimmed rest of the line without quotes.
std::string header_value(std::string_view rest);

// With `resources`, media the dictionary does not hold are shown by name and counted.
model::Result<DslReadSummary> read_dsl(LineReader& lines, std::string_view source_name,
                                       DslSink& sink, const ResourceNames* resources = nullptr);

}  // namespace wordmere::import_dsl
