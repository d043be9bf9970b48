// Package writing speed: a first import of 1,000,000 generated entries (two headwords, a 300-byte
// article, one zone each) with 10,000 small resources, a re-import of the same entries through the
// identity remap, and the remap's growth when many entries share headwords or are nested.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;

struct Shape {
    std::size_t entries = 0;
    std::size_t resources = 0;
    std::size_t per_headword = 1;  // entries sharing one set of raw headwords
    std::size_t children = 0;      // nested entries under every top-level entry
};

model::ImportedEntry make_entry(std::size_t i, const Shape& shape, const std::string& article) {
    model::ImportedEntry e;
    const std::size_t group = shape.children == 0 ? i : i / (shape.children + 1);
    const bool child = shape.children != 0 && i % (shape.children + 1) != 0;
    e.source_id = "s" + std::to_string(i);
    if (child) e.parent_source_id = "s" + std::to_string(group * (shape.children + 1));
    e.source_name = "bench.dsl";
    e.source_line = i;
    const std::string word = "w" + std::to_string((child ? i : group) / shape.per_headword);
    e.raw_headwords = {word, word + " alt"};
    e.headwords = {{word, word, model::HeadwordKind::primary},
                   {word + " alt", word + " alt", model::HeadwordKind::alternate}};
    e.display_headword = word;
    e.html = article;
    e.zones = {{model::ZoneKind::definition, "definition of " + word, std::nullopt}};
    e.source_fingerprint = "f" + std::to_string(i % shape.per_headword);
    return e;
}

struct Timings {
    double add_seconds = 0;
    double finish_seconds = 0;
};

// Writes one package into `staging`; timed from the writer's creation to the end of finish
// (verification included). The entries are made inside the timed loop, at a fraction of a
// microsecond each.
Timings write_package(const fs::path& staging, const Shape& shape, const fs::path& resource_dir,
                      storage::PackageReader* previous) {
    const std::string article = "<p>" + std::string(293, 'a') + "</p>";
    Timings t;
    // Creation counts: with a previous package it copies that package's identities.
    const auto start = Clock::now();
    auto writer = storage::PackageWriter::create(
        staging, model::PackageMetadata::make("bench", staging.filename().string()), previous);
    if (!writer) {
        std::fprintf(stderr, "create: %s\n", writer.error().to_text().c_str());
        std::abort();
    }
    for (std::size_t i = 0; i < shape.entries; ++i) {
        if (auto r = writer->entry(make_entry(i, shape, article)); !r) {
            std::fprintf(stderr, "entry: %s\n", r.error().to_text().c_str());
            std::abort();
        }
    }
    for (std::size_t i = 0; i < shape.resources; ++i) {
        const std::string name = "r" + std::to_string(i) + ".png";
        if (auto r = writer->resource("img/" + name, resource_dir / name); !r) {
            std::fprintf(stderr, "resource: %s\n", r.error().to_text().c_str());
            std::abort();
        }
    }
    const auto added = Clock::now();
    auto finished = std::move(*writer).finish();
    if (!finished) {
        std::fprintf(stderr, "finish: %s\n", finished.error().to_text().c_str());
        std::abort();
    }
    const auto end = Clock::now();
    t.add_seconds = std::chrono::duration<double>(added - start).count();
    t.finish_seconds = std::chrono::duration<double>(end - added).count();
    return t;
}

void make_resources(const fs::path& dir, std::size_t count) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < count; ++i) {
        storage::testing::write_file(dir / ("r" + std::to_string(i) + ".png"),
                                     "PNG" + std::to_string(i) + std::string(200, 'x'));
    }
}

void report(benchmark::State& state, const Shape& shape, const Timings& t) {
    const double total = t.add_seconds + t.finish_seconds;
    state.counters["entries_per_s"] = double(shape.entries) / total;
    state.counters["add_entries_per_s"] = double(shape.entries) / t.add_seconds;
    state.counters["finish_s"] = t.finish_seconds;
    state.counters["us_per_entry"] = total * 1e6 / double(shape.entries);
}

// First import, then a re-import of the same entries against it.
void run_pair(benchmark::State& state, const Shape& shape, bool reimport) {
    for (auto _ : state) {
        state.PauseTiming();
        storage::testing::TempFolder dir;
        make_resources(dir / "res", shape.resources);
        state.ResumeTiming();
        Timings first = write_package(dir / "v1", shape, dir / "res", nullptr);
        if (!reimport) {
            state.SetIterationTime(first.add_seconds + first.finish_seconds);
            report(state, shape, first);
            continue;
        }
        auto previous = storage::PackageReader::open(dir / "v1");
        if (!previous) std::abort();
        Timings second = write_package(dir / "v2", shape, dir / "res", &*previous);
        state.SetIterationTime(second.add_seconds + second.finish_seconds);
        report(state, shape, second);
    }
}

void BM_FirstImport(benchmark::State& state) {
    run_pair(state, {std::size_t(state.range(0)), std::size_t(state.range(1)), 1, 0}, false);
}
void BM_ReImport(benchmark::State& state) {
    run_pair(state, {std::size_t(state.range(0)), 10000, 1, 0}, true);
}
// 1,000 entries under one set of raw headwords, told apart by their fingerprints.
void BM_ReImportSharedHeadwords(benchmark::State& state) {
    run_pair(state, {std::size_t(state.range(0)), 0, 1000, 0}, true);
}
// Every top-level entry with three nested entries.
void BM_ReImportNested(benchmark::State& state) {
    run_pair(state, {std::size_t(state.range(0)), 0, 1, 3}, true);
}

BENCHMARK(BM_FirstImport)
    ->Args({1000000, 10000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ReImport)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReImportSharedHeadwords)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ReImportNested)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
