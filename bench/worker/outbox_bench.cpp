// 1,000,000 import records through the outbox into a sink that only counts them: batch files of
// 128 entry records, each checked, hashed, read line by line and delivered as the supervision
// does for every "artifact". Beside it, the reference measured in the same run: the same lines
// decoded from memory, with no file, check or hash. Prints entries per second of both and their
// ratio; three repetitions each (min, median, max).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counting_sink.hpp"
#include "three_runs.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/wire/records.hpp"
#include "wordmere/worker/outbox_batch.hpp"

using namespace wordmere;
using namespace wordmere::contracts::wire;
using namespace wordmere::worker;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kEntries = 1000000;

std::string entry_line(std::uint64_t i) {
    const std::string n = std::to_string(i);
    return R"({"type":"entry","body":{"source_id":")" + n +
           R"(","source_name":"dictionary.dsl","source_line":)" + n +
           R"(,"raw_headwords":["словарная статья )" + n +
           R"("],"headwords":[{"text":"словарная статья )" + n +
           R"(","search_form":"словарная статья )" + n +
           R"(","kind":"primary"}],"display_headword":"словарная статья )" + n +
           R"(","html":"<div class=\"m\"><b>1.</b> толкование слова с примером <i>употребления</i> в речи</div>",)"
           R"("zones":[{"kind":"definition","text":"толкование слова с примером употребления в речи"}],)"
           R"("links":[],"resource_keys":[],"source_fingerprint":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
           R"("package_progress":{"completed":)" +
           n + R"(,"total":1000000,"unit":"entries"}}})";
}

using bench::CountingSink;

// The outbox of the benchmark, written once for every repetition: an import's batch files.
struct Outbox {
    std::filesystem::path job;
    std::filesystem::path folder;
    std::vector<OutboxRefV1> refs;

    Outbox() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wm-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        job = tmpl;
        folder = job / ".worker-outbox-bench";
        std::filesystem::create_directories(folder);
        std::uint64_t next = 1;
        while (next <= kEntries) {
            std::string text;
            for (std::size_t k = 0; k < kMaxBatchRecords && next <= kEntries; ++k, ++next)
                text += entry_line(next) + "\n";
            const std::string name = "batch-" + std::to_string(refs.size() + 1);
            std::ofstream(folder / name, std::ios::binary) << text;
            refs.push_back(OutboxRefV1{name, text.size(), base::sha256_hex(text).value(),
                                       std::to_string(refs.size() + 1), "records"});
        }
    }
    ~Outbox() {
        std::error_code ec;
        std::filesystem::remove_all(job, ec);
    }
};

Outbox& outbox() {
    static Outbox box;
    return box;
}

bench::ReferenceRuns g_reference;

// The reference: every line decoded from memory and delivered, nothing else.
void BM_DecodeFromMemoryReference(benchmark::State& state) {
    std::vector<std::string> lines;
    lines.reserve(kEntries);
    for (std::uint64_t i = 1; i <= kEntries; ++i)
        lines.push_back(entry_line(i));
    for (auto _ : state) {
        CountingSink sink;
        const auto start = Clock::now();
        for (const auto& line : lines) {
            auto record = ImportRecordV1::from_json_str(line);
            if (!record) std::abort();
            if (auto* e = std::get_if<EntryRecord>(&record->record)) {
                if (!sink.entry(std::move(e->entry))) std::abort();
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        g_reference.add(seconds);
        state.SetIterationTime(seconds);
        state.counters["entries_per_s"] = double(sink.entries) / seconds;
    }
}

void BM_OutboxToCountingSink(benchmark::State& state) {
    auto& box = outbox();
    for (auto _ : state) {
        CountingSink sink;
        model::CancelToken cancel;
        const auto start = Clock::now();
        auto folder = OutboxFolder::open(box.folder);
        if (!folder) std::abort();
        for (const auto& ref : box.refs) {
            if (!import_record_batch(*folder, ref, sink, cancel)) std::abort();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (sink.entries != kEntries) std::abort();
        state.SetIterationTime(seconds);
        state.counters["entries_per_s"] = double(sink.entries) / seconds;
        g_reference.put_ratio(state, "x_decode_alone", seconds);
    }
}

BENCHMARK(BM_DecodeFromMemoryReference)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);
BENCHMARK(BM_OutboxToCountingSink)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
