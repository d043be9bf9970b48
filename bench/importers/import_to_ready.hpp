#pragma once

// What the import benchmarks share: an import back-end that runs one importer module's worker
// through the Core's worker runtime, a fake one for the in-process reference, and one import run
// by the library's jobs thread from the start to "ready".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_backend.hpp"
#include "wordmere/library/import_backend.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::bench {

[[noreturn]] inline void die(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    std::abort();
}

// The module's worker, started and supervised by the Core's worker runtime, its outbox read by
// the Core's batch reader into the job's sink: the road of a real import.
class WorkerRuntimeBackend final : public BenchBackend {
  public:
    explicit WorkerRuntimeBackend(worker::WorkerLaunch launch);
    model::Result<library::ImportSummary> run_import(const library::ImportBinding&,
                                                     const library::StoredSource& source,
                                                     const library::ImportOptions& options,
                                                     model::ImportSink& sink,
                                                     const model::CancelToken& cancel) override;

  private:
    worker::WorkerLaunch launch_;
};

// The in-process reference: `read` gives the source's records straight to the job's sink, with
// the binding of the module it stands in for.
class InProcessBackend final : public BenchBackend {
  public:
    using Read = std::function<model::Result<library::ImportSummary>(
        const library::StoredSource& source, model::ImportSink& sink)>;
    InProcessBackend(const worker::WorkerLaunch& launch, Read read);
    model::Result<library::ImportSummary> run_import(const library::ImportBinding&,
                                                     const library::StoredSource& source,
                                                     const library::ImportOptions&,
                                                     model::ImportSink& sink,
                                                     const model::CancelToken&) override {
        return read_(source, sink);
    }

  private:
    Read read_;
};

// One import of `main` (with its attachments) to "ready" in a fresh profile; its seconds. With
// `profile_bytes`, also the bytes of the profile's files once the dictionary is ready.
double import_to_ready(std::shared_ptr<BenchBackend> backend, const std::filesystem::path& main,
                       const std::vector<std::filesystem::path>& attachments = {},
                       std::uint64_t* profile_bytes = nullptr);

}  // namespace wordmere::bench
