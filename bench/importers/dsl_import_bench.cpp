// A generated DSL dictionary of 1,000,000 cards imported end to end to "ready": the DSL worker
// program reads it and hands its records over its outbox, and the library's jobs thread builds,
// verifies, publishes, indexes and activates the package. Printed beside a reference measured in
// the same run: the same cards read in-process by the same reader and given straight to the
// job's sink (a fake back-end), so the ratio is the cost of the worker and its protocol.
//
// WORDMERE_BENCH_CARDS sets another card count.

#include <fcntl.h>
#include <sys/file.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsl_reader.hpp"
#include "fake_host.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;
using library::ImportSummary;
using records::JobStage;

std::size_t card_count() {
    if (const char* v = std::getenv("WORDMERE_BENCH_CARDS")) return std::stoul(v);
    return 1000000;
}

[[noreturn]] void die(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    std::abort();
}

// One folder for the whole run: the dictionary, and the module folder of the worker.
struct Fixture {
    storage::testing::TempFolder dir;
    fs::path dsl;
    fs::path module_root;

    Fixture() {
        dsl = dir / "bench.dsl";
        std::ofstream out(dsl, std::ios::binary);
        out << "\xEF\xBB\xBF#NAME \"Bench\"\n#INDEX_LANGUAGE \"English\"\n"
               "#CONTENTS_LANGUAGE \"Russian\"\n\n";
        for (std::size_t i = 0; i < card_count(); ++i) {
            const std::string w = "word" + std::to_string(i);
            out << w << "\n"
                << w << "s\n\t[m1][b]" << w << "[/b] [p]n.[/p] [trn]перевод " << i
                << "[/trn][/m]\n\t[m2][ex]an example of " << w
                << " in a sentence[/ex] [com](see <<word" << (i + 1) << ">>)[/com][/m]\n";
        }
        module_root = dir / "module";
        worker_kit::testing::write_test_manifest(module_root, "xq.fenowl.import.dsl", "1.0.0");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

library::ModuleBinding binding() {
    library::ModuleBinding b;
    b.module_ref.id = "xq.fenowl.import.dsl";
    b.module_ref.version = contracts::Version{1, 0, 0, {}, {}};
    b.module_ref.target = "x86_64-unknown-linux-gnu";
    b.module_ref.archive_sha256 = std::string(64, 'a');
    b.worker_protocol = 1;
    b.import_contract = 1;
    return b;
}

class BackendBase : public library::ImportBackend {
  public:
    model::Result<std::vector<library::SourceFilter>> source_filters(std::string_view) override {
        return std::vector<library::SourceFilter>{};
    }
    model::Result<library::ImportBinding> resolve_importer(std::string_view) override {
        return binding();
    }
    model::Result<void> check_binding(const library::ImportBinding&) override { return {}; }
    model::Result<std::optional<library::ArchiveListing>> inspect_archive(
        const library::ImportBinding&, const library::StoredSource&, const library::ImportOptions&,
        const model::CancelToken&) override {
        return std::optional<library::ArchiveListing>();
    }
};

// The reference: the same reader in-process, each card straight into the job's sink.
class InProcessBackend final : public BackendBase {
  public:
    model::Result<ImportSummary> run_import(const library::ImportBinding&,
                                            const library::StoredSource& source,
                                            const library::ImportOptions&, model::ImportSink& sink,
                                            const model::CancelToken&) override {
        struct Sink final : import_dsl::DslSink {
            model::ImportSink& to;
            explicit Sink(model::ImportSink& t) : to(t) {}
            model::Result<void> header(const import_dsl::DslHeader& h) override {
                model::DictionaryMetadata m;
                m.title = h.name;
                m.index_language = h.index_language;
                m.contents_language = h.contents_language;
                return to.metadata(m);
            }
            model::Result<void> entry(model::ImportedEntry e, std::uint64_t,
                                      std::uint64_t) override {
                return to.entry(std::move(e));
            }
            model::Result<void> diagnostic(model::ImportDiagnostic d) override {
                return to.diagnostic(std::move(d));
            }
        } adapter(sink);
        auto bytes = import_dsl::open_source_bytes(source.main);
        if (!bytes) return std::unexpected(bytes.error());
        auto lines = import_dsl::LineReader::open(std::move(*bytes), std::nullopt);
        if (!lines) return std::unexpected(lines.error());
        auto read = import_dsl::read_dsl(**lines, "bench.dsl", adapter);
        if (!read) return std::unexpected(read.error());
        return ImportSummary{read->entries, 0, read->warnings};
    }
};

// The worker program over its pipes and outbox, its batches read by the Core's outbox reader
// into the job's sink.
class WorkerBackend final : public BackendBase {
  public:
    model::Result<ImportSummary> run_import(const library::ImportBinding&,
                                            const library::StoredSource& source,
                                            const library::ImportOptions&, model::ImportSink& sink,
                                            const model::CancelToken&) override {
        const fs::path outbox = fixture().dir / "outbox";
        fs::remove_all(outbox);
        fs::create_directories(outbox);
        try {
            worker_kit::testing::FakeHost host(WORDMERE_DSL_WORKER, fixture().module_root);
            if (host.next().type != "hello") die("worker", "no hello");
            host.send("start", worker_kit::testing::import_start_body(source.main, {}, outbox));
            const auto last = host.serve(outbox, sink);
            if (last.type != "complete") die("worker", last.body.dump());
            return ImportSummary{last.body["entries"].get<std::uint64_t>(),
                                 last.body["resources"].get<std::uint64_t>(),
                                 last.body["warnings"].get<std::uint64_t>()};
        } catch (const std::exception& e) {
            die("worker", e.what());
        }
    }
};

base::UniqueFd lock(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) std::abort();
    return fd;
}

// One import of the generated dictionary to "ready"; its seconds.
double import_to_ready(std::shared_ptr<library::ImportBackend> backend) {
    storage::testing::TempFolder dir;
    const fs::path profile = dir / "profile";
    fs::create_directories(profile);
    library::OpenedProfile opened;
    opened.folder = profile;
    opened.profile_lock = lock(dir / "profile.lock");
    opened.host_lock = lock(profile / "host.lock");
    auto service = library::LibraryService::open(std::move(opened), true, backend, {});
    if (!service) die("open", service.error().to_text());
    library::StoredSource s;
    s.main = fixture().dsl;
    auto selection = service->register_import_selection_default(s);
    if (!selection) die("select", selection.error().to_text());
    auto events = service->subscribe_events();
    const auto start = Clock::now();
    auto job = service->start_import({1, *selection, std::nullopt, {}}, binding());
    if (!job) die("start", job.error().to_text());
    for (;;) {
        auto e = events.recv_for(std::chrono::minutes(30));
        if (!e) die("job", "no event");
        if (records::is_final_stage(e->stage)) {
            if (e->stage != JobStage::ready) die("job", e->error->to_text());
            break;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<double> g_reference_seconds;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_FakeBackendReference(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        const double seconds = import_to_ready(std::make_shared<InProcessBackend>());
        g_reference_seconds.push_back(seconds);
        state.SetIterationTime(seconds);
        state.counters["cards_per_s"] = double(card_count()) / seconds;
    }
}

void BM_DslWorkerToReady(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        const double seconds = import_to_ready(std::make_shared<WorkerBackend>());
        state.SetIterationTime(seconds);
        state.counters["cards_per_s"] = double(card_count()) / seconds;
        if (const double ref = median(g_reference_seconds); ref > 0)
            state.counters["x_fake_backend"] = seconds / ref;
    }
}

double min_of(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double max_of(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

BENCHMARK(BM_FakeBackendReference)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", min_of)
    ->ComputeStatistics("max", max_of)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DslWorkerToReady)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", min_of)
    ->ComputeStatistics("max", max_of)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
