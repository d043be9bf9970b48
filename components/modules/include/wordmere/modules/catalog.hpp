#pragma once

// The signed module catalog: the one address rule that catalog, signature and release addresses
// share, the verification of a downloaded (or stored) catalog against the trust state and the
// catalog stored before it, and the application's reading of the stored catalog. A catalog that
// verifies may replace the stored one: revisions never go back, and a revision comes again only
// with the same bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/base/url.hpp"
#include "wordmere/contracts/catalog.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/modules/trust.hpp"

namespace wordmere::modules {

class ModuleManager;

inline constexpr std::size_t kMaxCatalogUrlBytes = 4096;
inline constexpr std::size_t kMaxCatalogBytes = 8388608;
inline constexpr std::size_t kMaxCatalogSignatureBytes = 4096;
inline constexpr std::size_t kMaxCatalogReleases = 4096;
inline constexpr std::uint64_t kMaxReleaseArchiveBytes = 268435456;

struct VerifiedCatalog {
    // Entries in document order.
    contracts::ModuleCatalogSnapshot snapshot;
    std::string sha256;
    std::uint64_t revision = 0;
};

// What verification needs of the catalog stored before.
struct PreviousCatalog {
    std::string sha256;
    std::uint64_t revision = 0;
};

// An https URL with a host and no user name, password or fragment; a port, path and query may be
// there.
bool is_public_https_url(const base::Url& url);

// Pure: size, signature under the catalog domain, the strict document, then (with a previous
// catalog) the revision rule, then every release (reference agrees with its manifest, size and
// digest in bounds, no (id, version, target) twice, a public https address).
Result<VerifiedCatalog> verify_module_catalog(std::string_view catalog, std::string_view signature,
                                              const TrustState& trust,
                                              const std::optional<PreviousCatalog>& previous);

// The application's reading of catalog bytes it stored after they verified (ordinary JSON rules:
// object or array form, entries then revision). Failures are the reader's own.
json::Read<contracts::ModuleCatalogSnapshot> catalog_snapshot_from_app_json(std::string_view text);
json::Read<contracts::CatalogEntry> catalog_entry_from_app_json(std::string_view text);

// The stored catalog verified again with a copy of the trust state in force; with none stored an
// empty snapshot of revision 0.
Result<contracts::ModuleCatalogSnapshot> load_verified_catalog(ModuleManager& manager);

}  // namespace wordmere::modules
