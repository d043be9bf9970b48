/*
 * Decides whether a Core build may replace the running one and whether other work stands in the
 * way. The checks read the runtime's capabilities, the active module set and the job library
 * through what the caller passes in, and change none of them. A refusal comes back as an error
 * with its own code, so callers can tell an old version from an incompatible module or a closed
 * profile.
 */
#include "wordmere/update/candidate.hpp"

#include <algorithm>

#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {

namespace code = model::code;

namespace {
constexpr std::uint32_t kJobPage = 100;
}

// Runs from the descriptor alone to the installed modules, and the first failed group decides the
// error. The descriptor is validated here as well, so a caller need not have done it before. With
// no active modules the loop adds nothing and the candidate passes.
Result<void> check_core_candidate(const CoreReleaseDescriptor& candidate,
                                  const CoreUpdateRuntime& runtime,
                                  const modules::ActiveSetSnapshot& active) {
    if (auto valid = candidate.validate(); !valid) return valid;
    // The version must be strictly newer, so offering the running version again is refused just
    // like a downgrade.
    if (!(candidate.version > runtime.capabilities.core_version) ||
        candidate.target != runtime.capabilities.target) {
        return model::fail(code::core_version_mismatch,
                           "Кандидат должен быть более новой версией Core для той же платформы");
    }
    if (!candidate.updater) {
        return model::fail(code::core_updater_missing, "Нет metadata штатного updater");
    }
    // The profile's schema must lie inside the candidate's inclusive range. Were it 5, a range of
    // 3 to 6 would pass and 6 to 8 would fail.
    if (candidate.schemas.min > kProfileSchema || candidate.schemas.max < kProfileSchema) {
        return model::fail(code::core_schema_incompatible,
                           "Кандидат не поддерживает текущую схему профиля");
    }
    // Incompatible ids are gathered rather than returned at the first hit, so the message names
    // them all. An active module with no stored version ends the loop at once, since there is no
    // manifest to check.
    std::string incompatible;
    for (const auto& [id, ref] : active.active) {
        const auto stored =
            std::find_if(active.versions.begin(), active.versions.end(),
                         [&](const auto& entry) { return entry.module_ref == ref; });
        if (stored == active.versions.end()) {
            return model::fail(code::core_module_missing,
                               "Активная версия модуля отсутствует в registry");
        }
        if (!stored->manifest.check_compatibility(candidate.capabilities)) {
            if (!incompatible.empty()) incompatible += ", ";
            incompatible += id;
        }
    }
    if (!incompatible.empty()) {
        return model::fail(
            code::core_modules_incompatible,
            "Сначала обновите или явно отключите несовместимые модули: " + incompatible);
    }
    return {};
}

Result<void> ensure_no_module_operation(const CoreUpdateRuntime& runtime) {
    // A runtime without this callback, or a callback that returns null, counts as no operation
    // running.
    if (!runtime.module_operations) return {};
    const auto watch = runtime.module_operations();
    if (watch && watch->any_module_operation_running()) {
        return model::fail(code::module_operation_active, "Дождитесь завершения операции модулей");
    }
    return {};
}

Result<std::uint64_t> count_unfinished_jobs(const CoreUpdateRuntime& runtime) {
    const auto library = runtime.library ? runtime.library() : nullptr;
    if (!library) return model::fail(code::core_profile_closed, "Профиль уже закрыт");
    std::uint64_t count = library->core_job_count();
    std::optional<std::string> after;
    for (;;) {
        auto page = library->list_jobs_page(after, kJobPage);
        if (!page) return std::unexpected(std::move(page.error()));
        for (const auto& job : *page) {
            if (!records::is_final_stage(job.stage)) ++count;
        }
        // A short page is the last one. With 250 jobs the pages hold 100, 100 and 50; with exactly
        // 200, a third, empty page ends the loop. Past this line the page is full, so back() below
        // has an element to give the next cursor.
        if (page->size() < kJobPage) break;
        after = page->back().job_id;
    }
    return count;
}

}  // namespace wordmere::update
