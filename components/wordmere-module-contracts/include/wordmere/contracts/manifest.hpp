#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

struct CoreCapabilities;
struct RequirementError;

enum class ModuleKind { ui, worker };

// What a module needs of the Core. The two requirement texts travel unparsed; the
// compatibility check parses them.
struct ModuleRequirements {
    std::string host_api;
    std::optional<std::string> ui_sdk;
    std::optional<std::uint32_t> worker_protocol;
    std::optional<std::uint32_t> import_contract;
    std::optional<std::uint32_t> export_contract;
    std::optional<Version> min_core_version;

    friend bool operator==(const ModuleRequirements&, const ModuleRequirements&) = default;
};

struct ModuleFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
    bool executable = false;

    friend bool operator==(const ModuleFile&, const ModuleFile&) = default;
};

struct SourceFilter {
    std::string label;
    std::vector<std::string> extensions;
    bool primary = false;

    friend bool operator==(const SourceFilter&, const SourceFilter&) = default;
};

struct BuildProvenance {
    std::string git_sha;
    std::map<std::string, std::string> lockfiles;
    std::map<std::string, std::string> toolchains;
    Version sdk;

    friend bool operator==(const BuildProvenance&, const BuildProvenance&) = default;
};

struct ModuleManifestV1 {
    std::uint32_t manifest_version = 1;
    std::string module_id;
    Version version;
    ModuleKind kind = ModuleKind::worker;
    std::string target;
    std::optional<std::string> description;
    ModuleRequirements requires_;  // JSON member "requires"
    std::map<std::string, std::string> dependencies;
    std::vector<std::string> provides;
    std::vector<std::string> permissions;
    std::vector<SourceFilter> source_filters;
    std::string entrypoint;
    std::vector<ModuleFile> files;
    BuildProvenance provenance;

    friend bool operator==(const ModuleManifestV1&, const ModuleManifestV1&) = default;

    // The reference of the build this manifest describes, packaged as the archive whose SHA-256
    // text is given (used unchanged).
    ModuleRef module_ref(std::string archive_sha256) const;

    // Measures the manifest against the Core; on success the host API version chosen for it.
    std::expected<Version, RequirementError> check_compatibility(
        const CoreCapabilities& core) const;
};

// Entries whose path ends in ".js" / ".css", compared byte for byte.
std::size_t count_js_files(const std::vector<ModuleFile>& files);
std::size_t count_css_files(const std::vector<ModuleFile>& files);

}  // namespace wordmere::contracts
