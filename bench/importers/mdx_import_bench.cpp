// A generated MDX dictionary of 1,000,000 articles (with a small MDD) imported end to end to
// "ready": the MDX worker program, started and supervised by the Core's worker runtime, reads it
// with the MDict reader and hands its records over its outbox to the Core's batch reader, and
// the library's jobs thread builds, verifies, publishes, indexes and activates the package.
// Printed beside a reference measured in the same run: the same articles read in-process by the
// same reader and scan, given straight to the job's sink (a fake back-end), so the ratio is the
// cost of the worker and its protocol.
//
// WORDMERE_BENCH_ENTRIES sets another article count.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "html_scan.hpp"
#include "import_to_ready.hpp"
#include "mdict_writer.hpp"
#include "test_module.hpp"
#include "three_runs.hpp"
#include "wordmere/mdx/mdict.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using bench::die;
using library::ImportSummary;

std::size_t entry_count() {
    if (const char* v = std::getenv("WORDMERE_BENCH_ENTRIES")) return std::stoul(v);
    return 1000000;
}

std::string article(std::size_t i) {
    const std::string w = "word" + std::to_string(i);
    return "<p><b>" + w + "</b> <i>n.</i> перевод " + std::to_string(i) +
           "</p><p class=\"example\">an example of " + w +
           " in a sentence (see <a href=\"entry://word" + std::to_string(i + 1) + "\">word" +
           std::to_string(i + 1) + "</a>)</p>";
}

// The articles made again from their number whenever the writer asks for their bytes.
struct Generated final : export_mdict::RecordSource {
    std::vector<std::string> resources;
    model::Result<void> read(const export_mdict::MdictKey& key, std::uint64_t offset,
                             std::uint64_t length, std::string& out) override {
        std::string bytes = resources.empty() ? article(key.source) + '\0' : resources[key.source];
        out.append(bytes, offset, length);
        return {};
    }
};

const export_mdict::WriteTick kNoTick = [] { return model::Result<void>{}; };

// One folder for the whole run: the dictionary, and the module folder of the worker.
struct Fixture {
    storage::testing::TempFolder dir;
    fs::path mdx = dir / "bench.mdx";
    fs::path mdd = dir / "bench.mdd";
    worker::WorkerLaunch launch;

    Fixture() {
        export_mdict::MdictWriter words(mdx::MdictKind::Mdx);
        for (std::size_t i = 0; i < entry_count(); ++i) {
            if (auto a = words.add("word" + std::to_string(i), article(i).size() + 1, i); !a)
                die("add", a.error().to_text());
        }
        Generated articles;
        if (auto w = words.write(mdx, {"Bench", "A dictionary for the benchmark", ""}, articles,
                                 kNoTick);
            !w)
            die("mdx", w.error().to_text());
        export_mdict::MdictWriter media(mdx::MdictKind::Mdd);
        Generated files;
        files.resources = {"p { margin: 0 }", std::string(50000, 'i')};
        (void)media.add("\\bench.css", files.resources[0].size(), 0);
        (void)media.add("\\img\\logo.png", files.resources[1].size(), 1);
        if (auto w = media.write(mdd, {"Bench", "", ""}, files, kNoTick); !w)
            die("mdd", w.error().to_text());
        launch = worker_kit::testing::write_test_module(
            dir / "module",
            {"xq.fenowl.import.mdx", "import_contract", {"import.mdx"}, WORDMERE_MDX_WORKER});
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The reference: the same reader and scan in-process, each article straight into the job's sink.
model::Result<ImportSummary> read_in_process(const library::StoredSource& source,
                                             model::ImportSink& sink) {
    auto file = mdx::open_mdict(source.main.string(), mdx::MdictKind::Mdx, {});
    if (!file) die("open", file.error().describe());
    model::DictionaryMetadata meta;
    meta.title = (*file)->layout.header.title.value_or("");
    if (auto m = sink.metadata(meta); !m) return std::unexpected(m.error());
    mdx::MdxEntryIter it(**file);
    std::uint64_t n = 0;
    for (;;) {
        auto record = it.next();
        if (!record) die("read", record.error().describe());
        if (!*record) break;
        model::ImportedEntry e;
        e.source_id = std::to_string(++n);
        e.source_name = "bench.mdx";
        e.source_line = n;
        e.raw_headwords = {(*record)->key};
        e.headwords = {{(*record)->key, model::normalize_search_form((*record)->key),
                        model::HeadwordKind::primary}};
        e.display_headword = (*record)->key;
        auto scanned = import_mdx::scan_article_html((*record)->text);
        e.links = std::move(scanned.links);
        e.resource_keys = std::move(scanned.resource_keys);
        e.zones = {{model::ZoneKind::definition, std::move(scanned.text), std::nullopt}};
        e.html = std::move((*record)->text);
        e.source_fingerprint = std::string(64, 'a');
        if (auto r = sink.entry(std::move(e)); !r) return std::unexpected(r.error());
    }
    return ImportSummary{n, 0, 0};
}

bench::ReferenceRuns g_reference;

void BM_FakeBackendReference(benchmark::State& state) {
    const auto& f = fixture();
    g_reference.measure(state, {"entries_per_s", entry_count()}, [&] {
        return bench::import_to_ready(
            std::make_shared<bench::InProcessBackend>(f.launch, read_in_process), f.mdx);
    });
}

void BM_MdxWorkerToReady(benchmark::State& state) {
    const auto& f = fixture();
    g_reference.measure_against(state, {"entries_per_s", entry_count()}, "x_fake_backend", [&] {
        return bench::import_to_ready(std::make_shared<bench::WorkerRuntimeBackend>(f.launch),
                                      f.mdx, {f.mdd});
    });
}

BENCHMARK(BM_FakeBackendReference)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);
BENCHMARK(BM_MdxWorkerToReady)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
