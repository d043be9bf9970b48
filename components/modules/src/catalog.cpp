#include "wordmere/modules/catalog.hpp"

#include <set>
#include <tuple>

#include "wordmere/base/sha256.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/manager.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleCatalogSnapshot;

namespace {

// The stored catalog as the application reads it: entries first in the array form.
struct AppCatalog {
    std::vector<CatalogEntry> entries;
    std::uint64_t revision = 0;

    friend auto describe(json::of<AppCatalog>) {
        return json::record("ModuleCatalogSnapshot",
                            json::required("entries", &AppCatalog::entries),
                            json::required("revision", &AppCatalog::revision));
    }
};

// (id, version, target), versions compared in every part.
struct ReleaseKey {
    const contracts::ModuleRef* ref;
    friend bool operator<(const ReleaseKey& a, const ReleaseKey& b) {
        if (a.ref->id != b.ref->id) return a.ref->id < b.ref->id;
        if (auto c = a.ref->version <=> b.ref->version; c != 0) return c < 0;
        return a.ref->target < b.ref->target;
    }
};

bool entry_agrees(const CatalogEntry& e) {
    const auto& ref = e.module_ref;
    return ref.id == e.manifest.module_id && ref.version == e.manifest.version &&
           ref.target == e.manifest.target && e.manifest.manifest_version == 1 &&
           is_sha256_text(ref.archive_sha256) && e.archive_bytes >= 1 &&
           e.archive_bytes <= kMaxReleaseArchiveBytes;
}

Result<std::string> digest_of(std::string_view bytes) {
    auto digest = base::sha256_hex(bytes);
    if (!digest) return std::unexpected(model::AppError::from_io_error(digest.error()));
    return std::move(*digest);
}

}  // namespace

bool is_public_https_url(const base::Url& url) {
    return url.scheme == "https" && !url.host.empty() && url.username.empty() &&
           url.password.empty() && !url.fragment;
}

Result<VerifiedCatalog> verify_module_catalog(std::string_view catalog, std::string_view signature,
                                              const TrustState& trust,
                                              const std::optional<PreviousCatalog>& previous) {
    if (catalog.size() > kMaxCatalogBytes) {
        return model::fail(code::module_catalog_oversize, "Каталог модулей слишком велик");
    }
    auto signer = verify_detached_signature(trust, contracts::kCatalogDomain, catalog, signature);
    if (!signer) return std::unexpected(std::move(signer.error()));
    auto snapshot = ModuleCatalogSnapshot::from_strict_json(catalog);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto sha256 = digest_of(catalog);
    if (!sha256) return std::unexpected(std::move(sha256.error()));
    if (previous) {
        if (snapshot->revision < previous->revision) {
            return model::fail(code::module_catalog_stale, "Каталог модулей устарел");
        }
        if (snapshot->revision == previous->revision && *sha256 != previous->sha256) {
            return model::fail(code::module_catalog_conflict,
                               "Одна ревизия каталога имеет разное содержимое");
        }
    }
    if (snapshot->revision == 0 || snapshot->entries.size() > kMaxCatalogReleases) {
        return model::fail(code::module_catalog_invalid, "Недопустимая ревизия или число релизов");
    }
    std::set<ReleaseKey> seen;
    for (const auto& e : snapshot->entries) {
        if (!entry_agrees(e)) {
            return model::fail(code::module_catalog_entry_invalid,
                               "Некорректная ссылка релиза в каталоге");
        }
        if (!seen.insert(ReleaseKey{&e.module_ref}).second) {
            return model::fail(code::module_version_conflict, "Релиз повторяется в каталоге");
        }
        auto url = base::parse_url(e.url);
        if (!url) return model::fail(code::module_catalog_url_invalid, "Некорректный адрес релиза");
        if (!is_public_https_url(*url)) {
            return model::fail(code::module_catalog_url_invalid,
                               "Релиз должен иметь публичный HTTPS-адрес без credentials");
        }
    }
    const std::uint64_t revision = snapshot->revision;
    return VerifiedCatalog{std::move(*snapshot), std::move(*sha256), revision};
}

json::Read<ModuleCatalogSnapshot> catalog_snapshot_from_app_json(std::string_view text) {
    auto read = json::from_text<AppCatalog>(text);
    if (!read) return std::unexpected(std::move(read.error()));
    ModuleCatalogSnapshot out;
    out.revision = read->revision;
    out.entries = std::move(read->entries);
    return out;
}

json::Read<CatalogEntry> catalog_entry_from_app_json(std::string_view text) {
    return json::from_text<CatalogEntry>(text);
}

Result<ModuleCatalogSnapshot> load_verified_catalog(ModuleManager& manager) {
    auto stored = [&] {
        auto db = manager.lock_module_registry();
        return read_stored_catalog(*db);
    }();
    if (!stored) return std::unexpected(std::move(stored.error()));
    const TrustState trust = manager.copy_trust_state();
    if (!*stored) return ModuleCatalogSnapshot{};
    auto verified = verify_module_catalog((*stored)->bytes, (*stored)->signature, trust, {});
    if (!verified) return std::unexpected(std::move(verified.error()));
    return std::move(verified->snapshot);
}

}  // namespace wordmere::modules
