/*
 * Stores module versions, a signed catalog and signed trust documents in the registry database,
 * and reads them back. A version is kept as registry JSON under a key built by module_ref_key,
 * with its status and signer beside it. The writers of module_versions here raise
 * inventory_revision in module_state within the same transaction, so comparing two values from
 * select_inventory_revision reveals a change in between. Database errors are turned into
 * application errors before they leave, and lookups by ref report a missing row as an empty
 * optional rather than a failure.
 */
#include "wordmere/modules/registry_inventory.hpp"

#include <span>

#include "wordmere/contracts/trust.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleRef;

namespace {

// Views the caller's memory as bytes without copying, so the text must stay alive until the
// statement that binds it has run.
std::span<const std::byte> as_blob(std::string_view bytes) {
    return std::as_bytes(std::span<const char>(bytes.data(), bytes.size()));
}

// Meant to run inside the caller's transaction, so that the counter and the row change belong
// together. It does not look at how many version rows were touched.
Result<void> bump_inventory_revision(DatabaseConnection& conn) {
    return registry_done(
        conn.execute("UPDATE module_state SET inventory_revision=inventory_revision+1 "
                     "WHERE singleton=1"));
}

// Shared by the single lookup and the list, so both parse entry_json the same way. The view is the
// column text already copied out of the row.
Result<CatalogEntry> read_entry(std::string_view text) {
    return contracts::read_registry_json_column<CatalogEntry>(text,
                                                              &CatalogEntry::from_registry_json);
}

// One optional row of a one-parameter query, read by `read`.
template <typename T, typename F>
Result<std::optional<T>> optional_row(DatabaseConnection& conn, std::string_view sql,
                                      const std::string& key, F&& read) {
    // The callback `read` must not report no_rows for damaged data, because that kind is taken
    // below to mean that the key does not exist. This is why callers parse JSON after this helper
    // returns, not within the callback.
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    auto row = stmt->query_row(std::forward<F>(read), key);
    if (!row) {
        // Absence is a normal answer and gives an empty optional inside a successful result; other
        // failures stay errors. Callers therefore test twice, first the result and then the
        // optional.
        if (row.error().is_no_rows()) return std::optional<T>();
        return std::unexpected(registry_db_error(row.error()));
    }
    return std::optional<T>(std::move(*row));
}

// The CHECK together with the primary key limits the table to one row, which lets
// store_module_catalog replace the catalog through a conflict on singleton.
constexpr std::string_view kCreateCatalog =
    "CREATE TABLE IF NOT EXISTS module_catalog(singleton INTEGER PRIMARY KEY "
    "CHECK(singleton=1),bytes BLOB NOT NULL,signature BLOB NOT NULL)";

}  // namespace

// Adds a version as cached, or refreshes the status of one already recorded. Stored entries are
// compared first, because one id, version and target may stand for one archive hash only.
Result<void> record_module_version(DatabaseConnection& conn, const CatalogEntry& entry,
                                   std::string_view signer) {
    auto stored = list_version_entries(conn);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const ModuleRef& ref = entry.module_ref;
    for (const auto& other : *stored) {
        const ModuleRef& o = other.module_ref;
        // Example: with 1.2.0 for some target stored under hash A, the same id, version and target
        // with hash B is refused, while hash A again passes on to the upsert. A different target
        // is a different build and does not clash.
        if (o.id == ref.id && o.version == ref.version && o.target == ref.target &&
            o.archive_sha256 != ref.archive_sha256) {
            return model::fail(code::module_version_conflict,
                               "Одна версия модуля имеет разные хеши");
        }
    }
    return in_registry_transaction(conn, [&]() -> Result<void> {
        std::string json;
        entry.to_registry_json(json);
        // On a repeated ref_key only the status is touched: installed stays installed and other
        // values become cached. The entry_json and signer of the first insert are kept, so a later
        // call with another signer does not replace the recorded one.
        auto inserted = conn.execute(
            "INSERT INTO module_versions(ref_key,entry_json,status,signer) "
            "VALUES(?1,?2,'cached',?3) ON CONFLICT(ref_key) DO UPDATE SET status=CASE WHEN "
            "module_versions.status='installed' THEN 'installed' ELSE 'cached' END",
            module_ref_key(ref), json, std::string(signer));
        if (!inserted) return std::unexpected(registry_db_error(inserted.error()));
        return bump_inventory_revision(conn);
    });
}

// Writes the status text as given, without checking it against a list. A ref that has no row still
// succeeds and still raises the inventory counter.
Result<void> set_module_version_status(DatabaseConnection& conn, const ModuleRef& ref,
                                       std::string_view status) {
    return in_registry_transaction(conn, [&]() -> Result<void> {
        auto updated = conn.execute("UPDATE module_versions SET status=?2 WHERE ref_key=?1",
                                    module_ref_key(ref), std::string(status));
        if (!updated) return std::unexpected(registry_db_error(updated.error()));
        return bump_inventory_revision(conn);
    });
}

// Removes just the row for this ref; the active set in module_state is not consulted or changed.
// Deleting a ref that is already gone succeeds too.
Result<void> delete_module_version(DatabaseConnection& conn, const ModuleRef& ref) {
    return in_registry_transaction(conn, [&]() -> Result<void> {
        auto deleted =
            conn.execute("DELETE FROM module_versions WHERE ref_key=?", module_ref_key(ref));
        if (!deleted) return std::unexpected(registry_db_error(deleted.error()));
        return bump_inventory_revision(conn);
    });
}

// Reads both columns in one query, so status and signer come from the same state of the row.
Result<std::optional<VersionStatus>> select_version_status_signer(DatabaseConnection& conn,
                                                                  const ModuleRef& ref) {
    return optional_row<VersionStatus>(
        conn, "SELECT status,signer FROM module_versions WHERE ref_key=?", module_ref_key(ref),
        [](const Row& row) -> DbResult<VersionStatus> {
            auto status = read_text_column(row, 0);
            if (!status) return storage::db_fail(std::move(status.error()));
            auto signer = read_text_column(row, 1);
            if (!signer) return storage::db_fail(std::move(signer.error()));
            return VersionStatus{std::move(*status), std::move(*signer)};
        });
}

Result<std::optional<std::string>> select_version_status(DatabaseConnection& conn,
                                                         const ModuleRef& ref) {
    return optional_row<std::string>(conn, "SELECT status FROM module_versions WHERE ref_key=?",
                                     module_ref_key(ref),
                                     [](const Row& row) { return read_text_column(row, 0); });
}

Result<std::optional<CatalogEntry>> select_version_entry(DatabaseConnection& conn,
                                                         const ModuleRef& ref) {
    auto text = optional_row<std::string>(
        conn, "SELECT entry_json FROM module_versions WHERE ref_key=?", module_ref_key(ref),
        [](const Row& row) { return read_text_column(row, 0); });
    if (!text) return std::unexpected(std::move(text.error()));
    // Two levels are unpacked here: the outer result was checked above, and an empty inner
    // optional means that there is no such version.
    if (!*text) return std::optional<CatalogEntry>();
    // Parsing happens outside the row callback, so a malformed entry keeps its own AppError
    // instead of being reduced to a database failure.
    auto entry = read_entry(**text);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return std::optional<CatalogEntry>(std::move(*entry));
}

// Returns the entries of all versions whatever their status, in ref_key order. One entry that
// cannot be parsed fails the whole list, so callers do not work from a partial one.
Result<std::vector<CatalogEntry>> list_version_entries(DatabaseConnection& conn) {
    auto stmt = conn.prepare("SELECT entry_json FROM module_versions ORDER BY ref_key");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    std::vector<CatalogEntry> out;
    // The row callback can return only a database failure, so a parse error is carried out of the
    // walk through this variable.
    std::optional<AppError> bad;
    auto walked = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto text = read_text_column(row, 0);
        if (!text) return storage::db_fail(std::move(text.error()));
        auto entry = read_entry(*text);
        if (!entry) {
            bad = std::move(entry.error());
            // The no_rows kind serves here just to stop the walk; the real error is already in
            // `bad`.
            return storage::db_fail(DatabaseFailure::of(storage::DatabaseFailureKind::no_rows));
        }
        out.push_back(std::move(*entry));
        return {};
    });
    // Must be tested before `walked`, otherwise the placeholder no_rows failure would be reported
    // in place of the parse error.
    if (bad) return std::unexpected(std::move(*bad));
    if (!walked) return std::unexpected(registry_db_error(walked.error()));
    return out;
}

// The singleton row is expected to exist, so its absence is not turned into an empty value as in
// the lookups by ref.
Result<std::uint64_t> select_inventory_revision(DatabaseConnection& conn) {
    auto stmt = conn.prepare("SELECT inventory_revision FROM module_state WHERE singleton=1");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    return registry_mapped(stmt->query_row([](const Row& row) { return read_u64_column(row, 0); }));
}

// Creates the table when needed, so even this read may write to the schema. An empty optional
// means that no catalog has been stored yet.
Result<std::optional<SignedBytes>> read_stored_catalog(DatabaseConnection& conn) {
    if (auto made = conn.execute_batch(kCreateCatalog); !made) {
        return std::unexpected(registry_db_error(made.error()));
    }
    auto stmt = conn.prepare("SELECT bytes,signature FROM module_catalog WHERE singleton=1");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    auto row = stmt->query_row([](const Row& r) -> DbResult<SignedBytes> {
        auto bytes = read_blob_column(r, 0);
        if (!bytes) return storage::db_fail(std::move(bytes.error()));
        auto signature = read_blob_column(r, 1);
        if (!signature) return storage::db_fail(std::move(signature.error()));
        return SignedBytes{std::move(*bytes), std::move(*signature)};
    });
    if (!row) {
        if (row.error().is_no_rows()) return std::optional<SignedBytes>();
        return std::unexpected(registry_db_error(row.error()));
    }
    return std::optional<SignedBytes>(std::move(*row));
}

Result<void> store_module_catalog(DatabaseConnection& conn, std::string_view bytes,
                                  std::string_view signature) {
    // Called for its side effect of creating the table, which the INSERT below depends on; the
    // catalog it reads is dropped. An error while reading the old row also stops the store.
    if (auto read = read_stored_catalog(conn); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return registry_done(
        conn.execute("INSERT INTO module_catalog(singleton,bytes,signature) VALUES(1,?1,?2) "
                     "ON CONFLICT(singleton) DO UPDATE SET bytes=excluded.bytes,"
                     "signature=excluded.signature",
                     as_blob(bytes), as_blob(signature)));
}

// Ordering by revision lets the caller take the documents from oldest to newest, whatever order
// they were stored in.
Result<std::vector<SignedBytes>> read_trust_documents(DatabaseConnection& conn) {
    auto stmt =
        conn.prepare("SELECT bytes,signature FROM module_trust_documents ORDER BY revision");
    if (!stmt) return std::unexpected(registry_db_error(stmt.error()));
    std::vector<SignedBytes> out;
    auto walked = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto bytes = read_blob_column(row, 0);
        if (!bytes) return storage::db_fail(std::move(bytes.error()));
        auto signature = read_blob_column(row, 1);
        if (!signature) return storage::db_fail(std::move(signature.error()));
        out.push_back({std::move(*bytes), std::move(*signature)});
        return {};
    });
    if (!walked) return std::unexpected(registry_db_error(walked.error()));
    return out;
}

// Stores the batch in one transaction. An empty list succeeds and changes nothing, and
// inventory_revision is not raised because the version rows are untouched.
Result<void> store_trust_documents(DatabaseConnection& conn,
                                   const std::vector<SignedBytes>& documents) {
    return in_registry_transaction(conn, [&]() -> Result<void> {
        for (const auto& doc : documents) {
            // Parsed to obtain the revision from the document itself, so the column agrees with
            // the content; what is stored is the original bytes, not a new serialization that
            // might no longer match the signature.
            auto read = contracts::read_registry_json_column<contracts::TrustDocument>(
                doc.bytes, &contracts::TrustDocument::from_registry_json);
            if (!read) return std::unexpected(std::move(read.error()));
            // The revision must fit the database's integer range; a larger one is an error rather
            // than a wrapped number.
            auto revision = registry_integer(read->revision);
            if (!revision) return std::unexpected(std::move(revision.error()));
            auto inserted = conn.execute(
                "INSERT OR IGNORE INTO module_trust_documents(revision,bytes,signature) "
                "VALUES(?1,?2,?3)",
                *revision, as_blob(doc.bytes), as_blob(doc.signature));
            if (!inserted) return std::unexpected(registry_db_error(inserted.error()));
        }
        return {};
    });
}

}  // namespace wordmere::modules
