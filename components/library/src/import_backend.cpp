/*
 * Serves as the import backend when no importer can be used: source filters and archive inspection
 * give empty answers, while resolving, checking or running an importer fails with an error code
 * that names the reason. Two helpers beside it make the legacy binding and recognise the MDX one;
 * the import runner relies on them for jobs stored without a binding and for its permission check.
 */
#include "wordmere/library/import_backend.hpp"

#include <variant>

#include "wordmere/model/error_codes.hpp"

namespace wordmere::library {

namespace code = model::code;

ImportBinding legacy_builtin_binding() {
    return LegacyBuiltinBinding::dsl();
}

// A legacy binding makes get_if return null, so the answer is false without looking at ids.
bool is_mdx_binding(const ImportBinding& binding) {
    const auto* module = std::get_if<ModuleBinding>(&binding);
    return module && module->module_ref.id == kMdxImporterId;
}

Result<std::vector<SourceFilter>> UnavailableImportBackend::source_filters(std::string_view) {
    return std::vector<SourceFilter>{};
}

Result<ImportBinding> UnavailableImportBackend::resolve_importer(std::string_view) {
    return model::fail(code::capability_unavailable, "Установите совместимый модуль импорта");
}

Result<void> UnavailableImportBackend::check_binding(const ImportBinding&) {
    return model::fail(code::module_version_unavailable,
                       "Закреплённая версия импортёра недоступна");
}

Result<std::optional<ArchiveListing>> UnavailableImportBackend::inspect_archive(
    const ImportBinding&, const StoredSource&, const ImportOptions&, const CancelToken&) {
    // Success with an empty optional: the caller gets no listing, yet no error either.
    return std::optional<ArchiveListing>();
}

Result<ImportSummary> UnavailableImportBackend::run_import(const ImportBinding& binding,
                                                           const StoredSource&,
                                                           const ImportOptions&, model::ImportSink&,
                                                           const CancelToken&) {
    // The binding kind picks the error: a legacy job is told to start a new job with a module, a
    // module job that its pinned worker is unavailable.
    if (std::holds_alternative<LegacyBuiltinBinding>(binding)) {
        return model::fail(
            code::legacy_importer_unavailable,
            "Для legacy-задачи нужна точная реализация 0.1.0; создайте новую задачу с выбранным "
            "модулем");
    }
    return model::fail(code::module_version_unavailable, "Закреплённый worker недоступен");
}

}  // namespace wordmere::library
