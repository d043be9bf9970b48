#pragma once

// The registry's module inventory: stored module versions with their status and signer, the
// inventory counter, the last verified catalog and the accepted trust documents. Each function
// takes the connection from a caller that holds the registry mutex; none decides anything about
// trust: they store what the callers verified and read it back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/modules/registry_db.hpp"
#include "wordmere/modules/signed_bytes.hpp"

namespace wordmere::modules {

// The three statuses a stored version may have.
inline constexpr std::string_view kStatusCached = "cached";
inline constexpr std::string_view kStatusInstalled = "installed";
inline constexpr std::string_view kStatusQuarantined = "quarantined";

struct VersionStatus {
    std::string status;
    std::string signer;
    friend bool operator==(const VersionStatus&, const VersionStatus&) = default;
};

// A new version as "cached"; a stored one keeps "installed" and otherwise becomes "cached", its
// first entry and signer kept. The same id, version and target under another archive hash is
// "module_version_conflict" with nothing written.
Result<void> record_module_version(DatabaseConnection& conn, const contracts::CatalogEntry& entry,
                                   std::string_view signer);
// Status change and counter in one transaction; an unknown version changes only the counter.
Result<void> set_module_version_status(DatabaseConnection& conn, const contracts::ModuleRef& ref,
                                       std::string_view status);
// Row deletion and counter in one transaction; an unknown version changes only the counter.
Result<void> delete_module_version(DatabaseConnection& conn, const contracts::ModuleRef& ref);

Result<std::optional<VersionStatus>> select_version_status_signer(DatabaseConnection& conn,
                                                                  const contracts::ModuleRef& ref);
Result<std::optional<std::string>> select_version_status(DatabaseConnection& conn,
                                                         const contracts::ModuleRef& ref);
Result<std::optional<contracts::CatalogEntry>> select_version_entry(
    DatabaseConnection& conn, const contracts::ModuleRef& ref);
// Every stored version, whatever its status, in ascending ref key; the first unreadable entry
// fails the whole list with "invalid_data".
Result<std::vector<contracts::CatalogEntry>> list_version_entries(DatabaseConnection& conn);

Result<std::uint64_t> select_inventory_revision(DatabaseConnection& conn);

// The stored catalog pair; the table is made on first use.
Result<std::optional<SignedBytes>> read_stored_catalog(DatabaseConnection& conn);
Result<void> store_module_catalog(DatabaseConnection& conn, std::string_view bytes,
                                  std::string_view signature);

// Stored trust documents in ascending revision.
Result<std::vector<SignedBytes>> read_trust_documents(DatabaseConnection& conn);
// All or none of the list; a revision already stored keeps its stored pair.
Result<void> store_trust_documents(DatabaseConnection& conn,
                                   const std::vector<SignedBytes>& documents);

}  // namespace wordmere::modules
