#pragma once

// The canary of an importer module's probe: what its sample import must deliver, and the sink
// that checks what it did deliver, within fixed limits.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/wire/outbox_batch.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/import_sink.hpp"

namespace wordmere::contracts::wire {

inline constexpr std::uint64_t kMaxCanaryDescriptionBytes = 1048576;
inline constexpr std::uint64_t kMaxCanaryEntries = 1024;
inline constexpr std::size_t kMaxCanaryAttachments = 32;
inline constexpr std::size_t kMaxCanaryTexts = 256;  // headwords and texts alike
inline constexpr std::size_t kMaxCanaryTextBytes = 4096;
inline constexpr std::size_t kMaxCanaryResources = 128;
inline constexpr std::uint64_t kMaxCanaryFileBytes = 8388608;  // one entry's html, one resource
inline constexpr std::string_view kCanaryDescriptionPath = "payload/probe.json";
inline constexpr std::string_view kCanarySourcePrefix = "payload/probe/";

// What the sample import of an importer module's probe must deliver ("payload/probe.json").
struct CanaryExpectation {
    std::string source;
    std::vector<std::string> attachments;
    std::uint64_t entries = 0;
    std::vector<std::string> headwords;
    std::vector<std::string> texts;
    std::map<std::string, std::string> resources;  // key to SHA-256 text

    friend bool operator==(const CanaryExpectation&, const CanaryExpectation&) = default;

    // Reads the whole open file as a stream (only white space may follow the record) and closes
    // it. The plain JSON reader: a repeated member fails, a key repeated inside `resources` keeps
    // the later value. A failed read of the file is reported in `read_error` (an errno value).
    static json::Read<CanaryExpectation> from_json_reader(base::UniqueFd file,
                                                          int* read_error = nullptr);

    friend auto describe(json::of<CanaryExpectation>) {
        using C = CanaryExpectation;
        return json::record(
            "CanaryExpectation", json::required("source", &C::source),
            json::defaulted("attachments", &C::attachments), json::required("entries", &C::entries),
            json::required("headwords", &C::headwords), json::required("texts", &C::texts),
            json::required("resources", &C::resources));
    }
};

// The limits a description keeps: "worker_canary_failed" "Описание canary превысило пределы".
model::Result<void> check_canary_limits(const CanaryExpectation& expectation);
// `source`, then each attachment: at least 14 bytes beginning with "payload/probe/", no "." or
// ".." segment, NUL-free, and listed in the manifest as a non-executable file.
model::Result<void> check_canary_sources(const CanaryExpectation& expectation,
                                         const ModuleManifestV1& manifest);

// The canary of an importer module found in its installed folder and checked: the module must
// be a worker, list a non-executable "payload/probe.json", and that file (at most 1 MiB, opened
// once and checked to be a regular file) must hold a description within the limits whose sources
// the manifest lists. Nothing when the module is an exporter ("export.mdict"), which is probed
// with the built-in export canary instead.
model::Result<std::optional<CanaryExpectation>> load_canary(
    const std::filesystem::path& module_folder, const ModuleManifestV1& manifest);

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

    // The comparison with the expectation and the worker's summary once the run completed.
    model::Result<void> check_result(const ImportSummary& summary) const;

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

}  // namespace wordmere::contracts::wire
