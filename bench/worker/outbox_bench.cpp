// Import records through the outbox: decoding single lines, and whole checked batch files of
// 128 entry records delivered into a sink that keeps nothing. Prints entries per second.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wordmere/contracts/wire/records.hpp"
#include "wordmere/worker/outbox_batch.hpp"

using namespace wordmere;
using namespace wordmere::contracts::wire;
using namespace wordmere::worker;

namespace {

std::string entry_line(int i) {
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

std::string sha256_hex(std::string_view bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
    return out;
}

class NullSink : public model::ImportSink {
  public:
    std::uint64_t entries = 0;
    model::Result<void> entry(model::ImportedEntry) override {
        ++entries;
        return {};
    }
    model::Result<void> metadata(model::DictionaryMetadata) override { return {}; }
    model::Result<void> resource(std::string, std::filesystem::path) override { return {}; }
};

void BM_DecodeEntryLine(benchmark::State& state) {
    const std::string line = entry_line(42);
    for (auto _ : state) {
        auto record = ImportRecordV1::from_json_str(line);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeEntryLine);

void BM_ReadOutboxBatch(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wm-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::filesystem::path dir = tmpl;
    std::string text;
    for (int i = 0; i < 128; ++i)
        text += entry_line(i) + "\n";
    {
        std::ofstream out(dir / "batch-1", std::ios::binary);
        out << text;
    }
    const OutboxRefV1 ref{"batch-1", text.size(), sha256_hex(text), "1", "records"};
    model::CancelToken cancel;
    NullSink sink;
    for (auto _ : state) {
        auto r = import_record_batch(dir, ref, sink, cancel);
        if (!r) state.SkipWithError("batch failed");
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(static_cast<std::int64_t>(sink.entries));
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(sink.entries), benchmark::Counter::kIsRate);
    state.counters["entries_per_min"] =
        benchmark::Counter(static_cast<double>(sink.entries) * 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadOutboxBatch);

}  // namespace

BENCHMARK_MAIN();
