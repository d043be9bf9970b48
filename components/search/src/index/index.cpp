/*
 * Keeps the search index in one SQLite file and manages its generations, which are built beside
 * the active one, switched in and later collected. Changes made through the handle use a single
 * writer connection under writer_lock_, while its status queries open short-lived read-only
 * connections instead. begin_generation adds an empty generation, activate_generation accepts it
 * once its finished segments match the wanted versions, and collect_inactive_generations deletes
 * the others that are not pinned. Pins are counted in memory, in a table shared by the handle and
 * its GenerationPin objects. Opening moves a damaged file aside and starts an empty index.
 */
#include <algorithm>
#include <system_error>
#include <tuple>

#include "common/files.hpp"
#include "common/text.hpp"
#include "wordmere/search/index.hpp"

namespace wordmere::search {

namespace {

using storage::DatabaseFailure;
using storage::DbResult;
using storage::map_database_error;
using storage::mapped;
using storage::Row;

// How long a statement waits for another connection's lock before it fails as busy. The writer,
// the read connections and the health check all use it.
constexpr int kBusyTimeoutMs = 5000;

// SQLite enforces foreign keys per connection, and deleting documents relies on them to cascade to
// headwords. Both foreign_keys and the switch to WAL have to be set outside a transaction, so this
// batch runs before the one that creates the schema.
constexpr std::string_view kWriterSettings =
    "PRAGMA foreign_keys=ON;PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;";

// headwords has no rowid of its own: its primary key is the only way it is ever read besides
// headword_form, and one b-tree less makes the headwords phase cheaper.
constexpr std::string_view kSchema =
    "PRAGMA user_version=1;\n"
    "CREATE TABLE index_meta(id INTEGER PRIMARY KEY CHECK(id=1),active_generation TEXT NOT "
    "NULL,revision INTEGER NOT NULL);\n"
    "INSERT INTO index_meta VALUES(1,'initial',0);\n"
    "CREATE TABLE generations(generation_id TEXT PRIMARY KEY,state TEXT NOT NULL);\n"
    "INSERT INTO generations VALUES('initial','active');\n"
    "CREATE TABLE segments(generation_id TEXT NOT NULL REFERENCES generations(generation_id),"
    "dictionary_id TEXT NOT NULL,dictionary_version TEXT NOT NULL,headwords_ready INTEGER NOT "
    "NULL DEFAULT 0,fts_ready INTEGER NOT NULL DEFAULT 0,PRIMARY "
    "KEY(generation_id,dictionary_id,dictionary_version));\n"
    "CREATE TABLE documents(id INTEGER PRIMARY KEY,generation_id TEXT NOT NULL,dictionary_id "
    "TEXT NOT NULL,dictionary_version TEXT NOT NULL,entry_id TEXT NOT NULL,headword TEXT NOT "
    "NULL,sort_form TEXT NOT NULL,dictionary_title TEXT NOT NULL,snippet TEXT NOT NULL,"
    "UNIQUE(generation_id,dictionary_id,dictionary_version,entry_id));\n"
    "CREATE INDEX documents_segment ON documents(generation_id,dictionary_id,dictionary_version);\n"
    "CREATE TABLE headwords(doc_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,"
    "form TEXT NOT NULL,PRIMARY KEY(doc_id,form)) WITHOUT ROWID;\n"
    "CREATE INDEX headword_form ON headwords(form,doc_id);\n"
    "CREATE VIRTUAL TABLE fulltext USING "
    "fts5(headwords,definition,translation,example,other,tokenize='unicode61 remove_diacritics "
    "0');\n"
    // Segments are merged sixteen at a time rather than four: every batch commit of an indexing
    // phase leaves a small segment, and merging them in fours rewrites the index over and over.
    "INSERT INTO fulltext(fulltext,rank) VALUES('automerge',16);\n";

// Lets a storage result be returned directly where the module's own error type is expected.
template <typename T>
Result<T> db(DbResult<T> r) {
    return mapped(std::move(r));
}

// The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX is 779, and 779 &
// 0xff gives 11, SQLITE_CORRUPT. Comparing the extended code itself would miss such variants.
bool is_damage_code(int extended_code) {
    const int primary = extended_code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Only `damaged` lets SearchIndex::open move the file away; `sound` and `unknown` both leave it
// where it is.
enum class Health { sound, damaged, unknown };

// Whether a file whose opening failed is damaged. Only a verdict of SQLite itself counts as damage
// (a corrupt or foreign file, or a quick check that finds faults); a check that cannot run (a lock
// held past the timeout, an I/O failure) says nothing, and a sound index is never thrown away for
// it.
Health check_health(const std::filesystem::path& path) {
    auto conn = DatabaseConnection::open(path, SQLITE_OPEN_READONLY);
    if (!conn)
        return is_damage_code(conn.error().extended_code) ? Health::damaged : Health::unknown;
    if (!conn->set_busy_timeout(kBusyTimeoutMs)) return Health::unknown;
    auto stmt = conn->prepare("PRAGMA quick_check");
    if (!stmt) {
        return is_damage_code(stmt.error().extended_code) ? Health::damaged : Health::unknown;
    }
    // Only the first row is read. A sound database answers with the single row `ok`, and otherwise
    // the first row already describes a fault.
    auto text = stmt->query_row([](const Row& row) -> DbResult<std::optional<std::string>> {
        return storage::sqlite_row_get_text(row, 0);
    });
    if (!text) {
        // A failure reported by SQLite is judged by its code, so a busy or I/O error during the
        // check stays `unknown`.
        if (text.error().kind == storage::DatabaseFailureKind::sqlite) {
            return is_damage_code(text.error().extended_code) ? Health::damaged : Health::unknown;
        }
        return Health::damaged;  // no row, or not a text: not what a sound file answers
    }
    // A NULL answer arrives as an empty optional and so counts as damage too.
    return *text == std::optional<std::string>("ok") ? Health::sound : Health::damaged;
}

// With the flag set, SQLite leaves the WAL and shared-memory files on disk when the last
// connection closes; with it cleared, a clean last close removes them. The result is ignored, so a
// failed call does not stop the opening.
void set_persist_wal(DatabaseConnection& conn, bool persist) {
    int flag = persist ? 1 : 0;
    (void)sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &flag);
}

// Does nothing when no transaction is open, and reports success even if the rollback fails, so
// that the caller can return the error that led here.
Result<void> rollback_quietly(DatabaseConnection& conn) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return {};
}

}  // namespace

// ---- pins

GenerationPin::GenerationPin(std::shared_ptr<PinTable> table, std::string generation_id)
    : table_(std::move(table)), generation_id_(std::move(generation_id)) {
    // The table is shared between threads, so each count changes under its lock. Several pins of
    // one generation add up, and each takes back its own share.
    std::lock_guard lock(table_->lock);
    ++table_->counts[generation_id_];
}

// The pin held so far is given up first, or its generation would stay counted with no owner. The
// count of the incoming pin is not touched: it changes hands, and the emptied table_ of `other`
// makes its later release do nothing.
GenerationPin& GenerationPin::operator=(GenerationPin&& other) noexcept {
    if (this != &other) {
        release();
        table_ = std::move(other.table_);
        generation_id_ = std::move(other.generation_id_);
    }
    return *this;
}

// An empty table_ marks a pin that holds nothing, which makes a second call harmless. The map
// entry stays behind with a count of zero, which readers of the table treat like a missing one.
void GenerationPin::release() {
    if (!table_) return;
    {
        std::lock_guard lock(table_->lock);
        auto& count = table_->counts[generation_id_];
        if (count > 0) --count;
    }
    // Done after the lock's scope has ended: this may be the last reference, and the mutex must
    // not be destroyed while it is held.
    table_.reset();
}

// ---- free reads

Result<IndexMeta> read_index_meta(sqlite3_stmt* prepared) {
    // Resets the caller's statement on every way out, so that it can be stepped again and does not
    // keep its read snapshot open. The result is built before the reset runs, while the row is
    // still valid.
    struct Reset {
        sqlite3_stmt* stmt;
        ~Reset() { sqlite3_reset(stmt); }
    } reset{prepared};
    const int rc = sqlite3_step(prepared);
    // A missing row is reported as an error, because the schema inserts the single index_meta row
    // and the rest of the code counts on it.
    if (rc == SQLITE_DONE) {
        return std::unexpected(
            map_database_error(DatabaseFailure::of(storage::DatabaseFailureKind::no_rows)));
    }
    if (rc != SQLITE_ROW) {
        return std::unexpected(
            map_database_error(DatabaseFailure::from_sqlite(rc, sqlite3_db_handle(prepared))));
    }
    const Row row(prepared);
    auto generation = storage::sqlite_row_get_string(row, 0);
    if (!generation) return std::unexpected(map_database_error(std::move(generation.error())));
    auto revision = storage::sqlite_row_get_int(row, 1);
    if (!revision) return std::unexpected(map_database_error(std::move(revision.error())));
    return IndexMeta{std::move(*generation), *revision};
}

// For a single read: the statement is prepared here and dropped afterwards. Callers that read
// often can keep a prepared one and use the other overload.
Result<IndexMeta> read_index_meta(DatabaseConnection& conn) {
    auto stmt = conn.prepare(kIndexMetaQuery);
    if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
    return read_index_meta(stmt->raw());
}

// The three values form the primary key of segments, so one step is enough to get the only
// possible row.
Result<std::optional<SegmentStatus>> read_segment_status(DatabaseConnection& conn,
                                                         std::string_view generation_id,
                                                         std::string_view dictionary_id,
                                                         std::string_view dictionary_version) {
    auto stmt = conn.prepare(
        "SELECT headwords_ready,fts_ready FROM segments WHERE generation_id=?1 AND "
        "dictionary_id=?2 AND dictionary_version=?3");
    if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
    if (auto b = stmt->bind(generation_id, dictionary_id, dictionary_version); !b) {
        return std::unexpected(map_database_error(std::move(b.error())));
    }
    auto has = stmt->step();
    if (!has) return std::unexpected(map_database_error(std::move(has.error())));
    // An unknown segment is an empty optional, not an error, so callers can tell "never started"
    // from "could not be read".
    if (!*has) return std::optional<SegmentStatus>();
    auto headwords = storage::sqlite_row_get_bool(stmt->row(), 0);
    if (!headwords) return std::unexpected(map_database_error(std::move(headwords.error())));
    auto fts = storage::sqlite_row_get_bool(stmt->row(), 1);
    if (!fts) return std::unexpected(map_database_error(std::move(fts.error())));
    return std::optional<SegmentStatus>(
        SegmentStatus{std::string(generation_id), std::string(dictionary_id),
                      std::string(dictionary_version), *headwords, *fts});
}

// Inside a transaction the new revision appears together with the changes it announces, or not at
// all; the deleting methods below call it that way.
Result<void> bump_index_revision(DatabaseConnection& conn) {
    auto r = conn.execute("UPDATE index_meta SET revision=revision+1 WHERE id=1");
    if (!r) return std::unexpected(map_database_error(std::move(r.error())));
    return {};
}

// A segment with only one of its two phases finished still counts as incomplete. A generation
// without segments gives 0, so a zero alone does not show that anything was indexed.
Result<std::uint64_t> count_incomplete_segments(DatabaseConnection& conn,
                                                std::string_view generation_id) {
    auto stmt = conn.prepare(
        "SELECT COUNT(*) FROM segments WHERE generation_id=?1 AND (headwords_ready=0 OR "
        "fts_ready=0)");
    if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
    return db(stmt->query_row([](const Row& row) { return storage::sqlite_row_get(row, 0); },
                              generation_id));
}

// Returns a view into `form`, not a copy, so it must not outlive the original.
std::string_view cut_indexed_form(std::string_view form) {
    return form.substr(0, detail::boundary_at_most(form, kIndexedFormMaxBytes));
}

// ---- the handle

SearchIndex::SearchIndex(std::filesystem::path path, DatabaseConnection writer)
    : path_(std::move(path)), writer_(std::move(writer)), pins_(std::make_shared<PinTable>()) {}

SearchIndex::~SearchIndex() = default;

Result<std::shared_ptr<SearchIndex>> SearchIndex::open_database(
    const std::filesystem::path& folder) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    const auto path = folder / kSearchIndexFile;

    // SQLITE_OPEN_NOMUTEX leaves the connection without SQLite's own serialization, so two threads
    // must never use it at once; the methods of the handle take writer_lock_ for that.
    auto conn = DatabaseConnection::open(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::unexpected(map_database_error(std::move(conn.error())));
    // Until the file has proved sound, closing the connection must not delete its companions: a
    // damaged file is moved aside together with them.
    set_persist_wal(*conn, true);
    if (auto r = conn->set_busy_timeout(kBusyTimeoutMs); !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    // The version is read before the settings: switching a newer file to WAL would already write
    // to it, and a file of another version is never changed.
    auto version = storage::read_schema_version(*conn);
    if (!version) return std::unexpected(map_database_error(std::move(version.error())));
    // SQLite reports version 0 for a database that never had one set, as in a file just created.
    // That case goes on to the schema below; any other unexpected version is refused.
    if (*version != 0 && *version != kSearchIndexSchemaVersion) {
        return model::fail(model::code::unsupported_schema_version,
                           "Версия поискового индекса не поддерживается");
    }
    if (auto r = conn->execute_batch(kWriterSettings); !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    if (*version == 0) {
        // The schema sets user_version in the same transaction as its tables, so an interrupted
        // creation leaves version 0 and the next opening starts again from nothing.
        auto tx = conn->transaction();
        if (!tx) return std::unexpected(map_database_error(std::move(tx.error())));
        // Another process may have created the schema between the two reads.
        auto again = storage::read_schema_version(*conn);
        if (!again) return std::unexpected(map_database_error(std::move(again.error())));
        if (*again == 0) {
            if (auto r = conn->execute_batch(kSchema); !r) {
                return std::unexpected(map_database_error(std::move(r.error())));
            }
        }
        if (auto r = tx->commit(); !r) {
            return std::unexpected(map_database_error(std::move(r.error())));
        }
    }
    // The file has passed, so the usual cleanup of its companions on the last close may happen
    // again.
    set_persist_wal(*conn, false);
    return std::shared_ptr<SearchIndex>(new SearchIndex(path, std::move(*conn)));
}

// Tries at most twice. Only a database error leads to the health check; other failures, such as an
// unsupported version, come back unchanged and the file stays in place.
Result<std::shared_ptr<SearchIndex>> SearchIndex::open(const std::filesystem::path& folder) {
    auto first = open_database(folder);
    if (first || first.error().code != model::code::database_error) return first;
    const auto path = folder / kSearchIndexFile;
    if (check_health(path) != Health::damaged) return first;
    // If the move fails, its error is returned in place of the first one, and no second attempt is
    // made on the damaged file.
    if (auto moved = detail::move_database_aside(path, folder / kRecoveryFolder, "search-");
        !moved) {
        return std::unexpected(std::move(moved.error()));
    }
    // With the old file gone this creates an empty index whose active generation is `initial`, so
    // the dictionaries have to be indexed again.
    return open_database(folder);
}

// Each call opens a new connection that belongs to the caller. In WAL mode such a reader sees the
// last committed state and does not wait for a running write transaction, so it needs no
// writer_lock_.
Result<DatabaseConnection> SearchIndex::open_read_connection() const {
    auto conn = DatabaseConnection::open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::unexpected(map_database_error(std::move(conn.error())));
    if (auto r = conn->set_busy_timeout(kBusyTimeoutMs); !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    return std::move(*conn);
}

// The generation is not looked up, so pinning an unknown id succeeds. The pin shares ownership of
// the table and may outlive this handle.
GenerationPin SearchIndex::pin_generation(std::string_view generation_id) {
    return GenerationPin(pins_, std::string(generation_id));
}

// The count is only a snapshot: pins may come and go as soon as the lock is released.
std::uint64_t SearchIndex::pin_count(std::string_view generation_id) const {
    std::lock_guard lock(pins_->lock);
    const auto it = pins_->counts.find(generation_id);
    return it == pins_->counts.end() ? 0 : it->second;
}

Result<std::string> SearchIndex::active_generation() {
    auto conn = open_read_connection();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto stmt = conn->prepare("SELECT active_generation FROM index_meta WHERE id=1");
    if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
    return db(
        stmt->query_row([](const Row& row) { return storage::sqlite_row_get_string(row, 0); }));
}

Result<std::optional<SegmentStatus>> SearchIndex::segment_status(
    std::string_view generation_id, std::string_view dictionary_id,
    std::string_view dictionary_version) {
    auto conn = open_read_connection();
    if (!conn) return std::unexpected(std::move(conn.error()));
    return read_segment_status(*conn, generation_id, dictionary_id, dictionary_version);
}

// The new generation has no segments and is not yet active, so searches see no change and the
// revision stays as it is.
Result<std::string> SearchIndex::begin_generation() {
    std::lock_guard lock(writer_lock_);
    std::string id = random_uuid_v4();
    auto r = writer_.execute("INSERT INTO generations VALUES(?1,'building')", id);
    if (!r) return std::unexpected(map_database_error(std::move(r.error())));
    return id;
}

// Requires an exact match between the finished segments and `versions`: a missing, an extra or a
// repeated version refuses the activation. Both checks come before the first write, so a refusal
// changes nothing.
Result<void> SearchIndex::activate_generation(std::string_view generation_id,
                                              std::span<const DictionaryVersionKey> versions) {
    std::lock_guard lock(writer_lock_);
    std::vector<DictionaryVersionKey> complete;
    {
        // The inner block ends this statement before the transaction begins.
        auto stmt = writer_.prepare(
            "SELECT dictionary_id,dictionary_version FROM segments WHERE generation_id=?1 AND "
            "headwords_ready=1 AND fts_ready=1 ORDER BY dictionary_id");
        if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
        if (auto b = stmt->bind(generation_id); !b) {
            return std::unexpected(map_database_error(std::move(b.error())));
        }
        auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
            auto id = storage::sqlite_row_get_string(row, 0);
            if (!id) return storage::db_fail(std::move(id.error()));
            auto version = storage::sqlite_row_get_string(row, 1);
            if (!version) return storage::db_fail(std::move(version.error()));
            complete.push_back({std::move(*id), std::move(*version)});
            return {};
        });
        if (!rows) return std::unexpected(map_database_error(std::move(rows.error())));
    }
    // Two versions of one dictionary come back in no particular order; compare both sorted.
    const auto by_bytes = [](const DictionaryVersionKey& a, const DictionaryVersionKey& b) {
        return std::tie(a.dictionary_id, a.dictionary_version) <
               std::tie(b.dictionary_id, b.dictionary_version);
    };
    std::sort(complete.begin(), complete.end(), by_bytes);
    std::vector<DictionaryVersionKey> wanted(versions.begin(), versions.end());
    std::sort(wanted.begin(), wanted.end(), by_bytes);
    // With finished segments (a,1) and (b,2), a request for only (a,1) fails just as one for
    // (a,1), (b,2) and (c,1) does.
    if (complete != wanted) {
        return model::fail(model::code::incomplete_index,
                           "Поколение не содержит все версии библиотеки");
    }

    auto tx = writer_.transaction();
    if (!tx) return std::unexpected(map_database_error(std::move(tx.error())));
    // The comparison above saw finished segments only. If a and b are wanted and finished while a
    // third segment is still being built, the lists agree, and only this count reveals it.
    auto incomplete = count_incomplete_segments(writer_, generation_id);
    if (!incomplete) return std::unexpected(std::move(incomplete.error()));
    if (*incomplete > 0) {
        return model::fail(model::code::incomplete_index,
                           "Поколение содержит незавершённые сегменты");
    }
    // One statement rewrites the state of every generation, so the previous active one steps down
    // as the new one takes over. Generations still marked `building` become `inactive` as well.
    if (auto r = writer_.execute(
            "UPDATE generations SET state=CASE WHEN generation_id=?1 THEN 'active' ELSE "
            "'inactive' END",
            generation_id);
        !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    // The active id and the revision change in one row and one statement, so a reader never sees
    // the new generation with the old revision.
    if (auto r = writer_.execute(
            "UPDATE index_meta SET active_generation=?1,revision=revision+1 WHERE id=1",
            generation_id);
        !r) {
        return std::unexpected(map_database_error(std::move(r.error())));
    }
    return db(tx->commit());
}

// Both locks are held to the end, writer_lock_ first. Holding the pin lock keeps a new pin from
// appearing between the check of a count and the deletion; code that takes both locks must keep
// this order to avoid a deadlock.
Result<std::uint64_t> SearchIndex::collect_inactive_generations() {
    std::lock_guard lock(writer_lock_);
    std::lock_guard pins(pins_->lock);
    std::vector<std::string> ids;
    {
        // The choice goes by index_meta, not by the state column, so a generation still being
        // built is a candidate too and is kept only while it is pinned.
        auto stmt = writer_.prepare(
            "SELECT generation_id FROM generations WHERE generation_id<>(SELECT "
            "active_generation FROM index_meta WHERE id=1)");
        if (!stmt) return std::unexpected(map_database_error(std::move(stmt.error())));
        auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
            auto id = storage::sqlite_row_get_string(row, 0);
            if (!id) return storage::db_fail(std::move(id.error()));
            ids.push_back(std::move(*id));
            return {};
        });
        if (!rows) return std::unexpected(map_database_error(std::move(rows.error())));
    }
    auto tx = writer_.transaction();
    if (!tx) return std::unexpected(map_database_error(std::move(tx.error())));
    std::uint64_t removed = 0;
    for (const auto& id : ids) {
        // A pinned generation is passed over, and a later call can collect it once its pins are
        // gone.
        if (const auto it = pins_->counts.find(id); it != pins_->counts.end() && it->second != 0) {
            continue;
        }
        // The order matters. The rowids to delete from fulltext come from documents, so fulltext
        // goes first. Deleting documents takes their headwords along by cascade. Segments refer to
        // generations without a cascade, so the generation row must go last.
        for (const std::string_view sql : {
                 "DELETE FROM fulltext WHERE rowid IN(SELECT id FROM documents WHERE "
                 "generation_id=?1)",
                 "DELETE FROM documents WHERE generation_id=?1",
                 "DELETE FROM segments WHERE generation_id=?1",
                 "DELETE FROM generations WHERE generation_id=?1",
             }) {
            if (auto r = writer_.execute(sql, id); !r) {
                return std::unexpected(map_database_error(std::move(r.error())));
            }
        }
        ++removed;
    }
    // A sweep that removes nothing leaves the revision alone, so it does not look like a change of
    // the index.
    if (removed > 0) {
        if (auto r = bump_index_revision(writer_); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(map_database_error(std::move(r.error())));
    return removed;
}

// Works across all generations, the active one included, and does not consult pins. The generation
// rows themselves stay. The revision rises even if no row matched.
Result<void> SearchIndex::remove_dictionary_version(std::string_view dictionary_id,
                                                    std::string_view dictionary_version) {
    std::lock_guard lock(writer_lock_);
    // A lambda, so that the transaction object is gone on every path before the result is examined
    // below.
    auto run = [&]() -> Result<void> {
        auto tx = writer_.transaction();
        if (!tx) return std::unexpected(map_database_error(std::move(tx.error())));
        for (const std::string_view sql : {
                 "DELETE FROM fulltext WHERE rowid IN(SELECT id FROM documents WHERE "
                 "dictionary_id=?1 AND dictionary_version=?2)",
                 "DELETE FROM documents WHERE dictionary_id=?1 AND dictionary_version=?2",
                 "DELETE FROM segments WHERE dictionary_id=?1 AND dictionary_version=?2",
             }) {
            if (auto r = writer_.execute(sql, dictionary_id, dictionary_version); !r) {
                return std::unexpected(map_database_error(std::move(r.error())));
            }
        }
        if (auto r = bump_index_revision(writer_); !r) return r;
        return db(tx->commit());
    };
    auto result = run();
    // The writer connection is shared by later calls, so a transaction still open after a failure
    // is ended here, and the original error is what the caller gets.
    if (!result) (void)rollback_quietly(writer_);
    return result;
}

}  // namespace wordmere::search
