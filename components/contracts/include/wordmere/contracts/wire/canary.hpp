#pragma once

// The canary of an importer module's probe: what its sample import must deliver, and the limits
// and source rules of that description. Reading it from the package and checking what the import
// delivered is the worker runtime's.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/json/codec.hpp"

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

    // Reads the whole text as one record (only white space may follow it). The plain JSON
    // reader: a repeated member fails, a key repeated inside `resources` keeps the later value.
    static json::Read<CanaryExpectation> from_json_text(std::string_view text);

    friend auto describe(json::of<CanaryExpectation>) {
        using C = CanaryExpectation;
        return json::record(
            "CanaryExpectation", json::required("source", &C::source),
            json::defaulted("attachments", &C::attachments), json::required("entries", &C::entries),
            json::required("headwords", &C::headwords), json::required("texts", &C::texts),
            json::required("resources", &C::resources));
    }
};

// Whether the manifest lists `path` as a file that is not executable.
bool lists_data_file(const ModuleManifestV1& manifest, std::string_view path);

// The limits a description keeps: "worker_canary_failed" "Описание canary превысило пределы".
model::Result<void> check_canary_limits(const CanaryExpectation& expectation);
// `source`, then each attachment: at least 14 bytes beginning with "payload/probe/", no "." or
// ".." segment, NUL-free, and listed in the manifest as a non-executable file.
model::Result<void> check_canary_sources(const CanaryExpectation& expectation,
                                         const ModuleManifestV1& manifest);

}  // namespace wordmere::contracts::wire
