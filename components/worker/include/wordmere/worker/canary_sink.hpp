#pragma once

// The canary of an importer module's probe: its description read from the installed package,
// and the sink that receives the sample import, counts it against the description and keeps
// nothing else.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/wire/canary.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/model/import_sink.hpp"

namespace wordmere::worker {

using contracts::wire::CanaryExpectation;

// The canary of an importer module found in its installed folder and checked: the module must
// be a worker ("worker_kind_invalid" "Нужен worker probe"), list a non-executable
// "payload/probe.json" ("worker_canary_missing"), and that file (at most 1 MiB, opened once and
// checked to be a regular file) must hold a description within the limits whose sources the
// manifest lists. Nothing when the module is an exporter ("export.mdict"), which is probed with
// the built-in export canary instead.
model::Result<std::optional<CanaryExpectation>> load_canary(
    const std::filesystem::path& module_folder, const contracts::ModuleManifestV1& manifest);

// The sink of the canary import: counts entries, notes the expected headwords and texts it meets,
// hashes every resource, and keeps nothing else.
class CanarySink : public model::ImportSink {
  public:
    explicit CanarySink(CanaryExpectation expectation) : expectation_(std::move(expectation)) {}

    model::Result<void> entry(model::ImportedEntry entry) override;
    model::Result<void> metadata(model::DictionaryMetadata metadata) override;
    // A resource given by path is opened once; by descriptor, read from that descriptor.
    model::Result<void> resource(std::string key, std::filesystem::path file) override;
    model::Result<void> resource_fd(std::string key, int fd) override;

    // The comparison with the expectation and the worker's summary once the run completed:
    // "worker_canary_failed" "Worker не воспроизвёл эталонные статьи и ресурсы" with what was
    // seen and expected in `details`.
    model::Result<void> verify(const contracts::wire::ImportSummary& summary) const;

    std::uint64_t entries() const { return entries_; }
    const std::map<std::string, std::string>& resources() const { return resources_; }

  private:
    model::Result<void> add_resource(std::string key, int fd);

    CanaryExpectation expectation_;
    std::uint64_t entries_ = 0;
    std::set<std::string> headwords_found_;
    std::set<std::string> texts_found_;
    std::map<std::string, std::string> resources_;
};

}  // namespace wordmere::worker
