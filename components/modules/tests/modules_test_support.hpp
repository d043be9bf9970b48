/*
 * Builds contract values for tests in memory, with no archive or database behind them. A manifest
 * made from an ID and a version text is wrapped into a catalog entry, whose reference joins the
 * manifest's identity with a digest chosen by the caller. Version texts go through the real
 * parser, so they must be well formed.
 */
#pragma once

// Records for the module tests: manifests, references and catalog entries small enough to read.

#include <string>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/catalog.hpp"
#include "wordmere/contracts/manifest.hpp"

namespace wordmere::modules::testing {

inline contracts::Version ver(const std::string& text) {
    return contracts::Version::parse(text).value();
}

// An archive digest made of one repeated hexadecimal digit.
inline std::string digest(char c) {
    return std::string(64, c);
}

// The entrypoint is also listed in `files` with its executable flag set, so a test that renames
// one has to rename the other. The size 4 and the digest of 64 'a' characters describe no real
// bytes.
inline contracts::ModuleManifestV1 worker_manifest(const std::string& id,
                                                   const std::string& version) {
    contracts::ModuleManifestV1 m;
    m.module_id = id;
    m.version = ver(version);
    m.kind = contracts::ModuleKind::worker;
    m.target = std::string(contracts::kCoreTarget);
    m.requires_.host_api = "^1";
    m.requires_.worker_protocol = 1;
    m.requires_.import_contract = 1;
    m.provides = {"import.dsl"};
    m.permissions = {"import.emit", "source.read"};
    m.source_filters = {contracts::SourceFilter{"DSL", {"dsl"}, true}};
    m.entrypoint = "payload/worker";
    m.files = {contracts::ModuleFile{"payload/worker", 4, digest('a'), true}};
    m.provenance.sdk = ver("1.0.0");
    return m;
}

// Two entries of one manifest can differ only through `hash`.
inline contracts::CatalogEntry entry_of(const contracts::ModuleManifestV1& m, char hash) {
    contracts::CatalogEntry e;
    e.manifest = m;
    e.module_ref = m.module_ref(digest(hash));
    e.archive_bytes = 100;
    e.url = "https://example.org/" + m.module_id + ".wmmod";
    return e;
}

inline contracts::CatalogEntry entry(const std::string& id, const std::string& version, char hash) {
    return entry_of(worker_manifest(id, version), hash);
}

inline contracts::CoreCapabilities core() {
    return contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget).value();
}

}  // namespace wordmere::modules::testing
