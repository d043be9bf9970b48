// The check for module updates: the signed catalog fetched, then verified against the stored one
// and stored in its place under the module operation permit.

#include "operation_shared.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/catalog.hpp"
#include "wordmere/modules/registry_inventory.hpp"

namespace wordmere::module_host {

namespace code = model::code;
using model::AppError;
using model::Result;

namespace {

// The stored catalog as a refresh compares with it: its revision and digest. Stored
// bytes that no longer read cannot be compared with anything, so they do not count as a previous
// catalog: the download, which must verify all the same, takes their place instead of every
// later refresh failing on them.
Result<std::optional<modules::PreviousCatalog>> previous_catalog(
    const std::optional<modules::SignedBytes>& stored) {
    if (!stored) return std::nullopt;
    auto old = modules::catalog_snapshot_from_app_json(stored->bytes);
    if (!old) return std::nullopt;
    auto digest = base::sha256_hex(stored->bytes);
    if (!digest) return std::unexpected(AppError::from_io_error(digest.error()));
    return modules::PreviousCatalog{std::move(*digest), old->revision};
}

}  // namespace

Result<void> check_catalog_url_lengths(const records::CatalogUrls& urls) {
    if (urls.url.size() > modules::kMaxCatalogUrlBytes ||
        urls.signature_url.size() > modules::kMaxCatalogUrlBytes) {
        return model::fail(code::module_catalog_url_invalid, "Адрес каталога слишком длинный");
    }
    return {};
}

Result<std::uint64_t> ModuleOperationService::check_module_updates(
    const records::CatalogUrls& urls) {
    if (auto r = check_catalog_url_lengths(urls); !r) return std::unexpected(std::move(r.error()));
    auto& manager = *shared_->config.manager;
    const auto& options = shared_->config.catalog_fetch;
    // Nothing else holds the token: a refresh is not cancelled once it has started.
    const model::CancelToken cancel;
    auto catalog =
        modules::fetch_module_catalog(urls.url, modules::kMaxCatalogBytes, cancel, options);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    auto signature = modules::fetch_module_catalog(
        urls.signature_url, modules::kMaxCatalogSignatureBytes, cancel, options);
    if (!signature) return std::unexpected(std::move(signature.error()));

    modules::HeldPermit permit = manager.lock_module_operations();
    auto stored = [&] {
        auto db = manager.lock_module_registry();
        return modules::read_stored_catalog(*db);
    }();
    if (!stored) return std::unexpected(std::move(stored.error()));
    const modules::TrustState trust = manager.copy_trust_state();
    auto previous = previous_catalog(*stored);
    if (!previous) return std::unexpected(std::move(previous.error()));
    auto verified = modules::verify_module_catalog(*catalog, *signature, trust, *previous);
    if (!verified) return std::unexpected(std::move(verified.error()));
    {
        auto db = manager.lock_module_registry();
        if (auto r = modules::store_module_catalog(*db, *catalog, *signature); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    return verified->revision;
}

}  // namespace wordmere::module_host
