// Strict reading and compact writing of a 4 MiB document of entry-like records, beside nlohmann's
// own parse and dump of the same text. Each benchmark reports MB/s of JSON text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/json/codec.hpp"

namespace json = wordmere::json;

namespace {

// The names below follow the order of the enumerators, and nothing else ties the two lists
// together, so a new kind must be added at the same place in both.
enum class Kind { primary, alternate, expanded };
auto describe(json::of<Kind>) {
    return json::enumeration<Kind>("HeadwordKind", "primary", "alternate", "expanded");
}

struct Headword {
    std::string text;
    std::string search_form;
    Kind kind = Kind::primary;
    friend auto describe(json::of<Headword>) {
        return json::record("Headword", json::required("text", &Headword::text),
                            json::required("search_form", &Headword::search_form),
                            json::required("kind", &Headword::kind));
    }
};

// The kind is free text here, unlike the enumeration in Headword, so a Zone is read without a
// lookup among fixed names. source_tag is its one optional field.
struct Zone {
    std::string kind;
    std::string text;
    std::optional<std::string> source_tag;
    friend auto describe(json::of<Zone>) {
        return json::record("EntryZone", json::required("kind", &Zone::kind),
                            json::required("text", &Zone::text),
                            json::optional("source_tag", &Zone::source_tag));
    }
};

// One record covers the shapes the codec has to handle: plain and optional strings, an integer, a
// double, lists of strings and lists of nested records. A new member takes part in the benchmarks
// only once it is also listed in describe.
struct Entry {
    std::string source_id;
    std::optional<std::string> parent_source_id;
    std::string source_name;
    std::uint64_t source_line = 0;
    std::vector<std::string> raw_headwords;
    std::vector<Headword> headwords;
    std::string display_headword;
    std::string html;
    std::vector<Zone> zones;
    std::vector<std::string> resource_keys;
    std::string source_fingerprint;
    double weight = 0;
    friend auto describe(json::of<Entry>) {
        return json::record("ImportedEntry", json::required("source_id", &Entry::source_id),
                            json::optional("parent_source_id", &Entry::parent_source_id),
                            json::required("source_name", &Entry::source_name),
                            json::required("source_line", &Entry::source_line),
                            json::required("raw_headwords", &Entry::raw_headwords),
                            json::required("headwords", &Entry::headwords),
                            json::required("display_headword", &Entry::display_headword),
                            json::required("html", &Entry::html),
                            json::required("zones", &Entry::zones),
                            json::required("resource_keys", &Entry::resource_keys),
                            json::required("source_fingerprint", &Entry::source_fingerprint),
                            json::required("weight", &Entry::weight));
    }
};

// Adds entries until their own JSON texts reach target_bytes. The size is tested before each
// entry, so the last one may pass the target, and a target of 0 gives an empty list. The content
// depends only on the index, so each run measures the same text.
std::vector<Entry> make_entries(std::size_t target_bytes) {
    std::vector<Entry> entries;
    std::size_t bytes = 0;
    for (std::uint64_t i = 0; bytes < target_bytes; ++i) {
        Entry e;
        e.source_id = "entry-" + std::to_string(i);
        // Entry 7 names entry-6 as its parent, while entries 1 to 6 leave the field unset, so
        // readers and writers meet both cases of an optional.
        if (i % 7 == 0) e.parent_source_id = "entry-" + std::to_string(i - 1);
        e.source_name = "словарь.dsl";
        e.source_line = i * 13 + 1;
        // Odd entries get a Cyrillic word and even ones a Latin word, so multi-byte UTF-8 also
        // turns up in the short strings.
        const std::string word = (i % 2 ? "слово" : "word") + std::to_string(i);
        e.raw_headwords = {word, word + " (2)"};
        e.headwords = {{word, word, Kind::primary}, {word + " (2)", word + " 2", Kind::alternate}};
        e.display_headword = word;
        e.html = "<div class=\"article\"><b>" + word + "</b> <i>сущ.</i> — ";
        for (int k = 0; k < 12; ++k) {
            // The quotation marks here, the newline after the closing tag and the tab in the
            // example zone must be escaped in JSON, so the strings can't be copied through
            // unchanged.
            e.html +=
                "значение номер " + std::to_string(k) + ", meaning \"" + std::to_string(k) + "\"; ";
        }
        e.html += "</div>\n";
        e.zones = {{"definition", "значение, meaning of " + word, std::nullopt},
                   {"example", "пример\tс табуляцией", std::string("ex")}};
        e.resource_keys = {"img/" + word + ".png"};
        e.source_fingerprint = "3f9a0c61d5e8b2a47f13c0d9e6b5a4c3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7";
        // Dividing by 7 mostly gives doubles with long decimal forms, such as 0.642857... for
        // entry 1, while entry 7 gives exactly 1.5.
        e.weight = 0.5 + static_cast<double>(i) / 7.0;
        // Counts each entry alone, without the brackets and commas of the enclosing array, so the
        // finished document is slightly longer than this sum.
        bytes += json::to_text(e).size();
        entries.push_back(std::move(e));
    }
    return entries;
}

const std::vector<Entry>& entries() {
    static const auto e = make_entries(4 * 1024 * 1024);
    return e;
}

const std::string& document() {
    static const std::string text = json::to_text(entries());
    return text;
}

// Called after the timed loop. The rate is taken over the size of document() for the writers too,
// whatever length of text they produced, so all the benchmarks share one scale.
void report(benchmark::State& state) {
    const auto bytes = static_cast<double>(document().size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document().size()));
    // The library multiplies this by the iterations and divides by the time, giving megabytes of
    // 1,000,000 bytes a second. The records counter is a plain number, not a rate.
    state.counters["MB"] =
        benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records"] = static_cast<double>(entries().size());
}

void NlohmannParse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(document()));
    report(state);
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

void StrictParseToValue(benchmark::State& state) {
    for (auto _ : state) {
        auto v = json::parse_strict(document());
        if (!v) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    report(state);
}
BENCHMARK(StrictParseToValue)->Unit(benchmark::kMillisecond);

void StrictReadRecords(benchmark::State& state) {
    for (auto _ : state) {
        auto r = json::from_text<std::vector<Entry>>(document());
        if (!r) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    report(state);
}
BENCHMARK(StrictReadRecords)->Unit(benchmark::kMillisecond);

void NlohmannDump(benchmark::State& state) {
    // Parsed before the loop, so that only dump is timed.
    const auto value = nlohmann::json::parse(document());
    for (auto _ : state)
        benchmark::DoNotOptimize(value.dump());
    report(state);
}
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);

void WriteValueCompact(benchmark::State& state) {
    const auto value = nlohmann::json::parse(document());
    for (auto _ : state)
        benchmark::DoNotOptimize(json::to_text(value));
    report(state);
}
BENCHMARK(WriteValueCompact)->Unit(benchmark::kMillisecond);

void WriteRecordsCompact(benchmark::State& state) {
    // Bound before the loop, so building the entries stays out of the time measured.
    const auto& e = entries();
    for (auto _ : state)
        benchmark::DoNotOptimize(json::to_text(e));
    report(state);
}
BENCHMARK(WriteRecordsCompact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
