#pragma once

// What the import benchmarks share: an import back-end that runs one importer module's worker
// through the Core's worker runtime, a fake one for the in-process reference, and one import run
// by the library's jobs thread from the start to "ready".

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wordmere/library/import_backend.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::bench {

[[noreturn]] inline void die(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    std::abort();
}

// Answers every question of the job with the one importer module it was made for; the import
// itself is the subclass's.
class BenchBackend : public library::ImportBackend {
  public:
    explicit BenchBackend(library::ModuleBinding binding) : binding_(std::move(binding)) {}
    model::Result<std::vector<library::SourceFilter>> source_filters(std::string_view) override;
    model::Result<library::ImportBinding> resolve_importer(std::string_view) override;
    model::Result<void> check_binding(const library::ImportBinding&) override;
    model::Result<std::optional<library::ArchiveListing>> inspect_archive(
        const library::ImportBinding&, const library::StoredSource&, const library::ImportOptions&,
        const model::CancelToken&) override;

    const library::ModuleBinding& binding() const { return binding_; }

  private:
    library::ModuleBinding binding_;
};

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

// One import of `main` (with its attachments) to "ready" in a fresh profile; its seconds.
double import_to_ready(std::shared_ptr<BenchBackend> backend, const std::filesystem::path& main,
                       const std::vector<std::filesystem::path>& attachments = {});

}  // namespace wordmere::bench
