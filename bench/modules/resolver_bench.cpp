// Dependency resolution at its bounds: 4,096 releases, a search that runs into the limit of
// 4,096 candidate trials, beside a reference resolution of the same releases that succeeds at
// the first trial (index, candidate lists and one path; the part every plan pays). Three runs of
// each; min, median and max are printed, with the ratio of the medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "three_runs.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/resolver.hpp"

namespace {

using namespace wordmere;
using contracts::CatalogEntry;

CatalogEntry release(const std::string& id, const std::string& version,
                     std::map<std::string, std::string> deps, int n) {
    contracts::ModuleManifestV1 m;
    m.module_id = id;
    m.version = contracts::Version::parse(version).value();
    m.kind = contracts::ModuleKind::worker;
    m.target = std::string(contracts::kCoreTarget);
    m.requires_.host_api = "^1";
    m.requires_.worker_protocol = 1;
    m.requires_.import_contract = 1;
    m.provides = {"import.dsl"};
    m.entrypoint = "payload/worker";
    m.files = {contracts::ModuleFile{"payload/worker", 4, std::string(64, 'a'), true}};
    m.provenance.sdk = contracts::Version::parse("1.0.0").value();
    m.dependencies = std::move(deps);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digest(64, '0');
    for (int i = 0; i < 8; ++i)
        digest[static_cast<std::size_t>(i)] = kHex[(n >> (4 * i)) & 15];
    CatalogEntry e;
    e.manifest = m;
    e.module_ref = m.module_ref(digest);
    e.archive_bytes = 4096;
    e.url = "https://example.org/" + id + "/" + version + ".wmmod";
    return e;
}

// The root needs a and z; every z needs a module no release provides, so each (a, z) pair is a
// dead end found one step later: 1 + 64 * 65 trials would be needed, past the limit. The rest of
// the 4,096 releases belong to modules outside the search.
contracts::ModuleCatalogSnapshot catalog(bool solvable) {
    contracts::ModuleCatalogSnapshot c;
    c.revision = 1;
    int n = 0;
    c.entries.push_back(
        release("xq.bench.root", "1.0.0", {{"xq.bench.a", "*"}, {"xq.bench.z", "*"}}, n++));
    for (int i = 0; i < 64; ++i) {
        const std::string v = "1." + std::to_string(i) + ".0";
        c.entries.push_back(release("xq.bench.a", v, {}, n++));
        std::map<std::string, std::string> z_deps;
        if (!solvable) z_deps["xq.bench.missing"] = "^1";
        c.entries.push_back(release("xq.bench.z", v, z_deps, n++));
    }
    for (int m = 0; c.entries.size() < modules::kMaxResolverReleases; ++m) {
        for (int i = 0; i < 128 && c.entries.size() < modules::kMaxResolverReleases; ++i) {
            c.entries.push_back(release("xq.bench.other" + std::to_string(m),
                                        "1." + std::to_string(i) + ".0", {}, n++));
        }
    }
    return c;
}

void resolve(benchmark::State& state, bool solvable) {
    const auto c = catalog(solvable);
    const auto core = contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget).value();
    const modules::ActiveSetSnapshot snapshot{};
    const modules::UpdateRequest request{"xq.bench.root", std::nullopt, false};
    for (auto _ : state) {
        auto plan = modules::resolve_update_plan(request, snapshot, c, core);
        const bool expected =
            solvable ? plan.has_value()
                     : !plan && plan.error().code == model::code::module_resolver_limit;
        if (!expected) state.SkipWithError("unexpected outcome");
        benchmark::DoNotOptimize(plan);
    }
}

void BM_ResolveToTheTrialLimit(benchmark::State& state) {
    resolve(state, false);
}
void BM_ResolveReference(benchmark::State& state) {
    resolve(state, true);
}

BENCHMARK(BM_ResolveReference)->Unit(benchmark::kMillisecond)->Apply(bench::three_runs);
BENCHMARK(BM_ResolveToTheTrialLimit)->Unit(benchmark::kMillisecond)->Apply(bench::three_runs);

// The console table, then the two medians side by side.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto limit = medians_.find("BM_ResolveToTheTrialLimit");
        const auto reference = medians_.find("BM_ResolveReference");
        if (limit == medians_.end() || reference == medians_.end() || reference->second <= 0) {
            return;
        }
        std::printf("trial limit: %.2f ms median; reference: %.2f ms median; ratio %.1f\n",
                    limit->second, reference->second, limit->second / reference->second);
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
