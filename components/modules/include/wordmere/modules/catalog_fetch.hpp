#pragma once

// The download of one catalog or signature document for the check for module updates: from a
// public https address, no redirects, within a time budget, held to its size limit while it
// streams. Verifying and storing the pair is the module host's refresh.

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

}  // namespace wordmere::modules
