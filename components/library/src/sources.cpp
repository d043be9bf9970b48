/*
 * Keeps the source files a user has chosen until an import takes them. Registering checks and
 * canonicalises the paths and stores them in the shared source_selections map under a fresh UUID.
 * That id can be spent once: claiming or discarding it removes the entry under the map's lock. The
 * remaining methods pass questions about importers and archives on to the import backend.
 */
#include <sys/stat.h>

#include "runner.hpp"
#include "state.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::library {

namespace fs = std::filesystem;
namespace code = model::code;

namespace detail {

Result<std::string> new_uuid() {
    auto id = base::new_uuid_v4();
    if (!id) return std::unexpected(AppError::from_io_error(id.error()));
    return std::move(*id);
}

}  // namespace detail

namespace {

// A chosen path as the selection keeps it: refused when it is a link, else made canonical.
Result<fs::path> checked_source_path(const fs::path& path) {
    // lstat examines the path itself, so a link as the last component is refused. Links in parent
    // folders are accepted and resolved by fs::canonical below.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    if (S_ISLNK(st.st_mode)) {
        return model::fail(code::unsafe_resource_path, "Выберите обычный файл или каталог");
    }
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return canonical;
}

}  // namespace

Result<std::string> LibraryService::register_import_selection(
    StoredSource source, std::optional<storage::TempDir> scratch,
    std::vector<StoredFingerprint> fingerprints) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    // Pointers into source, so that each canonical path replaces the original in place. The
    // attachments are not resized while these are in use.
    std::vector<fs::path*> paths{&source.main};
    for (auto& attachment : source.attachments)
        paths.push_back(&attachment);
    for (fs::path* path : paths) {
        auto canonical = checked_source_path(*path);
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        for (auto& fingerprint : fingerprints) {
            // A fingerprint is matched by the path as it was given, so this must run before *path
            // is overwritten. For example, a fingerprint for /a/../b/x.dsl is found by that text
            // and then renamed to /b/x.dsl. Only the first match is renamed.
            if (fingerprint.path.compare(*path) == 0) {
                fingerprint.path = *canonical;
                break;
            }
        }
        *path = std::move(*canonical);
    }
    auto id = detail::new_uuid();
    if (!id) return std::unexpected(std::move(id.error()));
    // The lock is taken only now, so the file system checks above do not hold up other users of
    // the map.
    std::lock_guard lock(state_->source_selections_lock);
    state_->source_selections.insert_or_assign(
        *id,
        detail::SourceSelection{std::move(source), std::move(fingerprints), std::move(scratch)});
    return std::move(*id);
}

Result<std::string> LibraryService::register_import_selection_default(StoredSource source) {
    return register_import_selection(std::move(source), std::nullopt, {});
}

// An unknown or already used id is silently ignored.
void LibraryService::discard_source_selection(std::string_view selection_id) {
    std::optional<detail::SourceSelection> dropped;
    {
        std::lock_guard lock(state_->source_selections_lock);
        if (auto it = state_->source_selections.find(selection_id);
            it != state_->source_selections.end()) {
            dropped.emplace(std::move(it->second));
            state_->source_selections.erase(it);
        }
    }
    // Its scratch folder goes here, outside the map's lock.
}

Result<storage::TempDir> LibraryService::create_source_staging_dir() {
    std::error_code ec;
    // Fails when the staging folder does not exist, since canonical needs an existing path.
    const fs::path staging = fs::canonical(detail::staging_root(*state_), ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // The name prefix matters: sweep_staging recognises leftover folders by ".source-" and deletes
    // them when the library is opened.
    auto dir = storage::create_temp_dir(".source-", "", 6, staging);
    if (!dir) return std::unexpected(AppError::from_io_error(dir.error()));
    return std::move(*dir);
}

// Hands a selection over for preparation together with a new work folder. Everything that can fail
// is done before the selection leaves the map, so after a refused binding or a failed folder
// creation the same id can be claimed again.
Result<ClaimedSourceSelection> LibraryService::claim_source_selection(std::string_view selection_id,
                                                                      ImportBinding binding,
                                                                      ImportOptions options) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (auto r = detail::ensure_import_allowed(*state_, binding); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = state_->import_backend->check_binding(binding); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto work = create_source_staging_dir();
    if (!work) return std::unexpected(std::move(work.error()));
    std::optional<detail::SourceSelection> selection;
    {
        std::lock_guard lock(state_->source_selections_lock);
        if (auto it = state_->source_selections.find(selection_id);
            it != state_->source_selections.end()) {
            // Find and erase happen under one lock, so of two calls with the same id only one gets
            // the selection and the other is told that it expired.
            selection.emplace(std::move(it->second));
            state_->source_selections.erase(it);
        }
    }
    if (!selection) {
        return model::fail(code::source_selection_expired, "Выберите исходные файлы повторно");
    }
    // The scratch folder travels with the source because the source's paths may point into it.
    return ClaimedSourceSelection{std::move(selection->source),
                                  std::move(selection->scratch),
                                  std::move(binding),
                                  std::move(options),
                                  std::move(*work),
                                  state_->import_backend};
}

Result<ImportBinding> LibraryService::dsl_import_capability() {
    return state_->import_backend->resolve_importer(kDslImportCapability);
}

Result<std::vector<SourceFilter>> LibraryService::dsl_source_filters() {
    return state_->import_backend->source_filters(kDslImportCapability);
}

Result<std::optional<ArchiveListing>> LibraryService::call_capability_provider(
    const ImportBinding& binding, const StoredSource& source, const ImportOptions& options,
    const CancelToken& cancel) {
    return state_->import_backend->inspect_archive(binding, source, options, cancel);
}

}  // namespace wordmere::library
