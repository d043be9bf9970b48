// A DSL source file through the importer's reader. The first byte's low bit says whether the
// rest is read as gzip (a ".dsl.dz") or as it stands; the rest is the file. Any input must come
// back with entries, diagnostics or the importer's error, without a fault, an abort or a leak,
// and no entry's article may outgrow the bound a card has on it. What a file read as it stands
// makes is held to what its cards may make: its text is at most three times its bytes once
// decoded (a byte of a legacy encoding, or one not valid UTF-8, is at most three in UTF-8), each
// card's articles at most `kArticleGrowth` times it, and its headwords the card itself and its
// headword budget. Run it with inputs of at least 64 KiB (`-max_len=65536`) so that the shapes
// that once grew with the square of a card are within its reach.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "body.hpp"
#include "dsl_reader.hpp"
#include "text_source.hpp"

namespace {

using namespace wordmere;

// Counts what the reader makes and holds each article to the largest an entry may be.
class CheckingSink final : public import_dsl::DslSink {
  public:
    model::Result<void> header(const import_dsl::DslHeader&) override { return {}; }
    model::Result<void> entry(model::ImportedEntry entry, std::uint64_t, std::uint64_t) override {
        // 8 MiB is the most HTML any card may make.
        if (entry.html.size() > import_dsl::kMaxArticleBytes) std::abort();
        ++entries;
        html_bytes += entry.html.size();
        for (const auto& h : entry.headwords)
            headword_bytes += h.text.size();
        return {};
    }
    model::Result<void> diagnostic(model::ImportDiagnostic) override { return {}; }

    std::uint64_t entries = 0;
    std::uint64_t html_bytes = 0;
    std::uint64_t headword_bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool gzip = (data[0] & 1) != 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto source = import_dsl::memory_bytes(std::move(bytes));
    if (gzip) source = import_dsl::inflating_bytes(std::move(source));
    auto lines = import_dsl::LineReader::open(std::move(source), std::nullopt);
    if (!lines) return 0;
    CheckingSink sink;
    (void)import_dsl::read_dsl(**lines, "fuzz.dsl", sink);
    if (!gzip) {
        // Every card's lines with a byte for each line end: the text and one more.
        const std::uint64_t text = 3 * (size - 1) + 1;
        if (sink.html_bytes > import_dsl::kArticleGrowth * text) std::abort();
        if (sink.headword_bytes > (1 + import_dsl::kHeadwordGrowth) * text +
                                      import_dsl::kMinHeadwordBudget * sink.entries) {
            std::abort();
        }
    }
    return 0;
}
