/*
 * Maintains a side database that maps spelling signatures to headword forms, and answers queries
 * with the forms one edit away. A sync drops the segments no longer wanted, then fills one segment
 * per dictionary version from the search index, in runs that each commit words, keys and progress
 * together, so a stopped build resumes where it was. A lookup probes the keys with the query's own
 * signatures and confirms each form found by its edit distance. The two sides also talk through
 * two flags on the index: a failed lookup asks the next sync for a damage check, and a failed sync
 * makes suggest report unavailable instead of building.
 */
#include <algorithm>
#include <deque>
#include <set>
#include <system_error>
#include <unordered_set>

#include "common/files.hpp"
#include "common/text.hpp"
#include "wordmere/search/typo.hpp"

namespace wordmere::search {

using records::SearchAssistResult;
using records::TypoStatus;

namespace {

using storage::DatabaseFailure;
using storage::DbResult;
using storage::DictionaryVersionKey;
using storage::map_database_error;
using storage::Row;
using storage::Statement;

constexpr int kWriterBusyMs = 250;
// A lookup waits only this long for a lock, in milliseconds; after that it fails, and suggest
// answers unavailable.
constexpr int kReaderBusyMs = 5;
constexpr int kProgressSteps = 1000;

// SQLite leaves foreign keys off on a new connection, and without them deleting a segment would
// leave its words and keys behind. The negative cache size counts KiB, so this is 8 MiB.
constexpr std::string_view kSettings =
    "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;\n"
    "         PRAGMA cache_size=-8192;";

// The keys table has no rowid, so its rows are stored in primary key order: segment, signature,
// word. That order serves the probe and is the one write_run sorts for. The version number is set
// in the same batch, so inside a transaction it appears together with the tables.
constexpr std::string_view kCreation =
    "CREATE TABLE typo_segments(id INTEGER PRIMARY KEY,generation_id TEXT NOT NULL,"
    "dictionary_id TEXT NOT NULL,dictionary_version TEXT NOT NULL,ready INTEGER NOT NULL DEFAULT "
    "0,last_document INTEGER NOT NULL DEFAULT 0,"
    "UNIQUE(generation_id,dictionary_id,dictionary_version));\n"
    "CREATE TABLE typo_words(id INTEGER PRIMARY KEY,segment_id INTEGER NOT NULL REFERENCES "
    "typo_segments(id) ON DELETE CASCADE,form TEXT NOT NULL,UNIQUE(segment_id,form));\n"
    "CREATE TABLE typo_keys(segment_id INTEGER NOT NULL REFERENCES typo_segments(id) ON DELETE "
    "CASCADE,signature TEXT NOT NULL,word_id INTEGER NOT NULL,"
    "PRIMARY KEY(segment_id,signature,word_id)) WITHOUT ROWID;\n"
    "PRAGMA user_version=2;";

// Also prepared, together with kKeyProbe, just to test that the tables and columns exist.
constexpr std::string_view kSegmentState =
    "SELECT id,ready,last_document FROM typo_segments\n"
    "    WHERE generation_id=?1 AND dictionary_id=?2 AND dictionary_version=?3";
// In SQLite, CROSS JOIN fixes the join order: the keys are searched first and each hit fetches its
// word by id. The primary key already yields word_id in order, so the LIMIT can stop early without
// a sort.
constexpr std::string_view kKeyProbe =
    "SELECT w.form FROM typo_keys k\n"
    "    CROSS JOIN typo_words w ON w.id=k.word_id\n"
    "    WHERE k.segment_id=?1 AND k.signature=?2 ORDER BY k.word_id LIMIT ?3";
constexpr std::string_view kSegmentList =
    "SELECT id,generation_id,dictionary_id,dictionary_version FROM typo_segments";
constexpr std::string_view kSegmentDelete = "DELETE FROM typo_segments WHERE id=?1";
constexpr std::string_view kVacuum = "PRAGMA incremental_vacuum";
// Ignoring a duplicate lets a new build and a resumed one start the same way; the existing row
// keeps its progress.
constexpr std::string_view kSegmentInsert =
    "INSERT OR IGNORE INTO typo_segments(generation_id,dictionary_id,dictionary_version) "
    "VALUES(?1,?2,?3)";
constexpr std::string_view kWordInsert =
    "INSERT OR IGNORE INTO typo_words(segment_id,form) VALUES(?1,?2)";
constexpr std::string_view kKeyInsert =
    "INSERT INTO typo_keys(segment_id,signature,word_id) VALUES(?1,?2,?3)";
// The forms a run of document batches gathers before they go in with their keys, and the keys
// that one insert statement takes.
constexpr std::size_t kTypoRunForms = 65536;
// 64 rows take 192 parameters, well below the 999 that SQLite allowed by default in its older
// releases.
constexpr std::size_t kKeysPerInsert = 64;
// The key insert with kKeysPerInsert rows of values; built once.
const std::string& keys_insert_sql() {
    static const std::string sql = [] {
        std::string text = "INSERT INTO typo_keys(segment_id,signature,word_id) VALUES";
        for (std::size_t i = 0; i < kKeysPerInsert; ++i) {
            if (i > 0) text += ',';
            // Row i takes parameters 3i+1 to 3i+3, so the last row has ?190 to ?192. write_run
            // computes the same numbers when it binds.
            text += "(?" + std::to_string(3 * i + 1) + ",?" + std::to_string(3 * i + 2) + ",?" +
                    std::to_string(3 * i + 3) + ")";
        }
        return text;
    }();
    return sql;
}
constexpr std::string_view kProgressUpdate =
    "UPDATE typo_segments SET last_document=?2 WHERE id=?1";
constexpr std::string_view kReadyUpdate = "UPDATE typo_segments SET ready=1 WHERE id=?1";
constexpr std::string_view kActiveGeneration =
    "SELECT active_generation FROM index_meta WHERE id=1";
constexpr std::string_view kHeadwordsReady =
    "SELECT EXISTS(SELECT 1 FROM segments WHERE generation_id=?1 AND dictionary_id=?2\n"
    "                    AND dictionary_version=?3 AND headwords_ready=1)";
// The LIMIT sits inside the subquery, so it counts documents and not headword rows, and no
// document is split between batches. The LEFT JOIN keeps documents without headwords, whose ids
// must still move the progress on.
constexpr std::string_view kDocumentBatch =
    "SELECT d.id,h.form FROM (\n"
    "            SELECT id FROM documents INDEXED BY documents_segment\n"
    "            WHERE generation_id=?1 AND dictionary_id=?2 AND dictionary_version=?3 AND "
    "id>?4\n"
    "            ORDER BY id LIMIT ?5\n"
    "         ) d LEFT JOIN headwords h ON h.doc_id=d.id ORDER BY d.id,h.form";

std::unexpected<AppError> db_error(DatabaseFailure f) {
    return std::unexpected(map_database_error(std::move(f)));
}

template <typename T>
Result<T> lift(DbResult<T> r) {
    return storage::mapped(std::move(r));
}

Result<void> check(const CancelToken& cancel) {
    return cancel.check();
}

// SQLite normally deletes the write-ahead log and its shared-memory file when the last connection
// closes; this flag makes it leave them in place.
void set_persist_wal(DatabaseConnection& conn, bool persist) {
    int flag = persist ? 1 : 0;
    (void)sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &flag);
}

// An extended code holds its primary code in the low byte: 267, a corrupt virtual table, masks to
// 11, SQLITE_CORRUPT.
bool is_corrupt(int extended_code) {
    const int primary = extended_code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A path whose status can't be read counts as absent, the same as one that isn't there.
bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

struct SegmentState {
    std::int64_t id = 0;
    bool ready = false;
    std::int64_t last_document = 0;
};

// A segment that isn't there is an empty optional, not a failure. Every path after the bind resets
// the statement, so lookup can reuse one statement for all its pairs and no read stays open.
DbResult<std::optional<SegmentState>> read_segment_state(Statement& stmt,
                                                         std::string_view generation,
                                                         const DictionaryVersionKey& version) {
    if (auto b = stmt.bind(generation, version.dictionary_id, version.dictionary_version); !b) {
        return storage::db_fail(std::move(b.error()));
    }
    auto has = stmt.step();
    if (!has) {
        stmt.reset();
        return storage::db_fail(std::move(has.error()));
    }
    if (!*has) {
        stmt.reset();
        return std::optional<SegmentState>();
    }
    const Row row = stmt.row();
    auto id = storage::sqlite_row_get_int(row, 0);
    auto ready = storage::sqlite_row_get_bool(row, 1);
    auto last = storage::sqlite_row_get_int(row, 2);
    stmt.reset();
    if (!id) return storage::db_fail(std::move(id.error()));
    if (!ready) return storage::db_fail(std::move(ready.error()));
    if (!last) return storage::db_fail(std::move(last.error()));
    return std::optional<SegmentState>(SegmentState{*id, *ready, *last});
}

// The new forms of a run of batches and the last document read: the forms in the order they came,
// each once.
struct PendingRun {
    // A deque never moves its elements when it grows at the end, and moving the whole run keeps
    // them in place too. In a vector, short strings would move on growth and leave the views
    // dangling.
    std::deque<std::string> forms;  // stable, for the views of `seen`
    std::unordered_set<std::string_view> seen;
    std::int64_t last_seen = 0;
    bool finished = false;  // a batch found no further document
};

// Reads batches of whole documents after state.last_document until kTypoRunForms new forms wait
// or the segment's documents end.
Result<PendingRun> read_run(Statement& batch, std::string_view generation,
                            const DictionaryVersionKey& version, std::int64_t last_document,
                            const CancelToken& cancel) {
    PendingRun run;
    run.last_seen = last_document;
    // The size is tested between batches only, so a run may overshoot: with 65000 forms waiting, a
    // batch that brings 2000 more ends it at 67000.
    while (run.forms.size() < kTypoRunForms) {
        if (auto c = check(cancel); !c) return std::unexpected(std::move(c.error()));
        if (auto b = batch.bind(generation, version.dictionary_id, version.dictionary_version,
                                run.last_seen, kTypoBatchDocuments);
            !b) {
            return db_error(std::move(b.error()));
        }
        const std::int64_t before = run.last_seen;
        std::optional<AppError> failure;
        auto rows = batch.for_each_row([&](const Row& row) -> DbResult<void> {
            if (cancel.is_cancelled()) {
                // The row callback can only return a database failure, so the cancellation is kept
                // aside and the returned failure merely stops the walk. That is why failure is
                // tested before rows below.
                failure = CancelToken::cancelled_error();
                return storage::db_fail(DatabaseFailure::of(storage::DatabaseFailureKind::sqlite));
            }
            auto doc = storage::sqlite_row_get_int(row, 0);
            if (!doc) return storage::db_fail(std::move(doc.error()));
            // Moved on before the form is looked at, so documents with no headwords or only
            // ineligible ones count as read. Otherwise a batch made up of them would look like the
            // end of the segment.
            run.last_seen = *doc;
            if (sqlite3_column_type(row.raw(), 1) == SQLITE_NULL) return {};  // no headwords
            auto form = storage::sqlite_row_get_string_view(row, 1);
            if (!form) return storage::db_fail(std::move(form.error()));
            // seen covers this run alone; a form written by an earlier run passes here and is
            // dropped by the insert in write_run.
            if (!typo_form_eligible(*form) || run.seen.contains(*form)) return {};
            // The view kept in seen must point at the copy in the deque, since the row's own text
            // is gone after the next step.
            run.seen.insert(run.forms.emplace_back(*form));
            return {};
        });
        // SQLite refuses to bind a statement that is still in the middle of its rows, so the reset
        // comes before another round and before either error return.
        batch.reset();
        if (failure) return std::unexpected(std::move(*failure));
        if (!rows) return db_error(std::move(rows.error()));
        // Ids are read strictly after last_seen, so an unchanged value means the batch was empty.
        // The end is thus found by one extra batch, and a last run may bring no forms at all, just
        // the finished mark.
        if (run.last_seen == before) {
            run.finished = true;
            break;
        }
    }
    return run;
}

// A key of the run: its signature (a piece of the run's signature text) and its word.
struct PendingKey {
    // An offset and not a pointer, because the signature text is still growing, and may be
    // reallocated, while keys are gathered.
    std::uint32_t offset;
    std::uint32_t size;
    std::int64_t word;
};

// Writes a run in one transaction: its words in the order they came, so that word ids keep
// growing in the order of the documents, then their keys sorted as the key index holds them, and
// the segment's progress. A form the segment already has is skipped, keys and all.
Result<void> write_run(DatabaseConnection& target, std::int64_t segment, const PendingRun& run,
                       std::int64_t last_document, const CancelToken& cancel) {
    // Any early return below drops the transaction object and rolls back, so a cancelled or failed
    // run leaves neither words without keys nor progress without words.
    auto tx = target.transaction();
    if (!tx) return db_error(std::move(tx.error()));
    std::string signatures;
    std::vector<PendingKey> keys;
    {
        auto words = target.prepare_persistent(kWordInsert);
        if (!words) return db_error(std::move(words.error()));
        for (const auto& form : run.forms) {
            if (auto c = check(cancel); !c) return c;
            auto inserted = words->execute(segment, form);
            if (!inserted) return db_error(std::move(inserted.error()));
            if (*inserted == 0) continue;  // already in this segment, keys and all
            // Read only after a real insert. After an ignored one, SQLite would still report the
            // previous word's id, and the keys would go to the wrong word.
            const std::int64_t word = sqlite3_last_insert_rowid(target.handle());
            // The signatures of one form must differ from each other: the key inserts don't ignore
            // duplicates, so a repeated one would break the primary key and fail the run.
            for (const auto& signature : typo_signatures(form)) {
                keys.push_back({static_cast<std::uint32_t>(signatures.size()),
                                static_cast<std::uint32_t>(signature.size()), word});
                signatures += signature;
            }
        }
    }
    // Taken only now that the text is complete; nothing may append to signatures from here on, as
    // the sort and the bindings read through this view.
    const std::string_view text = signatures;
    auto of = [&](const PendingKey& k) { return text.substr(k.offset, k.size); };
    // string_view compares bytes as unsigned values, as SQLite's default collation does, so this
    // is the index's own order. The segment is the same for all keys and needs no comparison.
    std::sort(keys.begin(), keys.end(), [&](const PendingKey& a, const PendingKey& b) {
        const int order = of(a).compare(of(b));
        return order != 0 ? order < 0 : a.word < b.word;
    });
    {
        auto group = target.prepare_persistent(keys_insert_sql());
        if (!group) return db_error(std::move(group.error()));
        auto one = target.prepare_persistent(kKeyInsert);
        if (!one) return db_error(std::move(one.error()));
        std::size_t i = 0;
        // Full groups first, then the rest one at a time: 150 keys take two grouped inserts and 22
        // single ones, still in sorted order.
        for (; i + kKeysPerInsert <= keys.size(); i += kKeysPerInsert) {
            if (auto c = check(cancel); !c) return c;
            int rc = SQLITE_OK;
            for (std::size_t k = 0; k < kKeysPerInsert && rc == SQLITE_OK; ++k) {
                const auto& key = keys[i + k];
                const int at = static_cast<int>(3 * k + 1);
                rc = sqlite3_bind_int64(group->raw(), at, segment);
                if (rc == SQLITE_OK) {
                    // SQLITE_STATIC tells SQLite not to copy the text, which holds because
                    // signatures outlives the statement and no longer changes.
                    rc = sqlite3_bind_text64(group->raw(), at + 1, text.data() + key.offset,
                                             key.size, SQLITE_STATIC, SQLITE_UTF8);
                }
                if (rc == SQLITE_OK) rc = sqlite3_bind_int64(group->raw(), at + 2, key.word);
            }
            if (rc != SQLITE_OK) {
                return db_error(DatabaseFailure::from_sqlite(rc, target.handle()));
            }
            if (auto r = group->run(); !r) return db_error(std::move(r.error()));
        }
        for (; i < keys.size(); ++i) {
            if (auto r = one->execute(segment, of(keys[i]), keys[i].word); !r) {
                return db_error(std::move(r.error()));
            }
        }
    }
    // Stored in the same transaction as the words, so a resumed build starts right after the last
    // document whose forms are in. The closing run of a segment may have read nothing new and then
    // skips this.
    if (run.last_seen != last_document) {
        if (auto r = target.execute(kProgressUpdate, segment, run.last_seen); !r) {
            return db_error(std::move(r.error()));
        }
    }
    // The ready mark commits with the last of the data, so a reader that sees it sees the complete
    // segment.
    if (run.finished) {
        if (auto r = target.execute(kReadyUpdate, segment); !r) {
            return db_error(std::move(r.error()));
        }
    }
    return lift(tx->commit());
}

// Builds or resumes one segment. Its documents are read in batches of whole documents, as many
// batches to a run as bring kTypoRunForms new forms; each run goes in as one transaction. Written
// batch by batch, the keys of every commit land all over the key index, which a commit of a few
// thousand keys then rewrote page by page; a run's keys go in sorted, as the index keeps them.
// What a commit leaves is what the batches would have left at the same document: the words and
// keys of every document up to last_document, and no other.
Result<void> build_segment(DatabaseConnection& source, DatabaseConnection& target,
                           std::string_view generation, const DictionaryVersionKey& version,
                           const CancelToken& cancel) {
    if (auto r = target.execute(kSegmentInsert, generation, version.dictionary_id,
                                version.dictionary_version);
        !r) {
        return db_error(std::move(r.error()));
    }
    SegmentState state;
    {
        auto stmt = target.prepare(kSegmentState);
        if (!stmt) return db_error(std::move(stmt.error()));
        auto read = read_segment_state(*stmt, generation, version);
        if (!read) return db_error(std::move(read.error()));
        // The insert above either made the row or found it, so its absence here is an error and
        // not a case to build from.
        if (!read->has_value()) {
            return db_error(DatabaseFailure::of(storage::DatabaseFailureKind::no_rows));
        }
        state = **read;
    }
    if (state.ready) return {};

    auto batch = source.prepare(kDocumentBatch);
    if (!batch) return db_error(std::move(batch.error()));
    // Ends because each run either moves last_document forward or is finished. After an error, the
    // runs already committed stay and the next sync goes on from them.
    for (;;) {
        auto run = read_run(*batch, generation, version, state.last_document, cancel);
        if (!run) return std::unexpected(std::move(run.error()));
        if (auto w = write_run(target, state.id, *run, state.last_document, cancel); !w) return w;
        if (run->finished) return {};
        state.last_document = run->last_seen;
    }
}

}  // namespace

std::filesystem::path TypoIndex::database_path(const SearchIndex& index) {
    return index.path().parent_path() / kTypoIndexFile;
}

Result<DatabaseConnection> TypoIndex::open(const std::filesystem::path& path) {
    auto conn = DatabaseConnection::open(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return db_error(std::move(conn.error()));
    // A file that fails before it has proved readable keeps its companions when the connection
    // closes, so that a move aside takes them along.
    set_persist_wal(*conn, true);
    if (auto r = conn->set_busy_timeout(kWriterBusyMs); !r) return db_error(std::move(r.error()));
    // The first real read of the file: a damaged header fails here, while the companions are still
    // set to be kept.
    auto version = storage::read_schema_version(*conn);
    if (!version) return db_error(std::move(version.error()));
    // SQLite takes a change to this mode only while the database has no tables, so it comes before
    // kCreation and only for a new file; the vacuum at the end of sync_pass depends on it.
    if (*version == 0) {
        if (auto r = conn->execute_batch("PRAGMA auto_vacuum=INCREMENTAL"); !r) {
            return db_error(std::move(r.error()));
        }
    }
    // Run outside a transaction on purpose: inside one, SQLite ignores a change to foreign_keys
    // and refuses to switch the journal to WAL.
    if (auto r = conn->execute_batch(kSettings); !r) return db_error(std::move(r.error()));
    set_persist_wal(*conn, false);
    if (*version != 0) return std::move(*conn);
    // The tables and the version number commit together, so an interrupted creation leaves version
    // 0 and the next open starts over.
    auto tx = conn->transaction();
    if (!tx) return db_error(std::move(tx.error()));
    if (auto r = conn->execute_batch(kCreation); !r) return db_error(std::move(r.error()));
    if (auto r = tx->commit(); !r) return db_error(std::move(r.error()));
    return std::move(*conn);
}

Result<std::uint32_t> TypoIndex::schema_version(DatabaseConnection& conn) {
    auto version = storage::read_schema_version(conn);
    if (!version) return db_error(std::move(version.error()));
    if (*version < 0 || *version > std::int64_t(UINT32_MAX)) {
        return db_error(
            DatabaseFailure::of(storage::DatabaseFailureKind::integral_value_out_of_range));
    }
    return static_cast<std::uint32_t>(*version);
}

// True means the file should be replaced, so only evidence of damage counts. A file that is locked
// or can't be opened for another reason gives false and stays where it is.
bool TypoIndex::is_damaged(const std::filesystem::path& path) {
    auto conn = DatabaseConnection::open(path, SQLITE_OPEN_READONLY);
    if (!conn) return is_corrupt(conn.error().extended_code);
    {
        // The argument stops the check at the first problem found; an intact database answers with
        // the single row "ok".
        auto stmt = conn->prepare("PRAGMA quick_check(1)");
        if (!stmt) return is_corrupt(stmt.error().extended_code);
        auto text =
            stmt->query_row([](const Row& row) { return storage::sqlite_row_get_text(row, 0); });
        if (!text) {
            return text.error().kind == storage::DatabaseFailureKind::sqlite &&
                   is_corrupt(text.error().extended_code);
        }
        if (*text != std::optional<std::string>("ok")) return true;
    }
    // A sound file can still lack the expected tables. Preparing a statement then fails with plain
    // SQLITE_ERROR, which counts as damage here, though not in the steps above.
    for (const auto sql : {kSegmentState, kKeyProbe}) {
        auto stmt = conn->prepare(sql);
        if (!stmt) {
            const int primary = stmt.error().extended_code & 0xff;
            return stmt.error().kind == storage::DatabaseFailureKind::sqlite &&
                   (is_corrupt(stmt.error().extended_code) || primary == SQLITE_ERROR);
        }
    }
    return false;
}

Result<void> TypoIndex::move_aside(const std::filesystem::path& path) {
    return detail::move_database_aside(path, path.parent_path() / kRecoveryFolder,
                                       "search-assist-");
}

Result<void> TypoIndex::sync_pass(SearchIndex& index, const std::filesystem::path& path,
                                  std::span<const DictionaryVersionKey> versions,
                                  const CancelToken& cancel) {
    auto target = open(path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto version = schema_version(*target);
    if (!version) return std::unexpected(std::move(version.error()));
    // The contents can be rebuilt from the search index, so another schema version is not
    // migrated: the connection is closed, the file moved away and a new one created and filled.
    if (*version != kTypoSchemaVersion) {
        *target = DatabaseConnection();
        if (auto moved = move_aside(path); !moved) return moved;
        target = open(path);
        if (!target) return std::unexpected(std::move(target.error()));
    }
    // Missing tables surface here as a database error before any work is done, and sync answers
    // that with a damage check and one rebuild.
    for (const auto sql : {kSegmentState, kKeyProbe}) {
        if (auto stmt = target->prepare(sql); !stmt) return db_error(std::move(stmt.error()));
    }
    target->install_cancel_handler(cancel, kProgressSteps);

    auto source = index.open_read_connection();
    if (!source) return std::unexpected(std::move(source.error()));
    source->install_cancel_handler(cancel, kProgressSteps);

    std::string generation;
    {
        auto stmt = source->prepare(kActiveGeneration);
        if (!stmt) return db_error(std::move(stmt.error()));
        auto g =
            stmt->query_row([](const Row& row) { return storage::sqlite_row_get_string(row, 0); });
        if (!g) return db_error(std::move(g.error()));
        generation = std::move(*g);
    }
    // Held in a named object so that it lives until the pass returns, across all the reads of this
    // generation below.
    const GenerationPin pin = index.pin_generation(generation);

    std::vector<std::int64_t> stale;
    {
        auto stmt = target->prepare(kSegmentList);
        if (!stmt) return db_error(std::move(stmt.error()));
        std::optional<AppError> cancelled;
        auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
            if (cancel.is_cancelled()) {
                cancelled = CancelToken::cancelled_error();
                return storage::db_fail(DatabaseFailure::of(storage::DatabaseFailureKind::sqlite));
            }
            auto id = storage::sqlite_row_get_int(row, 0);
            auto g = storage::sqlite_row_get_string(row, 1);
            auto d = storage::sqlite_row_get_string(row, 2);
            auto v = storage::sqlite_row_get_string(row, 3);
            if (!id) return storage::db_fail(std::move(id.error()));
            if (!g) return storage::db_fail(std::move(g.error()));
            if (!d) return storage::db_fail(std::move(d.error()));
            if (!v) return storage::db_fail(std::move(v.error()));
            // A segment stays only if it matches on all three parts. With g2 active and version 1
            // of a dictionary listed, its segments for g1 or for version 2 go. The ids are only
            // collected here, so that the table isn't changed while it is being read.
            const bool listed = std::any_of(versions.begin(), versions.end(), [&](const auto& k) {
                return k.dictionary_id == *d && k.dictionary_version == *v;
            });
            if (*g != generation || !listed) stale.push_back(*id);
            return {};
        });
        if (cancelled) return std::unexpected(std::move(*cancelled));
        if (!rows) return db_error(std::move(rows.error()));
    }
    // No transaction spans the deletions, so each one commits by itself; a cancelled pass leaves
    // the remaining stale segments for the next to find.
    for (const auto id : stale) {
        if (auto c = check(cancel); !c) return c;
        if (auto r = target->execute(kSegmentDelete, id); !r) return db_error(std::move(r.error()));
    }

    for (const auto& v : versions) {
        if (auto c = check(cancel); !c) return c;
        auto stmt = source->prepare(kHeadwordsReady);
        if (!stmt) return db_error(std::move(stmt.error()));
        auto ready =
            stmt->query_row([](const Row& row) { return storage::sqlite_row_get_bool(row, 0); },
                            generation, v.dictionary_id, v.dictionary_version);
        if (!ready) return db_error(std::move(ready.error()));
        // Not an error: the segment stays as it is until a later pass finds the headwords ready,
        // and until then lookup reports building or partial.
        if (!*ready) continue;
        if (auto built = build_segment(*source, *target, generation, v, cancel); !built) {
            return built;
        }
    }

    // Done after the builds, which can reuse the pages freed by the deletions before the remainder
    // is given back to the file system.
    if (!stale.empty()) {
        auto stmt = target->prepare(kVacuum);
        if (!stmt) return db_error(std::move(stmt.error()));
        // SQLite frees pages as this statement is stepped, so it has to be stepped to its end; a
        // single step would leave most of them. Cancelling between steps keeps what was freed so
        // far.
        for (;;) {
            auto s = stmt->step();
            if (!s) return db_error(std::move(s.error()));
            if (!*s) break;
            if (auto c = check(cancel); !c) return c;
        }
    }
    return {};
}

Result<void> TypoIndex::sync(SearchIndex& index, std::span<const DictionaryVersionKey> versions,
                             const CancelToken& cancel) {
    auto run = [&]() -> Result<void> {
        if (auto c = check(cancel); !c) return c;
        const auto path = database_path(index);
        // With nothing to index, no file is created. An existing one still gets a pass, since its
        // segments are now all stale.
        if (versions.empty() && !file_exists(path)) return {};
        // The exchange takes the request away as it reads it, so one failed lookup leads to one
        // check, and the costly scan of the file runs only on request.
        if (index.typo_check_requested().exchange(false) && is_damaged(path)) {
            if (auto moved = move_aside(path); !moved) return moved;
        }
        auto result = sync_pass(index, path, versions, cancel);
        // Only a database error with proven damage earns a second pass, and just one; its result
        // stands. A lock or a full disk is reported and leaves the file in place.
        if (!result && result.error().code == model::code::database_error &&
            !cancel.is_cancelled()) {
            if (is_damaged(path)) {
                if (auto moved = move_aside(path); !moved) {
                    result = std::move(moved);
                } else {
                    result = sync_pass(index, path, versions, cancel);
                }
            }
        }
        // A cancelled statement can come back as an ordinary database error, so the token decides:
        // once it is set, the result is a cancellation whatever the pass returned.
        if (cancel.is_cancelled()) return std::unexpected(CancelToken::cancelled_error());
        return result;
    };
    auto result = run();
    // A cancelled sync doesn't count as failed, and it clears the mark of an earlier failure just
    // as a successful one does.
    index.typo_sync_failed().store(!result && result.error().code != model::code::cancelled);
    return result;
}

// ---- lookup

Result<SearchAssistResult> TypoIndex::lookup(const std::filesystem::path& path,
                                             std::string_view generation,
                                             std::span<const DictionaryVersionKey> pairs,
                                             std::uint32_t selected, std::string_view query,
                                             const CancelToken& cancel) {
    SearchAssistResult fixed;
    // With nothing selected there is nothing to wait for, so the answer is ready and empty, even
    // when no file exists yet.
    if (selected == 0) {
        fixed.typo_status = TypoStatus::ready;
        return fixed;
    }
    if (pairs.empty() || !file_exists(path)) {
        fixed.typo_status = TypoStatus::building;
        return fixed;
    }
    // Opened without the create flag, so a lookup never makes an empty database, even if the file
    // vanished after the test above.
    auto conn = DatabaseConnection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return db_error(std::move(conn.error()));
    if (auto r = conn->set_busy_timeout(kReaderBusyMs); !r) return db_error(std::move(r.error()));
    // One snapshot for every probe; rolled back when the transaction object goes.
    auto tx = conn->transaction();
    if (!tx) return db_error(std::move(tx.error()));
    auto version = schema_version(*conn);
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version != kTypoSchemaVersion) {
        fixed.typo_status = TypoStatus::unavailable;
        return fixed;
    }

    std::vector<std::int64_t> segments;
    {
        auto stmt = conn->prepare(kSegmentState);
        if (!stmt) return db_error(std::move(stmt.error()));
        for (const auto& pair : pairs) {
            if (auto c = check(cancel); !c) return std::unexpected(std::move(c.error()));
            auto state = read_segment_state(*stmt, generation, pair);
            if (!state) return db_error(std::move(state.error()));
            if (state->has_value() && (*state)->ready) segments.push_back((*state)->id);
        }
    }
    SearchAssistResult result;
    // Measured against selected, not against the pairs given: with three selected and two pairs,
    // both ready, the state is partial. Partial results still hold suggestions, while building
    // leaves no segment to probe.
    result.typo_status = segments.size() == selected ? TypoStatus::ready
                         : segments.empty()          ? TypoStatus::building
                                                     : TypoStatus::partial;

    auto probe = conn->prepare(kKeyProbe);
    if (!probe) return db_error(std::move(probe.error()));
    std::size_t probes = 0;
    std::size_t rows = 0;
    std::set<std::string, std::less<>> seen;
    struct Candidate {
        std::size_t common_prefix;
        std::size_t length_difference;
        std::string form;
    };
    std::vector<Candidate> candidates;
    const std::size_t query_chars = detail::scalar_count(query);
    bool stop = false;
    for (const auto& signature : typo_signatures(query)) {
        for (const auto segment : segments) {
            if (auto c = check(cancel); !c) return std::unexpected(std::move(c.error()));
            // Tested before a probe and not after it, so limited is set only when there was
            // another probe to make.
            if (probes == kTypoMaxProbes) {
                result.limited = true;
                stop = true;
                break;
            }
            if (auto b =
                    probe->bind(segment, signature, static_cast<std::int64_t>(kTypoProbeLimit));
                !b) {
                return db_error(std::move(b.error()));
            }
            ++probes;
            for (std::size_t number = 0;; ++number) {
                auto s = probe->step();
                if (!s) {
                    probe->reset();
                    return db_error(std::move(s.error()));
                }
                if (!*s) break;
                if (auto c = check(cancel); !c) {
                    probe->reset();
                    return std::unexpected(std::move(c.error()));
                }
                // Reached only with a further row in hand, so a search that ends exactly on a
                // limit isn't marked as limited.
                if (rows == kTypoMaxRows || seen.size() == kTypoMaxForms) {
                    result.limited = true;
                    stop = true;
                    break;
                }
                ++rows;
                // The last row the LIMIT allows serves only as a sign that there may be more. It
                // is not looked at, so a probe yields at most kTypoProbeLimit - 1 forms.
                if (number == kTypoProbeLimit - 1) {
                    result.limited = true;
                    break;
                }
                auto form = storage::sqlite_row_get_string_view(probe->row(), 0);
                if (!form) {
                    probe->reset();
                    return db_error(std::move(form.error()));
                }
                // The same form can turn up under several signatures and in several dictionaries.
                // It is judged once, and recorded even when it is then rejected, so seen also
                // bounds the number of distance computations.
                if (seen.contains(*form)) continue;
                seen.emplace(*form);
                // A shared signature only makes a form a candidate. This drops the query's own
                // spelling, at distance 0, and whatever is two or more edits away.
                if (osa_distance(query, *form) == 1) {
                    const std::size_t form_chars = detail::scalar_count(*form);
                    // The smaller count is subtracted from the larger because both are unsigned
                    // and a negative difference would wrap around.
                    candidates.push_back({common_prefix_length(query, *form),
                                          form_chars > query_chars ? form_chars - query_chars
                                                                   : query_chars - form_chars,
                                          std::string(*form)});
                }
            }
            // Needed after a break as well, when rows are still pending: the statement has to be
            // reset before the next bind.
            probe->reset();
            if (stop) break;
        }
        if (stop) break;
    }
    // For the query "hous", "house" shares four characters and "hops" two, so "house" comes first
    // although "hops" has the same length as the query. The forms are distinct, so the last
    // comparison makes the order the same on every run.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.common_prefix != b.common_prefix) return a.common_prefix > b.common_prefix;
        if (a.length_difference != b.length_difference) {
            return a.length_difference < b.length_difference;
        }
        return a.form < b.form;
    });
    for (std::size_t i = 0; i < candidates.size() && i < kTypoMaxSuggestions; ++i) {
        result.suggestions.push_back({std::move(candidates[i].form), 1});
    }
    return result;
}

// Turns every failure into a status, so the caller gets no error from typo help. A cancelled
// lookup also answers unavailable, but asks for no damage check, since it says nothing about the
// file.
SearchAssistResult TypoIndex::suggest(SearchIndex& index, std::string_view generation,
                                      std::span<const DictionaryVersionKey> pairs,
                                      std::uint32_t selected, std::string_view query,
                                      const CancelToken& cancel) {
    auto result = lookup(database_path(index), generation, pairs, selected, query, cancel);
    if (!result) {
        if (!cancel.is_cancelled()) index.typo_check_requested().store(true);
        return SearchAssistResult{{}, TypoStatus::unavailable, false};
    }
    // Building promises that a later try will do better, which doesn't hold while the last sync
    // has failed. Ready and partial answers pass unchanged, as their segments are complete.
    if (result->typo_status == TypoStatus::building && index.typo_sync_failed().load()) {
        return SearchAssistResult{{}, TypoStatus::unavailable, false};
    }
    return std::move(*result);
}

}  // namespace wordmere::search
