#pragma once

// Catalog documents for the tests: the JSON text of a snapshot and its detached signature by the
// fixture's author key.

#include <string>
#include <vector>

#include "signing.hpp"
#include "wordmere/contracts/catalog.hpp"
#include "wordmere/json/codec.hpp"

namespace wordmere::modules::testing {

inline std::string catalog_json(std::uint64_t revision,
                                const std::vector<contracts::CatalogEntry>& entries) {
    std::string out = "{\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        json::write_text(out, entries[i]);
    }
    return out + "],\"revision\":" + std::to_string(revision) + "}";
}

inline std::string catalog_sig(const TrustFixture& trust, std::string_view catalog) {
    return trust.author.detached("author", contracts::kCatalogDomain, catalog);
}

}  // namespace wordmere::modules::testing
