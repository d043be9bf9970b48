// A DSL source file through the importer's reader: the input is the file's bytes, read as the
// worker reads a file, gzip (a ".dsl.dz") found by its magic bytes and inflated. Any input must
// come back with entries, diagnostics or the importer's error, without a fault, an abort or a
// leak, and no entry's article may outgrow the bound a card has on it. What the reader makes is
// held to the text it was given once inflated: that text is at most three times its bytes once
// decoded (a byte of a legacy encoding, or one not valid UTF-8, is at most three in UTF-8), each
// card's articles at most `kArticleGrowth` times it, and its headwords the card itself and its
// headword budget. Run it with inputs of at least 64 KiB (`-max_len=65536`) so that the shapes
// that once grew with the square of a card are within its reach.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "body.hpp"
#include "dsl_reader.hpp"
#include "text_source.hpp"

namespace {

using namespace wordmere;

// The bytes handed to the line reader, counted after inflation.
class CountingBytes final : public import_dsl::ByteReader {
  public:
    explicit CountingBytes(std::unique_ptr<import_dsl::ByteReader> inner)
        : inner_(std::move(inner)) {}
    model::Result<std::size_t> read(char* out, std::size_t size) override {
        auto n = inner_->read(out, size);
        if (n) delivered += *n;
        return n;
    }
    std::uint64_t consumed() const override { return inner_->consumed(); }
    std::uint64_t file_size() const override { return inner_->file_size(); }

    std::uint64_t delivered = 0;

  private:
    std::unique_ptr<import_dsl::ByteReader> inner_;
};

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
    auto counting = std::make_unique<CountingBytes>(
        import_dsl::memory_bytes(std::string(reinterpret_cast<const char*>(data), size)));
    CountingBytes& bytes = *counting;
    auto lines = import_dsl::LineReader::open(std::move(counting), std::nullopt);
    if (!lines) return 0;
    CheckingSink sink;
    (void)import_dsl::read_dsl(**lines, "fuzz.dsl", sink);
    // Every card's lines with a byte for each line end: the text and one more.
    const std::uint64_t text = 3 * bytes.delivered + 1;
    if (sink.html_bytes > import_dsl::kArticleGrowth * text) std::abort();
    if (sink.headword_bytes >
        (1 + import_dsl::kHeadwordGrowth) * text + import_dsl::kMinHeadwordBudget * sink.entries) {
        std::abort();
    }
    return 0;
}
