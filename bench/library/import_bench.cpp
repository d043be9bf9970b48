// A whole import through the library, end to end to "ready": a scripted importer delivers
// 1,000,000 entries (two headwords, a 300-byte article, one zone each) to the job's sink, and the
// jobs thread builds, verifies, publishes, indexes both phases and activates the package. Prints
// entries per second and each stage's share of the time, taken from the job's published events,
// beside a reference measured in the same run: the package writer alone on the same entries,
// which is the part of the work that no library code surrounds.
//
// WORDMERE_BENCH_ENTRIES sets another entry count (for profiling a shorter run);
// WORDMERE_BENCH_PROGRESS_MS another progress throttle interval (0 saves every report).

#include <fcntl.h>
#include <sys/file.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_backend.hpp"
#include "bench_entry.hpp"
#include "three_runs.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using Clock = std::chrono::steady_clock;
using library::ImportSummary;
using records::JobStage;

std::size_t entry_count() {
    if (const char* v = std::getenv("WORDMERE_BENCH_ENTRIES")) return std::stoul(v);
    return 1000000;
}

library::LibraryOptions options() {
    library::LibraryOptions o;
    if (const char* v = std::getenv("WORDMERE_BENCH_PROGRESS_MS")) {
        o.progress_interval = std::chrono::milliseconds(std::stoul(v));
    }
    return o;
}

const std::string& article() {
    static const std::string text = "<p>" + std::string(293, 'a') + "</p>";
    return text;
}

[[noreturn]] void die(const char* what, const model::AppError& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.to_text().c_str());
    std::abort();
}

// An importer that delivers `n` made-up entries as fast as the sink takes them.
class ScriptedBackend final : public bench::BenchBackend {
  public:
    explicit ScriptedBackend(std::size_t n)
        : BenchBackend(bench::made_up_binding("xq.bench.import.dsl")), n_(n) {}
    model::Result<ImportSummary> run_import(const library::ImportBinding&,
                                            const library::StoredSource&,
                                            const library::ImportOptions&, model::ImportSink& sink,
                                            const model::CancelToken&) override {
        model::DictionaryMetadata meta;
        meta.title = "Bench";
        if (auto r = sink.metadata(meta); !r) return std::unexpected(r.error());
        for (std::size_t i = 0; i < n_; ++i) {
            if (auto r = sink.entry(bench::bench_entry(i, article())); !r)
                return std::unexpected(r.error());
        }
        return ImportSummary{n_, 0, 0};
    }

  private:
    std::size_t n_;
};

base::UniqueFd lock(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) std::abort();
    return fd;
}

// The stages timed, each from its first event to the first event of the next one.
struct StageSpan {
    const char* name;
    JobStage from;
    JobStage to;
};
constexpr StageSpan kSpans[] = {
    {"build", JobStage::preparing, JobStage::package_verified},
    {"publish", JobStage::package_verified, JobStage::indexing_headwords},
    {"headwords", JobStage::indexing_headwords, JobStage::headwords_verified},
    {"activate", JobStage::headwords_verified, JobStage::active_fts_pending},
    {"fulltext", JobStage::active_fts_pending, JobStage::ready},
};

// The reference runs first; each import is also given as a multiple of its median.
bench::ReferenceRuns g_reference;

void BM_ImportToReady(benchmark::State& state) {
    const std::size_t n = entry_count();
    for (auto _ : state) {
        storage::testing::TempFolder dir;
        const fs::path profile = dir / "profile";
        fs::create_directories(profile);
        library::OpenedProfile opened;
        opened.folder = profile;
        opened.profile_lock = lock(dir / "profile.lock");
        opened.host_lock = lock(profile / "host.lock");
        auto backend = std::make_shared<ScriptedBackend>(n);
        auto service = library::LibraryService::open(std::move(opened), true, backend, options());
        if (!service) die("open", service.error());
        const fs::path source = dir / "source.dsl";
        storage::testing::write_file(source, "bench");
        library::StoredSource s;
        s.main = source;
        auto selection = service->register_import_selection_default(s);
        if (!selection) die("select", selection.error());
        auto events = service->subscribe_events();

        const auto start = Clock::now();
        auto job = service->start_import({1, *selection, std::nullopt, {}}, backend->binding());
        if (!job) die("start", job.error());
        std::map<JobStage, Clock::time_point> first_seen;
        std::uint64_t saves = 0;  // every saved change of the job publishes one snapshot
        for (;;) {
            auto e = events.recv_for(std::chrono::minutes(10));
            if (!e) std::abort();
            ++saves;
            first_seen.try_emplace(e->stage, Clock::now());
            if (records::is_final_stage(e->stage)) {
                if (e->stage != JobStage::ready) die("job", *e->error);
                break;
            }
        }
        const auto end = Clock::now();
        const double total = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(total);
        state.counters["entries_per_s"] = double(n) / total;
        state.counters["record_saves"] = double(saves);
        g_reference.put_ratio(state, "x_writer_alone", total);
        for (const auto& span : kSpans) {
            const auto a = first_seen.find(span.from);
            const auto b = first_seen.find(span.to);
            if (a == first_seen.end() || b == first_seen.end()) continue;
            state.counters[std::string("share_") + span.name] =
                std::chrono::duration<double>(b->second - a->second).count() / total;
        }
    }
}

// The reference: the package writer alone, creation to the end of finish (verification
// included), on the same entries.
void BM_WriterAloneReference(benchmark::State& state) {
    const std::size_t n = entry_count();
    for (auto _ : state) {
        storage::testing::TempFolder dir;
        const auto start = Clock::now();
        auto writer = storage::PackageWriter::create(dir / "staged",
                                                     model::PackageMetadata::make("bench", "v1"));
        if (!writer) die("create", writer.error());
        for (std::size_t i = 0; i < n; ++i) {
            if (auto r = writer->entry(bench::bench_entry(i, article())); !r)
                die("entry", r.error());
        }
        auto finished = std::move(*writer).finish();
        if (!finished) die("finish", finished.error());
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        g_reference.add(total);
        state.SetIterationTime(total);
        state.counters["entries_per_s"] = double(n) / total;
    }
}

BENCHMARK(BM_WriterAloneReference)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);
BENCHMARK(BM_ImportToReady)->Apply(bench::three_timed_runs)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
