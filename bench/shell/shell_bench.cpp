// What the shell does on every page call and every page request: the command lookup, and
// serving the embedded document (decompress, fresh nonce, extended policy) and the page script.
#include <benchmark/benchmark.h>

#include "wordmere/records/command_table.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/permissions.hpp"
#include "wordmere/shell/serve.hpp"

namespace {

using namespace wordmere::shell;

// Items are single lookups, not passes over the table: each iteration resolves every name in
// commands(), so the count is iterations times kCommandCount.
void BM_FindEveryCommand(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& c : wordmere::records::commands())
            benchmark::DoNotOptimize(wordmere::records::command_index(c.name));
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<long>(wordmere::records::kCommandCount));
}
BENCHMARK(BM_FindEveryCommand);

void BM_RefuseNearMiss(benchmark::State& state) {
    const std::string_view misses[] = {"get-job", "Get_job", "module_callx", "x", "host_inf"};
    for (auto _ : state) {
        for (const auto m : misses)
            benchmark::DoNotOptimize(wordmere::records::command_index(m));
    }
    // The 5 is the length of misses and has to change with it; 1,000 iterations count as 5,000
    // refused lookups.
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_RefuseNearMiss);

void BM_PermissionCheck(benchmark::State& state) {
    // Built once ahead of the loop, so the timing covers permits() alone.
    const auto list = *command_permission_list();
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.permits("module_call", "main", "main", CallOrigin::local));
    }
}
BENCHMARK(BM_PermissionCheck);

void BM_ServeDocument(benchmark::State& state) {
    // The context is generated once and reused; only serving "/" is repeated and timed.
    const auto config = *generated_context(embedded_page_files());
    for (auto _ : state)
        benchmark::DoNotOptimize(serve_page_file(embedded_page_files(), config.serve, "/"));
}
BENCHMARK(BM_ServeDocument);

void BM_ServePageScript(benchmark::State& state) {
    const auto config = *generated_context(embedded_page_files());
    std::string script;
    // The last key ending in .js wins, and the added slash turns a key into a request path: "a.js"
    // becomes "/a.js".
    for (const auto& f : embedded_page_files().files) {
        if (f.key.ends_with(".js")) script = "/" + std::string(f.key);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto served = serve_page_file(embedded_page_files(), config.serve, script);
        // Adds up the body sizes actually served, so the reported rate is bytes of script per
        // second.
        bytes += served->body.size();
        benchmark::DoNotOptimize(served);
    }
    state.SetBytesProcessed(static_cast<long>(bytes));
}
BENCHMARK(BM_ServePageScript);

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
