// Load time and memory of the two built-in morphology dictionaries, and analyses per second.
// Targets: both loaded in under 300 ms; more than 500,000 Russian analyses a second.

#include <malloc.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wordmere/en_lemmatizer/lemmatizer.hpp"
#include "wordmere/ru_morphology/builtin.hpp"
#include "wordmere/ru_morphology/dictionary.hpp"

namespace {

using wordmere::en_lemmatizer::EnglishLemmatizer;
using wordmere::en_lemmatizer::PartOfSpeech;
using wordmere::ru_morphology::RussianDictionary;

// A failed load prints its error and ends the process, so the benchmarks never time or query a
// missing dictionary. The result is moved out of its wrapper, not copied.
RussianDictionary load_russian() {
    auto d = RussianDictionary::load(wordmere::ru_morphology::builtin_sections());
    if (!d) {
        std::fprintf(stderr, "%s\n", d.error().to_text().c_str());
        std::abort();
    }
    return std::move(*d);
}

// Loaded on the first call and shared from then on. The load benchmarks call load_russian()
// directly, since this would time the work only once.
const RussianDictionary& russian() {
    static const RussianDictionary d = load_russian();
    return d;
}

const EnglishLemmatizer& english() {
    static const EnglishLemmatizer l = EnglishLemmatizer::load_builtin();
    return l;
}

// The kernel gives these figures in pages, and the total size is read only to reach the resident
// count behind it. With 4,096-byte pages, 25,600 resident pages make 100 MiB. An unreadable file
// gives 0.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

double heap_mib() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

void BM_LoadRussian(benchmark::State& state) {
    // The temporary dies at the end of the statement, so its destruction is timed along with the
    // load.
    for (auto _ : state)
        benchmark::DoNotOptimize(load_russian());
}
BENCHMARK(BM_LoadRussian)->Unit(benchmark::kMillisecond);

void BM_LoadEnglish(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(EnglishLemmatizer::load_builtin());
}
BENCHMARK(BM_LoadEnglish)->Unit(benchmark::kMillisecond);

// What the morphology loader thread does: Russian first, then English.
void BM_LoadBoth(benchmark::State& state) {
    for (auto _ : state) {
        auto ru = load_russian();
        auto en = EnglishLemmatizer::load_builtin();
        benchmark::DoNotOptimize(ru);
        benchmark::DoNotOptimize(en);
    }
}
BENCHMARK(BM_LoadBoth)->Unit(benchmark::kMillisecond);

// Memory held by both loaded dictionaries: heap bytes they own, and the growth of the resident
// set (which also counts the embedded sections' pages read while loading).
void BM_ResidentMemory(benchmark::State& state) {
    for (auto _ : state) {
        // Hands freed heap pages back to the system first. Otherwise the dictionaries could settle
        // in pages that are already resident, and the growth would look too small.
        malloc_trim(0);
        const double rss_before = resident_mib();
        const double heap_before = heap_mib();
        auto ru = std::make_unique<RussianDictionary>(load_russian());
        auto en = std::make_unique<EnglishLemmatizer>(EnglishLemmatizer::load_builtin());
        // Drops what loading allocated and freed again, so that the figures below show what the
        // two live objects keep.
        malloc_trim(0);
        state.counters["resident_MiB"] = resident_mib() - rss_before;
        state.counters["heap_MiB"] = heap_mib() - heap_before;
        benchmark::DoNotOptimize(ru);
        benchmark::DoNotOptimize(en);
    }
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every 40th distinct word of the words DAWG, in its order.
std::vector<std::string> russian_words() {
    const auto& dawg = russian().words;
    std::vector<std::string> words;
    std::string key;
    std::size_t seen = 0;
    // Depth-first over the guide, stopping at the separator: each path to it is one word.
    struct Frame {
        std::uint32_t node;
        std::uint8_t label;
    };
    // The key is always one byte shorter than the stack is deep: the root frame adds no byte,
    // every other frame adds one.
    std::vector<Frame> stack{{0, dawg.guide[0][0]}};
    while (!stack.empty()) {
        auto& top = stack.back();
        // Label 0 ends a list of siblings. The node's own byte leaves the key with its frame; the
        // root has none, hence the check for empty.
        if (top.label == 0) {
            stack.pop_back();
            if (!key.empty()) key.pop_back();
            continue;
        }
        const std::uint8_t label = top.label;
        const std::uint32_t unit = dawg.units[top.node];
        // Bit 9 of the unit chooses the scale of the offset: (1 << 9) >> 6 is 8, so the offset is
        // shifted by 8 bits when it is set and by 0 when clear. With unit >> 10 equal to 3, node 5
        // and label 1, the child is 5 ^ 3 ^ 1 = 7, or 5 ^ 768 ^ 1 = 772 with the bit set.
        const std::uint32_t child = top.node ^ ((unit >> 10) << ((unit & (1u << 9)) >> 6)) ^ label;
        // Moves the frame on to the next sibling before anything is pushed: push_back may
        // reallocate the stack and leave `top` dangling.
        top.label = dawg.guide[child][1];
        if (label == 1) {
            // Keeps words 0, 40, 80 and so on, so even a single word gives a non-empty list, which
            // the caller's indexing relies on.
            if (seen++ % 40 == 0) words.push_back(key);
            continue;
        }
        key.push_back(static_cast<char>(label));
        stack.push_back({child, dawg.guide[child][0]});
    }
    return words;
}

void BM_RussianAnalyze(benchmark::State& state) {
    // Static, so the walk runs once and outside the timed loop, even when the library calls this
    // function again with more iterations.
    static const auto words = russian_words();
    std::size_t i = 0;
    std::size_t analyses = 0;
    for (auto _ : state) {
        auto r = russian().analyze(words[i]);
        analyses += r ? r->size() : 0;
        benchmark::DoNotOptimize(r);
        if (++i == words.size()) i = 0;
    }
    // An item is one analyze() call, however many analyses it returns; those are averaged in the
    // counter below, where a failed call counts as 0.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["words"] = static_cast<double>(words.size());
    state.counters["analyses_per_word"] =
        static_cast<double>(analyses) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RussianAnalyze);

// The four lemmatize calls an English query makes, over inflected and plain words.
void BM_EnglishLemmatize(benchmark::State& state) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        const auto& nouns = english().lemmas()[0];
        // The endings are added with no spelling rules: a lemma "make" would become "makeing".
        for (std::size_t k = 0; k < nouns.size(); k += 20)
            out.push_back(nouns[k] + "s");
        const auto& verbs = english().lemmas()[1];
        for (std::size_t k = 0; k < verbs.size(); k += 3)
            out.push_back(verbs[k] + "ing");
        return out;
    }();
    std::size_t i = 0;
    for (auto _ : state) {
        for (auto pos : {PartOfSpeech::noun, PartOfSpeech::verb, PartOfSpeech::adjective,
                         PartOfSpeech::adverb}) {
            benchmark::DoNotOptimize(english().lemmatize(words[i], pos));
        }
        if (++i == words.size()) i = 0;
    }
    // An item is one word with all four of its calls, so the rate is in words, not in lemmatize
    // calls.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EnglishLemmatize);

}  // namespace

BENCHMARK_MAIN();
