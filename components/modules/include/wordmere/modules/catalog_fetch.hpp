#pragma once

// The check for module updates, as far as the catalog goes: both documents fetched from their
// public https addresses (no redirects, at most 15 s each, held to their size limits while they
// stream), then, under the module operation permit, verified against the stored catalog and
// stored in its place. Nothing is stored unless every step passed.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "wordmere/model/cancel.hpp"
#include "wordmere/modules/catalog.hpp"

namespace wordmere::modules {

struct CatalogFetchOptions {
    // From connecting until the body is complete, per document.
    std::chrono::milliseconds request_budget{15000};
    // A PEM file of further trust anchors (a test server's certificate); empty in production.
    std::filesystem::path extra_ca_file;
};

// One document of at most `limit` bytes (a document of exactly `limit` bytes is accepted).
Result<std::string> fetch_module_catalog(std::string_view address, std::size_t limit,
                                         const model::CancelToken& cancel,
                                         const CatalogFetchOptions& options = {});

// Fetches the catalog, then its signature, waits for the operation permit and stores the pair
// once it verifies; gives what verified.
Result<VerifiedCatalog> check_module_catalog(ModuleManager& manager, const CatalogUrls& urls,
                                             const model::CancelToken& cancel,
                                             const CatalogFetchOptions& options = {});

}  // namespace wordmere::modules
