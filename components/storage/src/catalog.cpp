/*
 * Keeps library.sqlite, which records the dictionaries, their versions, the groups and the import
 * jobs. open_and_migrate builds a new database or opens a current one, while migrate_schema is the
 * separate step that takes version 1 to version 2. The instance methods share one connection under
 * lock_, and those ending in _locked expect the caller to hold it already. Changes to dictionaries
 * and groups commit together with a step of the catalog revision, which snapshot returns beside
 * the data it describes. Saving jobs and deleting unused versions don't step it.
 */
#include "wordmere/storage/catalog.hpp"

#include <sys/stat.h>

#include <system_error>

#include "catalog_sql.hpp"
#include "messages.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;
using detail::fail_db;

namespace {

// Call this inside the transaction that makes the change, so that the new revision and the new
// data become visible together or not at all.
Result<void> bump_revision(DatabaseConnection& conn) {
    if (auto r = conn.execute("UPDATE catalog_meta SET revision=revision+1"); !r) {
        return fail_db(std::move(r.error()));
    }
    return {};
}

// Runs `body` inside "BEGIN DEFERRED" ... "COMMIT"; any failure rolls back and is returned.
template <typename F>
Result<void> in_transaction(DatabaseConnection& conn, F&& body) {
    // The body must use this same connection, or its statements run outside the transaction. An
    // early return leaves tx uncommitted, and that is what rolls the work back.
    auto tx = conn.transaction();
    if (!tx) return fail_db(std::move(tx.error()));
    if (auto r = body(); !r) return r;
    return mapped(tx->commit());
}

// Collects column 0 of each row, in the order the query gives them. Parameters must be bound
// beforehand, and a row that can't be read fails the whole call rather than being skipped.
DbResult<std::vector<std::string>> text_column(Statement& stmt) {
    std::vector<std::string> out;
    auto r = stmt.for_each_row([&](const Row& row) -> DbResult<void> {
        auto text = sqlite_row_get_string(row, 0);
        if (!text) return db_fail(std::move(text.error()));
        out.push_back(std::move(*text));
        return {};
    });
    if (!r) return db_fail(std::move(r.error()));
    return out;
}

Result<std::optional<std::string>> optional_text(DatabaseConnection& conn, std::string_view sql,
                                                 std::string_view a) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail_db(std::move(stmt.error()));
    // The result is empty both when no row matches and when the row holds NULL, so a caller can't
    // tell an unknown id from a column that was never set.
    auto v = stmt->query_row([](const Row& row) { return sqlite_row_get_text(row, 0); }, a);
    if (!v) {
        if (v.error().is_no_rows()) return std::optional<std::string>();
        return fail_db(std::move(v.error()));
    }
    return std::move(*v);
}

}  // namespace

// ---- opening and migration

Result<std::uint32_t> LibraryCatalog::read_schema_version(const fs::path& folder) {
    const fs::path file = folder / "library.sqlite";
    struct stat st {};
    // A file that stat can't find counts as version 0, the same as a database with no schema yet.
    // The check comes first because a read-only open doesn't create a missing file and would
    // report an error instead.
    if (::stat(file.c_str(), &st) != 0) return 0u;
    auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail_db(std::move(conn.error()));
    auto stmt = conn->prepare("PRAGMA user_version");
    if (!stmt) return fail_db(std::move(stmt.error()));
    return mapped(stmt->query_row([](const Row& row) { return sqlite_row_get_u32(row, 0); }));
}

Result<std::shared_ptr<LibraryCatalog>> LibraryCatalog::open_and_migrate(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    auto version = read_schema_version(folder);
    if (!version) return std::unexpected(std::move(version.error()));
    // Version 1 is refused here rather than upgraded silently: the caller has to back up the
    // profile, run migrate_schema and then open again. Version 2 goes straight on, and 3 or higher
    // is rejected so that this code never writes to a layout it doesn't know.
    if (*version == 1) {
        return model::fail(model::code::profile_upgrade_required,
                           "Перед миграцией нужен backup профиля");
    }
    if (*version > 2) {
        return model::fail(model::code::unsupported_schema_version, detail::message::newer_schema);
    }
    auto conn = open_database(folder / "library.sqlite");
    if (!conn) return std::unexpected(std::move(conn.error()));
    if (*version == 0) {
        // A new database gets the version 1 schema and then the same migration an old one goes
        // through, so both end up with the same layout. One transaction covers both scripts; if
        // the second fails, the first is undone and the next open starts again from version 0.
        auto r = in_transaction(*conn, [&]() -> Result<void> {
            if (auto s = conn->execute_batch(detail::kCatalogSchemaV1); !s)
                return fail_db(s.error());
            if (auto s = conn->execute_batch(detail::kCatalogMigrationV2); !s) {
                return fail_db(s.error());
            }
            return {};
        });
        if (!r) return std::unexpected(std::move(r.error()));
    }
    // This script runs on each successful open, for new and existing databases alike, so it must
    // stay harmless when its objects are already there.
    if (auto r = conn->execute_batch(detail::kCatalogDiagnosticsScript); !r) {
        return fail_db(std::move(r.error()));
    }
    return std::shared_ptr<LibraryCatalog>(new LibraryCatalog(std::move(*conn)));
}

Result<void> LibraryCatalog::migrate_schema(const fs::path& folder) {
    auto conn = open_database(folder / "library.sqlite");
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto stmt = conn->prepare("PRAGMA user_version");
    if (!stmt) return fail_db(std::move(stmt.error()));
    auto version = stmt->query_row([](const Row& row) { return sqlite_row_get_u32(row, 0); });
    // The version has already been copied out, so the statement can go. Finalizing it now means no
    // read is left open on this connection when the migration changes the schema.
    stmt->finalize();
    if (!version) return fail_db(std::move(version.error()));
    // Running the migration again on a catalog already at version 2 succeeds and changes nothing.
    // Version 0 is an error here, because creating a schema from scratch belongs to
    // open_and_migrate.
    if (*version == 2) return {};
    if (*version != 1) {
        return model::fail(model::code::unsupported_schema_version,
                           "Неподдержанная версия каталога");
    }
    return in_transaction(*conn, [&]() -> Result<void> {
        return mapped(conn->execute_batch(detail::kCatalogMigrationV2));
    });
}

// ---- reading

Result<std::optional<std::string>> LibraryCatalog::active_version(std::string_view dictionary_id) {
    // An unknown dictionary gives an empty result, not an error. The status isn't looked at, so a
    // dictionary marked unavailable still reports its active version.
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare("SELECT active_version FROM dictionaries WHERE dictionary_id=?1");
    if (!stmt) return fail_db(std::move(stmt.error()));
    auto v = stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); },
                             dictionary_id);
    if (!v) {
        if (v.error().is_no_rows()) return std::optional<std::string>();
        return fail_db(std::move(v.error()));
    }
    return std::optional<std::string>(std::move(*v));
}

Result<std::optional<std::string>> LibraryCatalog::previous_version(
    std::string_view dictionary_id) {
    std::lock_guard guard(lock_);
    // Unlike the active version, this column may be NULL, for instance after
    // restore_active_version. It is therefore read through the helper that accepts NULL.
    return optional_text(conn_, "SELECT previous_version FROM dictionaries WHERE dictionary_id=?1",
                         dictionary_id);
}

Result<bool> LibraryCatalog::dictionary_exists(std::string_view dictionary_id) {
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare("SELECT EXISTS(SELECT 1 FROM dictionaries WHERE dictionary_id=?1)");
    if (!stmt) return fail_db(std::move(stmt.error()));
    // EXISTS yields one row holding 0 or 1 whether or not anything matches, so there is no "no
    // rows" case to handle.
    return mapped(
        stmt->query_row([](const Row& row) { return sqlite_row_get_bool(row, 0); }, dictionary_id));
}

Result<bool> LibraryCatalog::version_exists(std::string_view dictionary_id,
                                            std::string_view dictionary_version) {
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare(
        "SELECT EXISTS(SELECT 1 FROM dictionary_versions WHERE dictionary_id=?1 AND "
        "dictionary_version=?2)");
    if (!stmt) return fail_db(std::move(stmt.error()));
    return mapped(stmt->query_row([](const Row& row) { return sqlite_row_get_bool(row, 0); },
                                  dictionary_id, dictionary_version));
}

Result<std::optional<nlohmann::json>> LibraryCatalog::verified_manifest(
    std::string_view dictionary_id, std::string_view dictionary_version) {
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare(
        "SELECT json_extract(metadata,'$.verified_manifest') FROM dictionary_versions WHERE "
        "dictionary_id=?1 AND dictionary_version=?2");
    if (!stmt) return fail_db(std::move(stmt.error()));
    auto text = stmt->query_row([](const Row& row) { return sqlite_row_get_text(row, 0); },
                                dictionary_id, dictionary_version);
    // Empty means either that the version has no row or, further down, that its metadata has no
    // verified_manifest. Stored text that doesn't parse is an error, so damaged data isn't
    // mistaken for a missing manifest.
    if (!text) {
        if (text.error().is_no_rows()) return std::optional<nlohmann::json>();
        return fail_db(std::move(text.error()));
    }
    if (!*text) return std::optional<nlohmann::json>();
    auto value = detail::parse_json_document(**text);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<nlohmann::json>(std::move(*value));
}

Result<std::vector<CatalogDictionaryRow>> LibraryCatalog::dictionaries_page(
    std::optional<std::string> after, std::uint32_t limit) {
    // The limit is brought into the range 1 to 101: 0 becomes 1, 50 stays 50 and 500 becomes 101.
    const std::int64_t effective = limit == 0 ? 1 : std::min<std::int64_t>(limit, 101);
    std::lock_guard guard(lock_);
    // Pages go by key, not by offset: `after` is the last id already seen and is itself left out.
    // With ids a, b and c, passing b returns c, and passing nothing starts at a. Rows added or
    // removed between two calls therefore can't shift the later pages.
    auto stmt = conn_.prepare(
        "SELECT dictionary_id,active_version,title,status FROM dictionaries WHERE (?1 IS NULL OR "
        "dictionary_id>?1) ORDER BY dictionary_id LIMIT ?2");
    if (!stmt) return fail_db(std::move(stmt.error()));
    if (auto b = stmt->bind(after, effective); !b) return fail_db(std::move(b.error()));
    std::vector<CatalogDictionaryRow> rows;
    auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        CatalogDictionaryRow out;
        std::string* fields[] = {&out.dictionary_id, &out.dictionary_version, &out.title,
                                 &out.status};
        for (int i = 0; i < 4; ++i) {
            auto text = sqlite_row_get_string(row, i);
            if (!text) return db_fail(std::move(text.error()));
            *fields[i] = std::move(*text);
        }
        rows.push_back(std::move(out));
        return {};
    });
    if (!r) return fail_db(std::move(r.error()));
    return rows;
}

Result<std::vector<DictionaryVersionKey>> LibraryCatalog::unused_versions() {
    std::lock_guard guard(lock_);
    // A version is unused when its dictionary has no row, or when it is neither the active nor the
    // previous one. With versions 1, 2 and 3, active 3 and previous 2, only 1 is listed. The
    // explicit NULL test is needed because comparing with a NULL previous_version gives NULL, and
    // the row would then be dropped from the list.
    auto stmt = conn_.prepare(
        "SELECT v.dictionary_id,v.dictionary_version FROM dictionary_versions v LEFT JOIN "
        "dictionaries d USING(dictionary_id) WHERE d.dictionary_id IS NULL OR "
        "(v.dictionary_version<>d.active_version AND (d.previous_version IS NULL OR "
        "v.dictionary_version<>d.previous_version)) ORDER BY v.dictionary_id,v.dictionary_version");
    if (!stmt) return fail_db(std::move(stmt.error()));
    std::vector<DictionaryVersionKey> keys;
    auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto id = sqlite_row_get_string(row, 0);
        if (!id) return db_fail(std::move(id.error()));
        auto version = sqlite_row_get_string(row, 1);
        if (!version) return db_fail(std::move(version.error()));
        keys.push_back({std::move(*id), std::move(*version)});
        return {};
    });
    if (!r) return fail_db(std::move(r.error()));
    return keys;
}

Result<CatalogSnapshot> LibraryCatalog::snapshot() {
    std::lock_guard guard(lock_);
    return read_snapshot_locked();
}

Result<CatalogSnapshot> LibraryCatalog::read_snapshot_locked() {
    // The caller holds lock_, which keeps other users of this object out. The transaction adds one
    // consistent view across the queries below, so a commit from another connection can't slip in
    // between reading the revision and reading the data it belongs to.
    auto tx = conn_.transaction();
    if (!tx) return fail_db(std::move(tx.error()));
    CatalogSnapshot snap;
    {
        auto stmt = conn_.prepare("SELECT revision FROM catalog_meta WHERE id=1");
        if (!stmt) return fail_db(std::move(stmt.error()));
        auto revision = stmt->query_row([](const Row& row) { return sqlite_row_get(row, 0); });
        if (!revision) return fail_db(std::move(revision.error()));
        snap.revision = *revision;
    }
    {
        // The left join keeps a ready dictionary whose active version has no row in
        // dictionary_versions. COALESCE then turns the missing language into an empty string, as
        // it does for metadata without that key.
        auto stmt = conn_.prepare(
            "SELECT d.dictionary_id,d.active_version,d.title,\n"
            "                COALESCE(json_extract(v.metadata,'$.metadata.index_language'),'')\n"
            "             FROM dictionaries d\n"
            "             LEFT JOIN dictionary_versions v ON v.dictionary_id=d.dictionary_id AND "
            "v.dictionary_version=d.active_version\n"
            "             WHERE d.status='ready' ORDER BY d.dictionary_id");
        if (!stmt) return fail_db(std::move(stmt.error()));
        auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
            ReadyDictionary d;
            std::string* fields[] = {&d.dictionary_id, &d.dictionary_version, &d.title,
                                     &d.index_language};
            for (int i = 0; i < 4; ++i) {
                auto text = sqlite_row_get_string(row, i);
                if (!text) return db_fail(std::move(text.error()));
                *fields[i] = std::move(*text);
            }
            snap.dictionaries.push_back(std::move(d));
            return {};
        });
        if (!r) return fail_db(std::move(r.error()));
    }
    {
        auto stmt = conn_.prepare("SELECT group_id,title FROM dictionary_groups ORDER BY group_id");
        if (!stmt) return fail_db(std::move(stmt.error()));
        auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
            DictionaryGroup g;
            auto id = sqlite_row_get_string(row, 0);
            if (!id) return db_fail(std::move(id.error()));
            auto title = sqlite_row_get_string(row, 1);
            if (!title) return db_fail(std::move(title.error()));
            g.group_id = std::move(*id);
            g.title = std::move(*title);
            snap.groups.push_back(std::move(g));
            return {};
        });
        if (!r) return fail_db(std::move(r.error()));
    }
    // Members are read without regard to status, so a group can name a dictionary that isn't in
    // snap.dictionaries because it isn't ready. Code that uses the snapshot has to allow for such
    // ids.
    for (auto& group : snap.groups) {
        auto stmt = conn_.prepare(
            "SELECT dictionary_id FROM group_members WHERE group_id=?1 ORDER BY dictionary_id");
        if (!stmt) return fail_db(std::move(stmt.error()));
        if (auto b = stmt->bind(group.group_id); !b) return fail_db(std::move(b.error()));
        auto ids = text_column(*stmt);
        if (!ids) return fail_db(std::move(ids.error()));
        group.dictionary_ids = std::move(*ids);
    }
    // Nothing was written; the commit just ends the read view. If it fails, the snapshot is
    // discarded and the error returned.
    if (auto r = tx->commit(); !r) return fail_db(std::move(r.error()));
    return snap;
}

// ---- changing

Result<void> LibraryCatalog::mark_dictionary_unavailable(std::string_view dictionary_id) {
    std::lock_guard guard(lock_);
    return in_transaction(conn_, [&]() -> Result<void> {
        // Only the status changes. The row and its version columns stay, so restore_active_version
        // can bring the dictionary back, while snapshot leaves it out until then.
        auto r = conn_.execute(
            "UPDATE dictionaries SET status='unavailable' WHERE dictionary_id=?1", dictionary_id);
        if (!r) return fail_db(std::move(r.error()));
        return bump_revision(conn_);
    });
}

Result<void> LibraryCatalog::restore_active_version(std::string_view dictionary_id,
                                                    std::string_view dictionary_version) {
    std::lock_guard guard(lock_);
    return in_transaction(conn_, [&]() -> Result<void> {
        // Clearing previous_version means the version being left is no longer protected. If active
        // is 3 and previous is 2, restoring 2 leaves active 2 and no previous, and unused_versions
        // will then list 3.
        auto r = conn_.execute(
            "UPDATE dictionaries SET active_version=?2,previous_version=NULL,status='ready' WHERE "
            "dictionary_id=?1",
            dictionary_id, dictionary_version);
        if (!r) return fail_db(std::move(r.error()));
        return bump_revision(conn_);
    });
}

Result<void> LibraryCatalog::delete_dictionary(std::string_view dictionary_id) {
    if (auto v = validate_identifier(dictionary_id); !v) return v;
    std::lock_guard guard(lock_);
    return in_transaction(conn_, [&]() -> Result<void> {
        // Memberships go in the same transaction as the dictionary, so no snapshot can show a
        // group still naming it once it is deleted. The rows in dictionary_versions aren't touched
        // by these statements; unused_versions reports those whose dictionary is gone, and they
        // can be removed one by one.
        if (auto r =
                conn_.execute("DELETE FROM group_members WHERE dictionary_id=?1", dictionary_id);
            !r) {
            return fail_db(std::move(r.error()));
        }
        auto deleted =
            conn_.execute("DELETE FROM dictionaries WHERE dictionary_id=?1", dictionary_id);
        if (!deleted) return fail_db(std::move(deleted.error()));
        // The revision moves only if a dictionary row was really deleted, so repeating the call
        // doesn't look like a new change to readers.
        if (*deleted > 0) return bump_revision(conn_);
        return {};
    });
}

Result<void> LibraryCatalog::upsert_group(std::string_view group_id, std::string_view title,
                                          const std::vector<std::string>& dictionary_ids) {
    if (auto v = validate_identifier(group_id); !v) return v;
    std::lock_guard guard(lock_);
    return in_transaction(conn_, [&]() -> Result<void> {
        if (auto r = conn_.execute(
                "INSERT INTO dictionary_groups VALUES(?1,?2) ON CONFLICT(group_id) DO UPDATE SET "
                "title=excluded.title",
                group_id, title);
            !r) {
            return fail_db(std::move(r.error()));
        }
        // The given list replaces the old members instead of adding to them: a group of a and b
        // saved with b and c ends up with b and c. An empty list leaves the group in place without
        // members.
        if (auto r = conn_.execute("DELETE FROM group_members WHERE group_id=?1", group_id); !r) {
            return fail_db(std::move(r.error()));
        }
        // OR IGNORE skips a row that would break a uniqueness rule, where a plain INSERT would
        // fail and roll back the whole group. It doesn't cover foreign keys, whose violations are
        // still errors. The statement is prepared once and run again for each id.
        auto insert = conn_.prepare("INSERT OR IGNORE INTO group_members VALUES(?1,?2)");
        if (!insert) return fail_db(std::move(insert.error()));
        for (const auto& id : dictionary_ids) {
            if (auto r = insert->execute(group_id, id); !r) return fail_db(std::move(r.error()));
        }
        return bump_revision(conn_);
    });
}

Result<void> LibraryCatalog::delete_group(std::string_view group_id) {
    if (auto v = validate_identifier(group_id); !v) return v;
    std::lock_guard guard(lock_);
    return in_transaction(conn_, [&]() -> Result<void> {
        auto deleted = conn_.execute("DELETE FROM dictionary_groups WHERE group_id=?1", group_id);
        if (!deleted) return fail_db(std::move(deleted.error()));
        // As with dictionaries, deleting a group that doesn't exist succeeds and leaves the
        // revision as it was.
        if (*deleted > 0) return bump_revision(conn_);
        return {};
    });
}

// The condition is checked again inside the DELETE itself, so a version that became active or
// previous after unused_versions listed it is kept. The result is then false, as it is for a
// version that has no row. A single statement is atomic by itself, so no explicit transaction is
// needed.
Result<bool> LibraryCatalog::delete_unused_version(std::string_view dictionary_id,
                                                   std::string_view dictionary_version) {
    std::lock_guard guard(lock_);
    auto deleted = conn_.execute(
        "DELETE FROM dictionary_versions WHERE dictionary_id=?1 AND dictionary_version=?2 AND NOT "
        "EXISTS(SELECT 1 FROM dictionaries WHERE dictionary_id=?1 AND (active_version=?2 OR "
        "previous_version=?2))",
        dictionary_id, dictionary_version);
    if (!deleted) return fail_db(std::move(deleted.error()));
    return *deleted > 0;
}

// ---- jobs

Result<std::string> LibraryCatalog::job_text(const nlohmann::json& job) {
    return detail::write_sorted_compact(job);
}

Result<void> LibraryCatalog::save_job_locked(std::string_view job_id, const std::string& text) {
    // A conflict updates the existing row in place and so keeps its rowid, which latest_import_job
    // sorts by. Using INSERT OR REPLACE here would give the row a new rowid at each save and
    // change which job counts as the latest.
    auto r = conn_.execute(
        "INSERT INTO jobs VALUES(?1,?2) ON CONFLICT(job_id) DO UPDATE SET data=excluded.data",
        job_id, text);
    if (!r) return fail_db(std::move(r.error()));
    return {};
}

Result<void> LibraryCatalog::save_job(std::string_view job_id, const nlohmann::json& job) {
    // The text is built before the lock is taken, so other threads wait only for the write, and a
    // job that can't be serialized never reaches the database.
    auto text = job_text(job);
    if (!text) return std::unexpected(std::move(text.error()));
    std::lock_guard guard(lock_);
    return save_job_locked(job_id, *text);
}

Result<std::optional<nlohmann::json>> LibraryCatalog::load_job(std::string_view job_id) {
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare("SELECT data FROM jobs WHERE job_id=?1");
    if (!stmt) return fail_db(std::move(stmt.error()));
    auto text =
        stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); }, job_id);
    // An unknown job gives an empty result, while a stored job that can't be parsed is reported as
    // an error.
    if (!text) {
        if (text.error().is_no_rows()) return std::optional<nlohmann::json>();
        return fail_db(std::move(text.error()));
    }
    auto value = detail::parse_json_document(*text);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<nlohmann::json>(std::move(*value));
}

namespace {

// Keeps the order of the input and stops at the first text that doesn't parse. One damaged job
// therefore fails the whole list rather than vanishing from it unnoticed.
Result<std::vector<nlohmann::json>> parse_all(const std::vector<std::string>& texts) {
    std::vector<nlohmann::json> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        auto value = detail::parse_json_document(text);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace

Result<std::vector<nlohmann::json>> LibraryCatalog::load_all_jobs() {
    // The guard lives until the return, so parsing also happens under the lock. The number of rows
    // has no bound here; jobs_page is the limited form.
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare("SELECT data FROM jobs ORDER BY job_id");
    if (!stmt) return fail_db(std::move(stmt.error()));
    auto texts = text_column(*stmt);
    if (!texts) return fail_db(std::move(texts.error()));
    return parse_all(*texts);
}

Result<std::vector<nlohmann::json>> LibraryCatalog::jobs_page(std::optional<std::string> after,
                                                              std::uint32_t limit) {
    // The same limits and paging by key as in dictionaries_page, with job_id as the key.
    const std::int64_t effective = limit == 0 ? 1 : std::min<std::int64_t>(limit, 101);
    std::lock_guard guard(lock_);
    auto stmt = conn_.prepare(
        "SELECT data FROM jobs WHERE (?1 IS NULL OR job_id>?1) ORDER BY job_id LIMIT ?2");
    if (!stmt) return fail_db(std::move(stmt.error()));
    if (auto b = stmt->bind(after, effective); !b) return fail_db(std::move(b.error()));
    auto texts = text_column(*stmt);
    if (!texts) return fail_db(std::move(texts.error()));
    return parse_all(*texts);
}

Result<std::optional<std::string>> LibraryCatalog::latest_import_job(
    std::string_view dictionary_id, std::string_view dictionary_version) {
    std::lock_guard guard(lock_);
    // A job matches the version it produces or, until its stage is 'ready' or 'cancelled', the
    // version it started from. A job with base 1 and result 2 is found for both while it runs, and
    // only for 2 once it is ready. If the stage is missing, NOT IN gives NULL and the base version
    // doesn't match. The highest rowid wins, which means the job first saved last, not the one
    // last updated.
    auto stmt = conn_.prepare(
        "SELECT job_id FROM jobs\n"
        "WHERE json_extract(data,'$.dictionary_id')=?1 AND json_extract(data,'$.kind')='import'\n"
        "AND (json_extract(data,'$.dictionary_version')=?2 OR (\n"
        "json_extract(data,'$.base_version')=?2\n"
        "AND json_extract(data,'$.stage') NOT IN ('ready','cancelled')\n"
        "))\n"
        "ORDER BY rowid DESC LIMIT 1");
    if (!stmt) return fail_db(std::move(stmt.error()));
    auto id = stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); },
                              dictionary_id, dictionary_version);
    if (!id) {
        if (id.error().is_no_rows()) return std::optional<std::string>();
        return fail_db(std::move(id.error()));
    }
    return std::optional<std::string>(std::move(*id));
}

Result<std::uint64_t> LibraryCatalog::next_diagnostic_ordinal(std::string_view job_id) {
    std::lock_guard guard(lock_);
    // MAX over no rows is NULL, and NULL plus 1 stays NULL, so COALESCE makes the first ordinal 0.
    // With 0, 1 and 4 stored the answer is 5, and the gap isn't filled. Nothing is reserved: two
    // calls with no insert between them return the same number.
    auto stmt =
        conn_.prepare("SELECT COALESCE(MAX(ordinal)+1,0) FROM job_diagnostics WHERE job_id=?1");
    if (!stmt) return fail_db(std::move(stmt.error()));
    return mapped(stmt->query_row([](const Row& row) { return sqlite_row_get(row, 0); }, job_id));
}

}  // namespace wordmere::storage
