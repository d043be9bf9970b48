// The manager's checks of signed module metadata and core release descriptors, the revocation
// check of an artifact, the set kept for a core rollback, and the registration of a starter
// package.

#include <sys/stat.h>

#include "wordmere/contracts/strict.hpp"
#include "wordmere/modules/manager.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleRef;

// Checks a module's metadata without its archive. The signature is checked on the raw text before
// the manifest is parsed, so unsigned text does not reach the manifest parser.
Result<std::uint64_t> ModuleManager::verify_module_metadata(const ModuleRef& expected,
                                                            std::string_view module_json,
                                                            std::string_view module_sig) {
    if (module_json.size() > kMaxModuleJsonBytes || module_sig.size() > kMaxModuleSigBytes) {
        return model::fail(code::module_manifest_invalid, "Метаданные модуля слишком велики");
    }
    auto trust = lock_trust_state();
    if (auto r = trust->check_artifact(expected.archive_sha256); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto s =
            verify_detached_signature(*trust, contracts::kModuleDomain, module_json, module_sig);
        !s) {
        return std::unexpected(std::move(s.error()));
    }
    auto manifest = contracts::ModuleManifestV1::from_strict_json(module_json);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The ref is rebuilt from the manifest and the expected hash, so this compares the other
    // fields; the hash is not checked against archive bytes here.
    if (manifest->module_ref(expected.archive_sha256) != expected) {
        return model::fail(code::module_ref_mismatch, "Метаданные не соответствуют ModuleRef");
    }
    if (auto fit = manifest->check_compatibility(capabilities_); !fit) {
        return std::unexpected(contracts::requirement_error_to_app_error(std::move(fit.error())));
    }
    // Read under the same lock as the checks, so it is the revision they were made with.
    return trust->revision;
}

Result<void> ModuleManager::verify_core_descriptor_signature(std::string_view descriptor,
                                                             std::string_view signature) {
    if (descriptor.size() > kMaxCoreDescriptorBytes) {
        return model::fail(code::core_descriptor_invalid, "Descriptor Core слишком велик");
    }
    // Only checks that the text parses as strict JSON; the value is dropped and no field is
    // examined.
    if (auto v = contracts::parse_strict_json_value(descriptor); !v) {
        return std::unexpected(std::move(v.error()));
    }
    auto trust = lock_trust_state();
    auto signer = verify_detached_signature(*trust, contracts::kCoreDomain, descriptor, signature);
    if (!signer) return std::unexpected(std::move(signer.error()));
    return {};
}

Result<void> ModuleManager::check_artifact_not_revoked(std::string_view archive_sha256) {
    auto trust = lock_trust_state();
    return trust->check_artifact(archive_sha256);
}

// Replaces the whole set, with no merging. Code that takes both locks must take manager_lock_
// first, as here, or two threads could block each other.
void ModuleManager::replace_core_module_map(ModuleRefSet set) {
    std::lock_guard manager(manager_lock_);
    std::lock_guard rollback(core_rollback_mutex_);
    core_rollback_set_ = std::move(set);
}

Result<CatalogEntry> ModuleManager::install_starter_module(const std::filesystem::path& package) {
    // A copy, so that the trust lock is not held while the archive is imported and verified, and
    // both steps use the same state.
    const TrustState trust = copy_trust_state();
    auto imported = store_.import_archive(package, trust, capabilities_);
    if (!imported) return std::unexpected(std::move(imported.error()));
    auto cached = store_.archive_path(imported->module_ref);
    if (!cached) return std::unexpected(std::move(cached.error()));
    imported->archive.reset();
    // The entry is built from this second check, made on the archive at its path in the store, and
    // not from the result of the import.
    auto verified = verify_module_package(*cached, trust, capabilities_);
    if (!verified) return std::unexpected(std::move(verified.error()));
    struct stat st {};
    // Sizes the open file that was verified rather than the path, which could name another file by
    // now.
    if (::fstat(verified->archive.get(), &st) != 0) {
        return std::unexpected(model::AppError::from_errno(errno));
    }
    CatalogEntry entry;
    entry.module_ref = verified->module_ref;
    entry.manifest = verified->manifest;
    entry.archive_bytes = static_cast<std::uint64_t>(st.st_size);
    // A starter package was never downloaded: it has no address.
    entry.url = "";
    // Locked only now, after the file work, so that other registry users do not wait for it.
    auto db = lock_module_registry();
    if (auto r = record_module_version(*db, entry, verified->signer); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return entry;
}

}  // namespace wordmere::modules
