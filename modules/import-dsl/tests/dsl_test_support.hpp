/*
 * Runs DSL text held in memory through the reader and gathers what it reports, so a test can check
 * plain lists instead of a stream of calls. read_text opens the bytes as lines and passes them to
 * read_dsl with a sink that appends what it is given; a failure of either step becomes an
 * exception. The remaining helpers cut the body out of an article's HTML, make gzip bytes and list
 * an entry's headword texts.
 */
#pragma once

// Reading DSL text in memory into lists of entries and diagnostics; gzip made for the tests.

#include <zlib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "body.hpp"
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
    // The two numbers that come with the entry are dropped, so a test using this sink cannot check
    // them.
    model::Result<void> entry(model::ImportedEntry entry, std::uint64_t, std::uint64_t) override {
        out.entries.push_back(std::move(entry));
        return {};
    }
    model::Result<void> diagnostic(model::ImportDiagnostic diagnostic) override {
        out.diagnostics.push_back(std::move(diagnostic));
        return {};
    }
};

inline Collected read_text(std::string bytes, std::optional<std::string> encoding = {},
                           const ResourceNames* resources = nullptr) {
    auto lines = LineReader::open(memory_bytes(std::move(bytes)), std::move(encoding));
    if (!lines) throw std::runtime_error(lines.error().to_text());
    CollectingSink sink;
    auto summary = read_dsl(**lines, "test.dsl", sink, resources);
    if (!summary) throw std::runtime_error(summary.error().to_text());
    // The summary is the return value of read_dsl and does not pass through the sink, so it is
    // filled in after the reading ends.
    sink.out.summary = *summary;
    return sink.out;
}

// An article's body lines: its HTML without the article, its headword and its body's frame.
inline std::string body_html(std::string_view html) {
    const std::size_t open = html.find(kBodyOpen);
    const std::string_view close = "</div></div>";
    if (open == std::string_view::npos || !html.ends_with(close)) {
        throw std::runtime_error("not an article: " + std::string(html));
    }
    const std::size_t from = open + kBodyOpen.size();
    return std::string(html.substr(from, html.size() - close.size() - from));
}

inline std::string gzip(std::string_view text) {
    z_stream s{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own wrapper.
    deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the set-up because it depends on the chosen settings. It leaves
    // room for one deflate call with Z_FINISH; the string is then cut to total_out.
    std::string out(deflateBound(&s, static_cast<uLong>(text.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

inline std::vector<std::string> texts(const model::ImportedEntry& e) {
    std::vector<std::string> out;
    for (const auto& h : e.headwords)
        out.push_back(h.text);
    return out;
}

}  // namespace wordmere::import_dsl::testing
