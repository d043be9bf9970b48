/*
 * Records published dictionary packages, their manifests and the diagnostics of jobs in the
 * library database, and reads diagnostics back by page. Each catalog method holds lock_ while it
 * uses conn_, and the helpers ending in _locked are called with that lock already held. Writes
 * that belong together share one transaction, so an error before the commit returns without
 * committing any of them. Database failures are turned into application errors on the way out.
 */
#include <sys/stat.h>

#include <cstdint>

#include "catalog_sql.hpp"
#include "messages.hpp"
#include "model_io.hpp"
#include "wordmere/storage/catalog.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;
using detail::fail_db;

namespace {

// lstat does not follow links, so a symbolic link gives false even when it points to a regular
// file. A missing path gives false too.
bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<CatalogSnapshot> LibraryCatalog::register_published_version(
    std::string_view job_id, const FinishedPackage& published) {
    std::lock_guard guard(lock_);
    if (!is_plain_file(published.path / kManifestFile) ||
        !is_plain_file(published.path / kContentFile)) {
        return model::fail(model::code::incomplete_package, "Пакет ещё не готов");
    }
    const auto& package = published.manifest.package;
    {
        // The version row, the active version, the job's stage and the revision are committed
        // together, so a reader of the database cannot find a new active version while the job
        // still shows its old stage.
        auto tx = conn_.transaction();
        if (!tx) return fail_db(std::move(tx.error()));
        const std::string metadata_text = detail::package_metadata_json(package);
        const std::string manifest_text = detail::manifest_json(published.manifest);
        // OR IGNORE leaves the stored metadata as it is when this version was registered before.
        // json(?4) nests the manifest as an object; a plain bound text would become a quoted
        // string.
        if (auto r = conn_.execute(
                "INSERT OR IGNORE INTO dictionary_versions VALUES(?1,?2,json_set(?3,'$.verified_"
                "manifest',json(?4)))",
                package.dictionary_id, package.dictionary_version, metadata_text, manifest_text);
            !r) {
            return fail_db(std::move(r.error()));
        }
        // The SET expressions see the row as it was before the update. With 1.0 active,
        // registering 1.1 gives previous 1.0 and active 1.1; registering 1.1 again keeps previous
        // at 1.0 instead of overwriting it with 1.1.
        if (auto r = conn_.execute(
                "INSERT INTO dictionaries(dictionary_id,title,active_version) VALUES(?1,?2,?3) ON "
                "CONFLICT(dictionary_id) DO UPDATE SET title=excluded.title,previous_version=CASE "
                "WHEN active_version<>excluded.active_version THEN active_version ELSE "
                "previous_version END,active_version=excluded.active_version,status='ready'",
                package.dictionary_id, package.metadata.title, package.dictionary_version);
            !r) {
            return fail_db(std::move(r.error()));
        }
        if (auto r = conn_.execute(
                "UPDATE jobs SET data=json_set(data,'$.stage','active_fts_pending','$.dictionary_"
                "id',?2,'$.dictionary_version',?3) WHERE job_id=?1",
                job_id, package.dictionary_id, package.dictionary_version);
            !r) {
            return fail_db(std::move(r.error()));
        }
        if (auto r = conn_.execute("UPDATE catalog_meta SET revision=revision+1"); !r) {
            return fail_db(std::move(r.error()));
        }
        if (auto r = tx->commit(); !r) return fail_db(std::move(r.error()));
    }
    // Runs after the commit but under the same lock. An error here therefore does not mean that
    // the registration was undone.
    return read_snapshot_locked();
}

Result<void> LibraryCatalog::set_verified_manifest(const model::PackageManifest& manifest) {
    const std::string text = detail::manifest_json(manifest);
    std::lock_guard guard(lock_);
    // Only an absent or null manifest is filled in; one already stored stays. When no row matches,
    // the update changes nothing and still counts as success.
    auto r = conn_.execute(
        "UPDATE dictionary_versions SET metadata=json_set(metadata,'$.verified_manifest',json(?3)) "
        "WHERE dictionary_id=?1 AND dictionary_version=?2 AND "
        "json_extract(metadata,'$.verified_manifest') IS NULL",
        manifest.package.dictionary_id, manifest.package.dictionary_version, text);
    if (!r) return fail_db(std::move(r.error()));
    return {};
}

// The batch has three cases: no batch deletes the job's diagnostics, an empty batch leaves them
// alone, and a filled one adds rows from first_ordinal on. The insert is a plain one, so an
// ordinal already in use fails the call and the job's new text is not committed either.
Result<void> LibraryCatalog::save_job_with_diagnostics(
    std::string_view job_id, const nlohmann::json& job,
    const std::optional<DiagnosticBatch>& batch) {
    auto text = job_text(job);
    if (!text) return std::unexpected(std::move(text.error()));
    std::lock_guard guard(lock_);
    auto tx = conn_.transaction();
    if (!tx) return fail_db(std::move(tx.error()));
    if (auto r = save_job_locked(job_id, *text); !r) return r;
    if (!batch) {
        if (auto r = conn_.execute("DELETE FROM job_diagnostics WHERE job_id=?1", job_id); !r) {
            return fail_db(std::move(r.error()));
        }
    } else if (!batch->items.empty()) {
        auto insert = conn_.prepare("INSERT INTO job_diagnostics VALUES(?1,?2,?3)");
        if (!insert) return fail_db(std::move(insert.error()));
        // With first_ordinal at 2^63-1, item 0 still fits and item 1 is refused, which drops the
        // whole batch.
        for (std::size_t i = 0; i < batch->items.size(); ++i) {
            // Checked without overflow: first + i past 2^63-1 is out of range.
            if (batch->first_ordinal > std::uint64_t(INT64_MAX) - i) {
                return model::fail(model::code::integer_out_of_range,
                                   detail::message::integer_out_of_range);
            }
            auto ordinal = to_sql_integer(batch->first_ordinal + i);
            if (!ordinal) return std::unexpected(std::move(ordinal.error()));
            if (auto r =
                    insert->execute(job_id, *ordinal, detail::diagnostic_json(batch->items[i]));
                !r) {
                return fail_db(std::move(r.error()));
            }
        }
    }
    return mapped(tx->commit());
}

Result<std::vector<model::ImportDiagnostic>> LibraryCatalog::diagnostics_page(
    std::string_view job_id, std::uint64_t first, std::uint32_t limit) {
    auto from = to_sql_integer(first);
    if (!from) return std::unexpected(std::move(from.error()));
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare(
        "SELECT data FROM job_diagnostics WHERE job_id=?1 AND ordinal>=?2 ORDER BY ordinal LIMIT "
        "?3");
    if (!stmt) return fail_db(std::move(stmt.error()));
    // Widening from 32 bits keeps the limit from being negative, which SQLite would read as no
    // limit.
    if (auto b = stmt->bind(job_id, *from, std::int64_t{limit}); !b) {
        return fail_db(std::move(b.error()));
    }
    // Texts are gathered first and parsed after the walk, because the row callback can report only
    // database errors, while a bad text is an invalid data error. One unreadable entry fails the
    // page.
    std::vector<std::string> texts;
    auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto text = sqlite_row_get_string(row, 0);
        if (!text) return db_fail(std::move(text.error()));
        texts.push_back(std::move(*text));
        return {};
    });
    if (!r) return fail_db(std::move(r.error()));
    std::vector<model::ImportDiagnostic> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        auto d = detail::parse_diagnostic(text);
        if (!d) return std::unexpected(AppError::invalid_data());
        out.push_back(std::move(*d));
    }
    return out;
}

}  // namespace wordmere::storage
