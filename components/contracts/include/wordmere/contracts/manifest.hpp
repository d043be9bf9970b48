#pragma once

// A module's manifest (module.json): what it is, what it needs of the Core, its files and
// permissions, read strictly because it is signed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

struct CoreCapabilities;
struct RequirementError;

enum class ModuleKind { ui, worker };

inline auto describe(json::of<ModuleKind>) {
    return json::enumeration<ModuleKind>("ModuleKind", "ui", "worker");
}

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

    // Only `host_api` is required; the others are absent when missing or null, may be left off
    // the end of the array form, and are written only when present.
    friend auto describe(json::of<ModuleRequirements>) {
        using R = ModuleRequirements;
        return json::record(
            "ModuleRequirements", json::required("host_api", &R::host_api),
            json::defaulted("ui_sdk", &R::ui_sdk).skip_if_none(),
            json::defaulted("worker_protocol", &R::worker_protocol).skip_if_none(),
            json::defaulted("import_contract", &R::import_contract).skip_if_none(),
            json::defaulted("export_contract", &R::export_contract).skip_if_none(),
            json::defaulted("min_core_version", &R::min_core_version).skip_if_none());
    }
};

struct ModuleFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
    bool executable = false;

    friend bool operator==(const ModuleFile&, const ModuleFile&) = default;
    friend auto describe(json::of<ModuleFile>) {
        return json::record("ModuleFile", json::required("path", &ModuleFile::path),
                            json::required("bytes", &ModuleFile::bytes),
                            json::required("sha256", &ModuleFile::sha256),
                            json::required("executable", &ModuleFile::executable));
    }
};

struct SourceFilter {
    std::string label;
    std::vector<std::string> extensions;
    bool primary = false;

    friend bool operator==(const SourceFilter&, const SourceFilter&) = default;
    friend auto describe(json::of<SourceFilter>) {
        return json::record("SourceFilter", json::required("label", &SourceFilter::label),
                            json::required("extensions", &SourceFilter::extensions),
                            json::required("primary", &SourceFilter::primary));
    }
};

struct BuildProvenance {
    std::string git_sha;
    std::map<std::string, std::string> lockfiles;
    std::map<std::string, std::string> toolchains;
    Version sdk;

    friend bool operator==(const BuildProvenance&, const BuildProvenance&) = default;
    friend auto describe(json::of<BuildProvenance>) {
        return json::record("BuildProvenance", json::required("git_sha", &BuildProvenance::git_sha),
                            json::required("lockfiles", &BuildProvenance::lockfiles),
                            json::required("toolchains", &BuildProvenance::toolchains),
                            json::required("sdk", &BuildProvenance::sdk));
    }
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

    // One JSON text holding a manifest; only white space may follow it (a byte-order mark or any
    // other byte fails). Read from `module.json` of an installed module and from stored catalog
    // entries.
    static json::Read<ModuleManifestV1> from_module_json(std::string_view bytes);
    static json::Read<ModuleManifestV1> from_json_value(const json::Value& value);
    // `module.json` of a package: the strict reading of signed documents, "module_json_invalid".
    static model::Result<ModuleManifestV1> from_strict_json(std::string_view bytes);
    // The installed `module.json` of a module about to run as a worker: any read failure gives
    // "invalid_data", a manifest whose kind is not worker "worker_kind_invalid".
    static model::Result<ModuleManifestV1> read_installed_worker(std::string_view bytes);

    // Compact text, members in declaration order; `description` left out when absent and
    // `source_filters` when empty.
    std::string to_json_bytes() const;
    // The same members as a JSON value; two manifests are the same when these values are equal.
    json::Value to_json_value() const;

    friend auto describe(json::of<ModuleManifestV1>) {
        using M = ModuleManifestV1;
        using Dependencies = json::MapCodec<std::string, std::string, ModuleIdCodec>;
        return json::record(
            "ModuleManifestV1", json::required("manifest_version", &M::manifest_version),
            json::required("module_id", &M::module_id).with<ModuleIdCodec>(),
            json::required("version", &M::version), json::required("kind", &M::kind),
            json::required("target", &M::target),
            json::defaulted("description", &M::description).skip_if_none(),
            json::required("requires", &M::requires_),
            json::defaulted("dependencies", &M::dependencies).with<Dependencies>(),
            json::defaulted("provides", &M::provides),
            json::defaulted("permissions", &M::permissions),
            json::defaulted("source_filters", &M::source_filters).skip_if_empty(),
            json::required("entrypoint", &M::entrypoint), json::required("files", &M::files),
            json::required("provenance", &M::provenance));
    }
};

// Entries whose path ends in ".js" / ".css", compared byte for byte.
std::size_t count_js_files(const std::vector<ModuleFile>& files);
std::size_t count_css_files(const std::vector<ModuleFile>& files);

}  // namespace wordmere::contracts
