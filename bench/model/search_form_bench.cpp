// normalize_search_form over 1,000,000 mixed Latin and Cyrillic headwords, one core; reports
// headwords per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wordmere/model/search_form.hpp"

namespace {

// The list is built once, at the first call, and shared from then on; reserving the full size
// spares moving the strings as it grows.
const std::vector<std::string>& headwords() {
    static const std::vector<std::string> words = [] {
        const char* const latin[] = {"Apple",  "run",   "New York",  "Éclair",
                                     "straße", "co-op", "DOG house", "naïve"};
        const char* const cyrillic[] = {"Ёлка",          "привет", "Москва",         "СЛОВО",
                                        "быстро бегать", "Ä ö",    "кошка\u00a0дом", "ёж"};
        std::vector<std::string> out;
        out.reserve(1'000'000);
        for (std::uint32_t i = 0; out.size() < 1'000'000; ++i) {
            std::string w = (i % 2 == 0 ? latin : cyrillic)[i % 8];
            w += ' ';
            w += std::to_string(i % 997);
            // Every fifth headword gets outer blanks for the normalizer to deal with: i = 10 gives
            // two spaces, "New York 10" and a tab.
            if (i % 5 == 0) w = "  " + w + "\t";
            out.push_back(std::move(w));
        }
        return out;
    }();
    return words;
}

void NormalizeSearchForm(benchmark::State& state) {
    // Fetched before the loop, so that building the list is not timed.
    const auto& words = headwords();
    for (auto _ : state) {
        for (const auto& w : words)
            benchmark::DoNotOptimize(wordmere::model::normalize_search_form(w));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
    // This flag multiplies the value by the iterations and divides by the time, so the list size
    // is passed once, while SetItemsProcessed needs the total.
    state.counters["headwords"] = benchmark::Counter(static_cast<double>(words.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(NormalizeSearchForm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
