// A DSL source file through the importer's reader. The first byte's low bit says whether the
// rest is read as gzip (a ".dsl.dz") or as it stands; the rest is the file. Any input must come
// back with entries, diagnostics or the importer's error, without a fault, an abort or a leak,
// and no entry's article may outgrow the bound a card has on it. Run it with inputs of at least
// 64 KiB (`-max_len=65536`) so that the shapes that once grew with the square of a card are
// within its reach.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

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
        if (entry.html.size() > 8u * 1024 * 1024) std::abort();
        return {};
    }
    model::Result<void> diagnostic(model::ImportDiagnostic) override { return {}; }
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
    return 0;
}
