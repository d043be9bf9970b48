/*
 * Finds the installed worker module that provides an import capability and runs it to list an
 * archive or to import a source. resolve() turns a capability into a binding to one exact version;
 * the later calls take that binding and load that version through load_worker, without asking
 * which one is active now. load_worker returns the launch data together with the lease, and both
 * stay in a local variable until the worker's run is over. Bindings to the legacy importer are
 * recognised but not run here.
 */
#include "wordmere/worker/import_backend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "wordmere/model/codes/worker.hpp"

namespace wordmere::worker {

namespace {

using library::ImportBinding;
using library::LegacyBuiltinBinding;
using library::ModuleBinding;

constexpr std::size_t kMaxManifestBytes = 1048576;

bool provides(const ModuleManifestV1& manifest, std::string_view capability) {
    return std::ranges::find(manifest.provides, capability) != manifest.provides.end();
}

// The only contract pair accepted here, the same 1 and 1 that resolve() writes into a new binding.
bool contract_one(const ModuleBinding& b) {
    return b.worker_protocol == 1 && b.import_contract == 1;
}

// The first active worker version that provides the capability, walking the module ids in
// ascending byte order.
Result<ModuleRef> first_provider(InstalledModules& modules, std::string_view capability) {
    auto set = modules.read_active_set();
    if (!set) return std::unexpected(std::move(set.error()));
    for (const auto& [id, active] : set->active) {
        for (const auto& version : set->versions) {
            // The version must be the active one of its id: an installed but inactive version is
            // passed over even if it provides the capability. An active module without the
            // capability does not end the search; the next id is tried.
            if (version.module_ref == active &&
                version.manifest.kind == contracts::ModuleKind::worker &&
                provides(version.manifest, capability)) {
                return version.module_ref;
            }
        }
    }
    return model::fail(model::code::capability_unavailable,
                       "Установите совместимый модуль импорта");
}

Result<ModuleBinding> resolve(InstalledModules& modules, std::string_view capability) {
    auto ref = first_provider(modules, capability);
    if (!ref) return std::unexpected(std::move(ref.error()));
    // Looked up only to see that the version can be had. The result and its lease go at the
    // return, so the binding names a version without holding it, and load_worker has to look it up
    // again.
    auto installed = modules.find_installed_version(*ref);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return ModuleBinding{std::move(*ref), 1, 1};
}

Result<std::string> read_module_json(const std::filesystem::path& root) {
    const auto path = root / "module.json";
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    std::string bytes;
    char buf[65536];
    for (;;) {
        // The size is tested after each block, so at most one block beyond the limit is held in
        // memory. A manifest of exactly kMaxManifestBytes still passes.
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // The manager refuses larger manifests; here a larger one is simply not a manifest.
        if (bytes.size() > kMaxManifestBytes) return std::unexpected(AppError::invalid_data());
    }
    return bytes;
}

}  // namespace

Result<modules::ActiveSetSnapshot> ManagerModules::read_active_set() {
    return manager_->read_active_set();
}

Result<InstalledWorker> ManagerModules::find_installed_version(const ModuleRef& ref) {
    return manager_->find_installed_version(ref);
}

// Takes the manifest from the module.json in the installed folder at the time of the call, not
// from the lookup's result, so entrypoint and capabilities are those of the file as it is now. A
// file that read_installed_worker refuses stops the run before a process is started.
Result<LoadedWorker> load_worker(InstalledModules& modules, const ModuleRef& ref,
                                 const CancelToken& cancel) {
    auto installed = modules.find_installed_version(ref);
    if (!installed) return std::unexpected(std::move(installed.error()));
    auto bytes = read_module_json(installed->value.folder);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto manifest = ModuleManifestV1::read_installed_worker(*bytes);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
    LoadedWorker loaded;
    loaded.launch.module_ref = ref;
    loaded.launch.module_root = installed->value.folder;
    // Copied before the next line moves the manifest away.
    loaded.launch.entrypoint = manifest->entrypoint;
    loaded.launch.manifest = std::move(*manifest);
    // Handed over with the launch data; the caller keeps `loaded` until the worker has finished.
    loaded.lease = std::move(installed->lease);
    return loaded;
}

Result<std::vector<contracts::SourceFilter>> ModuleImportBackend::source_filters(
    std::string_view capability_id) {
    auto binding = resolve(*modules_, capability_id);
    if (!binding) return std::unexpected(std::move(binding.error()));
    // A second reading of the set, after the one inside resolve(). The set may have changed in
    // between, so the version just resolved is searched for again and may be gone; that case is
    // module_version_unavailable.
    auto set = modules_->read_active_set();
    if (!set) return std::unexpected(std::move(set.error()));
    const auto found = std::ranges::find_if(set->versions, [&](const contracts::CatalogEntry& e) {
        return e.module_ref == binding->module_ref;
    });
    if (found == set->versions.end()) {
        return model::fail(model::code::module_version_unavailable, "Worker недоступен");
    }
    return found->manifest.source_filters;
}

// The result names an exact version. A job that keeps it goes on with that version even if another
// one becomes active later.
Result<ImportBinding> ModuleImportBackend::resolve_importer(std::string_view capability_id) {
    auto binding = resolve(*modules_, capability_id);
    if (!binding) return std::unexpected(std::move(binding.error()));
    return ImportBinding(std::move(*binding));
}

// Tells, without starting a worker, whether a kept binding can still be used. The legacy kind is
// sorted out first because it has no contract numbers to compare.
Result<void> ModuleImportBackend::check_binding(const ImportBinding& binding) {
    const auto* module = std::get_if<ModuleBinding>(&binding);
    if (module == nullptr) {
        return model::fail(model::code::legacy_importer_unavailable,
                           "Для legacy-задачи нужна точная реализация; создайте новую задачу");
    }
    if (!contract_one(*module)) {
        return model::fail(model::code::worker_protocol_incompatible,
                           "Несовместимый контракт worker");
    }
    // Only a probe: its lease ends with this call, so run_import looks the version up again and
    // can still fail there.
    auto installed = modules_->find_installed_version(module->module_ref);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return {};
}

// An empty optional means that this binding offers no listing, and is not an error: a legacy
// binding, another contract, or a module without the inspect capability. Errors are left for a
// module that should be able to list but could not be loaded or run.
Result<std::optional<library::ArchiveListing>> ModuleImportBackend::inspect_archive(
    const ImportBinding& binding, const StoredSource& source, const ImportOptions& options,
    const CancelToken& cancel) {
    const auto* module = std::get_if<ModuleBinding>(&binding);
    if (module == nullptr || !contract_one(*module)) return std::nullopt;
    auto loaded = load_worker(*modules_, module->module_ref, cancel);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!provides(loaded->launch.manifest, kArchiveInspectCapability)) return std::nullopt;
    auto list = run_inspect_worker(loaded->launch, source, options, cancel);
    if (!list) return std::unexpected(std::move(list.error()));
    return library::ArchiveListing(std::move(*list));
}

// Stricter than inspect_archive: a legacy binding or another contract is an error here, since
// without a worker there is nothing to import with.
Result<ImportSummary> ModuleImportBackend::run_import(const ImportBinding& binding,
                                                      const StoredSource& source,
                                                      const ImportOptions& options,
                                                      model::ImportSink& sink,
                                                      const CancelToken& cancel) {
    const auto* module = std::get_if<ModuleBinding>(&binding);
    if (module == nullptr) {
        return model::fail(model::code::legacy_importer_unavailable,
                           "Точная legacy-реализация недоступна");
    }
    if (!contract_one(*module)) {
        return model::fail(model::code::worker_protocol_incompatible,
                           "Несовместимый контракт импорта");
    }
    auto loaded = load_worker(*modules_, module->module_ref, cancel);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // A source that names one member of an archive needs a module with the inspect capability. It
    // is refused before the worker starts, so the sink has received nothing; a source without a
    // chosen member passes with any module.
    if (source.archive_member && !provides(loaded->launch.manifest, kArchiveInspectCapability)) {
        return model::fail(model::code::archive_selection_unavailable,
                           "Для выбора словаря обновите модуль импорта DSL");
    }
    // The call finishes before `loaded` is destroyed, so the lease covers the worker's whole run.
    return run_import_worker(loaded->launch, source, options, sink, cancel);
}

}  // namespace wordmere::worker
