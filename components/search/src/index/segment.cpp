#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "index/phase_checkpoints.hpp"
#include "index/prepared_articles.hpp"
#include "wordmere/base/channel.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/model/entry.hpp"
#include "wordmere/search/index.hpp"

namespace wordmere::search {

namespace {

using model::ZoneKind;
using storage::DbResult;
using storage::map_database_error;
using storage::Row;
using storage::Statement;

std::unexpected<AppError> db_error(storage::DatabaseFailure f) {
    return std::unexpected(map_database_error(std::move(f)));
}

constexpr std::string_view kSegmentUpsert =
    "INSERT INTO segments(generation_id,dictionary_id,dictionary_version) VALUES(?1,?2,?3) ON "
    "CONFLICT(generation_id,dictionary_id,dictionary_version) DO UPDATE SET "
    "headwords_ready=0,fts_ready=0";
constexpr std::string_view kDeleteFulltext =
    "DELETE FROM fulltext WHERE rowid IN(SELECT id FROM documents WHERE generation_id=?1 AND "
    "dictionary_id=?2 AND dictionary_version=?3)";
constexpr std::string_view kDeleteDocuments =
    "DELETE FROM documents WHERE generation_id=?1 AND dictionary_id=?2 AND dictionary_version=?3";
constexpr std::string_view kInsertDocument =
    "INSERT INTO "
    "documents(generation_id,dictionary_id,dictionary_version,entry_id,headword,sort_form,"
    "dictionary_title,snippet) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
// The headword forms of a phase wait in a table of the writer connection's own and go into
// headwords with the phase's last commit: inserted batch by batch they land all over the form
// index, and every batch commit would rewrite hundreds of its pages. No reader looks at a segment
// before its headwords are ready, so nobody sees the difference. They go in as they were written,
// in document order: the primary key then grows at its end, its pages and the documents' rows the
// foreign key looks up stay in the cache, and no sort is needed; only the form index takes them
// at random places, once.
constexpr std::string_view kCreatePendingForms =
    "CREATE TEMP TABLE IF NOT EXISTS pending_forms(doc_id INTEGER NOT NULL,form TEXT NOT NULL);"
    "DELETE FROM temp.pending_forms;";
constexpr std::string_view kInsertHeadword = "INSERT INTO temp.pending_forms VALUES(?1,?2)";
// Documents and their forms go in kRowsPerInsert rows to a statement: one statement run keeps its
// cursors where the last row went, so the documents' indexes, which grow at their end, take each
// row without a descent from the root, and the per-run cost of a statement is paid once.
constexpr std::size_t kRowsPerInsert = 64;
// The ids of such rows are given, as the largest id plus one row by row: the id SQLite itself
// would choose for each. Read afresh at the start of every batch.
constexpr std::string_view kLastDocument = "SELECT max(id) FROM documents";
constexpr std::string_view kMovePendingForms =
    "INSERT OR IGNORE INTO headwords SELECT doc_id,form FROM temp.pending_forms ORDER BY rowid";
constexpr std::string_view kDropPendingForms = "DROP TABLE IF EXISTS temp.pending_forms";
constexpr std::string_view kFindDocument =
    "SELECT id FROM documents WHERE generation_id=?1 AND dictionary_id=?2 AND "
    "dictionary_version=?3 AND entry_id=?4";
// The documents of a run of articles in one look-up: the articles come in identifier order, the
// segment's documents lie in the same order in its unique index, so one range read finds the
// documents of a whole chunk instead of one index descent per article. An article whose document
// is not where the range says is looked up alone as before.
constexpr std::string_view kFindDocuments =
    "SELECT id,entry_id FROM documents WHERE generation_id=?1 AND dictionary_id=?2 AND "
    "dictionary_version=?3 AND entry_id>=?4 ORDER BY entry_id LIMIT ?5";
// The full-text rows of a phase wait in memory and go into fulltext kFulltextMoveBatches batches
// at a time, in one go. The full-text table writes everything it was given at every commit as a
// new segment of its own index and keeps merging those segments; fed 256 rows a commit, that
// flushing and merging costs more than the rows themselves. No reader looks at a segment's
// full-text rows before its fts_ready, so nobody sees the difference; a phase that fails drops
// the waiting rows, as it leaves its committed ones to be deleted by the next run.
constexpr std::string_view kInsertFulltext =
    "INSERT INTO fulltext(rowid,headwords,definition,translation,example,other) "
    "VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::uint64_t kFulltextMoveBatches = 64;
// A phase touches far more pages than the default cache holds, the waiting headword forms
// included: they get a cache of their own, so that they stay in memory up to its size instead of
// going out to a temporary file.
// A phase's WAL grows up to the writer's own checkpoint mark (see phase_checkpoints.hpp) and
// keeps its file size: once the phase is over, the file is cut back to 32 MiB the next time the
// WAL starts over, as large as a phase left it before checkpoints went to their own thread.
constexpr std::string_view kPhaseTuning =
    "PRAGMA cache_size=-65536;PRAGMA temp.cache_size=-65536;PRAGMA wal_autocheckpoint=8192;"
    "PRAGMA journal_size_limit=-1;";
constexpr std::string_view kIdleTuning =
    "PRAGMA cache_size=-2000;PRAGMA temp.cache_size=-2000;PRAGMA wal_autocheckpoint=1000;"
    "PRAGMA journal_size_limit=33554432;PRAGMA shrink_memory;";

// The statements of one phase, prepared once for the whole scan.
struct PendingFulltextRow {
    std::int64_t doc = 0;
    std::array<std::string, 5> columns;
};

struct PhaseStatements {
    Statement insert_document;
    Statement insert_documents;  // kRowsPerInsert rows, ids given
    Statement insert_headword;
    Statement insert_headwords;  // kRowsPerInsert rows
    Statement last_document;
    Statement find_document;
    Statement find_documents;
    Statement insert_fulltext;
};

struct Phase {
    DatabaseConnection& writer;
    const SegmentSource& package;
    std::string_view generation;
    const CancelToken& cancel;
    const SegmentProgress& progress;
    bool fulltext;
    PhaseStatements stmts;
    std::vector<PendingFulltextRow> pending_fulltext;
    // Headwords phase: the id the next document gets; no ids are given when the largest one is
    // too near the end of the id range (SQLite then chooses them its own way).
    std::int64_t next_document = 1;
    bool own_ids = false;
    std::vector<std::pair<std::int64_t, std::string_view>> forms;
};

// Texts bound without a copy: every statement of a phase is run before the strings it was given
// go away, and is bound afresh before its next run.
int bind_static(sqlite3_stmt* stmt, int i, std::string_view v) {
    return sqlite3_bind_text64(stmt, i, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
}

template <typename... Texts>
int bind_texts(sqlite3_stmt* stmt, int first, const Texts&... texts) {
    int rc = SQLITE_OK;
    int i = first;
    ((rc = rc == SQLITE_OK ? bind_static(stmt, i++, std::string_view(texts)) : rc), ...);
    return rc;
}

// Steps a bound statement that gives no rows, and resets it.
Result<void> step_done(sqlite3_stmt* stmt, int bound) {
    const int rc = bound == SQLITE_OK ? sqlite3_step(stmt) : bound;
    sqlite3_reset(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc == SQLITE_ROW) {
        return db_error(
            storage::DatabaseFailure::of(storage::DatabaseFailureKind::execute_returned_rows));
    }
    return db_error(storage::DatabaseFailure::from_sqlite(rc, sqlite3_db_handle(stmt)));
}

Result<void> run_sql(DatabaseConnection& conn, std::string_view sql) {
    if (auto r = conn.execute_batch(sql); !r) return db_error(std::move(r.error()));
    return {};
}

Result<void> report(const Phase& p, std::uint64_t done) {
    if (!p.progress) return {};
    return p.progress(done, p.package.entries);
}

// The id of the segment's next document, at the start of a batch (inside its transaction).
Result<void> read_next_document(Phase& p) {
    sqlite3_stmt* last = p.stmts.last_document.raw();
    int rc = sqlite3_step(last);
    std::int64_t max = 0;
    if (rc == SQLITE_ROW) {
        max = sqlite3_column_int64(last, 0);
        rc = sqlite3_step(last);
    }
    sqlite3_reset(last);
    if (rc != SQLITE_DONE) {
        return db_error(storage::DatabaseFailure::from_sqlite(rc, p.writer.handle()));
    }
    p.own_ids = max < std::numeric_limits<std::int64_t>::max() - std::int64_t(kSegmentBatch);
    if (p.own_ids) p.next_document = max + 1;
    return {};
}

// The waiting forms of p.forms into temp.pending_forms, in their order.
Result<void> write_forms(Phase& p) {
    std::size_t i = 0;
    sqlite3_stmt* group = p.stmts.insert_headwords.raw();
    for (; i + kRowsPerInsert <= p.forms.size(); i += kRowsPerInsert) {
        int rc = SQLITE_OK;
        for (std::size_t k = 0; k < kRowsPerInsert && rc == SQLITE_OK; ++k) {
            const auto& [doc, form] = p.forms[i + k];
            const int at = static_cast<int>(2 * k + 1);
            rc = sqlite3_bind_int64(group, at, doc);
            if (rc == SQLITE_OK) rc = bind_static(group, at + 1, form);
        }
        if (auto r = step_done(group, rc); !r) return r;
    }
    sqlite3_stmt* one = p.stmts.insert_headword.raw();
    for (; i < p.forms.size(); ++i) {
        int rc = sqlite3_bind_int64(one, 1, p.forms[i].first);
        if (rc == SQLITE_OK) rc = bind_static(one, 2, p.forms[i].second);
        if (auto r = step_done(one, rc); !r) return r;
    }
    p.forms.clear();
    return {};
}

// The documents of a run of articles inside one batch, then their forms.
Result<void> write_documents(Phase& p, std::span<const detail::PreparedArticle> run) {
    std::size_t i = 0;
    if (p.own_ids) {
        sqlite3_stmt* group = p.stmts.insert_documents.raw();
        for (; i + kRowsPerInsert <= run.size(); i += kRowsPerInsert) {
            int rc = bind_texts(group, 1, p.generation, p.package.dictionary_id,
                                p.package.dictionary_version, p.package.title);
            for (std::size_t k = 0; k < kRowsPerInsert && rc == SQLITE_OK; ++k) {
                const auto& a = run[i + k];
                const int at = static_cast<int>(5 + 5 * k);
                rc = sqlite3_bind_int64(group, at, p.next_document + std::int64_t(k));
                if (rc == SQLITE_OK) {
                    rc = bind_texts(group, at + 1, a.entry_id, a.headword, a.sort_form, a.snippet);
                }
            }
            if (auto r = step_done(group, rc); !r) return r;
            for (std::size_t k = 0; k < kRowsPerInsert; ++k) {
                for (const auto& form : run[i + k].forms)
                    p.forms.emplace_back(p.next_document + std::int64_t(k), form);
            }
            p.next_document += std::int64_t(kRowsPerInsert);
        }
    }
    sqlite3_stmt* insert = p.stmts.insert_document.raw();
    for (; i < run.size(); ++i) {
        const auto& a = run[i];
        const int bound = bind_texts(insert, 1, p.generation, p.package.dictionary_id,
                                     p.package.dictionary_version, a.entry_id, a.headword,
                                     a.sort_form, p.package.title, a.snippet);
        if (auto r = step_done(insert, bound); !r) return r;
        const std::int64_t doc = sqlite3_last_insert_rowid(p.writer.handle());
        for (const auto& form : a.forms)
            p.forms.emplace_back(doc, form);
        if (p.own_ids) p.next_document = doc + 1;
    }
    return write_forms(p);
}

// The document of one article, looked up alone.
Result<std::int64_t> find_document(Phase& p, std::string_view entry_id) {
    auto doc = p.stmts.find_document.query_row(
        [](const Row& row) { return storage::sqlite_row_get_int(row, 0); }, p.generation,
        p.package.dictionary_id, p.package.dictionary_version, entry_id);
    if (!doc) return db_error(std::move(doc.error()));
    return *doc;
}

// The documents of a chunk's articles, in their order: one range read from the first article's
// identifier on, matched article by article; an article the range does not give is looked up
// alone (and fails there when its document is missing).
Result<std::vector<std::int64_t>> find_documents(Phase& p,
                                                 const std::vector<detail::PreparedArticle>& a) {
    std::vector<std::int64_t> ids(a.size(), 0);
    std::vector<bool> found(a.size(), false);
    if (!a.empty()) {
        sqlite3_stmt* range = p.stmts.find_documents.raw();
        int rc = bind_texts(range, 1, p.generation, p.package.dictionary_id,
                            p.package.dictionary_version, a.front().entry_id);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(range, 5, static_cast<std::int64_t>(a.size()));
        std::size_t next = 0;
        while (rc == SQLITE_OK && next < a.size()) {
            rc = sqlite3_step(range);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
            if (rc != SQLITE_ROW) break;
            rc = SQLITE_OK;
            if (sqlite3_column_type(range, 0) != SQLITE_INTEGER ||
                sqlite3_column_type(range, 1) != SQLITE_TEXT) {
                break;  // left to the lookups one by one, which report it
            }
            const std::string_view entry(
                reinterpret_cast<const char*>(sqlite3_column_text(range, 1)),
                static_cast<std::size_t>(sqlite3_column_bytes(range, 1)));
            // Articles before this document have none in the range.
            while (next < a.size() && a[next].entry_id < entry)
                ++next;
            if (next < a.size() && a[next].entry_id == entry) {
                ids[next] = sqlite3_column_int64(range, 0);
                found[next] = true;
                ++next;
            }
        }
        sqlite3_reset(range);
        if (rc != SQLITE_OK) {
            return db_error(storage::DatabaseFailure::from_sqlite(rc, p.writer.handle()));
        }
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (found[i]) continue;
        auto doc = find_document(p, a[i].entry_id);
        if (!doc) return std::unexpected(std::move(doc.error()));
        ids[i] = *doc;
    }
    return ids;
}

// The waiting full-text rows into fulltext, in document order, one statement run a row (the
// full-text table takes a row of a many-row statement no faster, and the values are copied).
Result<void> move_pending_fulltext(Phase& p) {
    sqlite3_stmt* insert = p.stmts.insert_fulltext.raw();
    for (const auto& row : p.pending_fulltext) {
        const auto& c = row.columns;
        int rc = sqlite3_bind_int64(insert, 1, row.doc);
        if (rc == SQLITE_OK) rc = bind_texts(insert, 2, c[0], c[1], c[2], c[3], c[4]);
        if (auto r = step_done(insert, rc); !r) return r;
    }
    p.pending_fulltext.clear();
    return {};
}

// The articles of one chunk, written in order, a run at a time that ends where a batch does;
// every 256 articles the batch is committed and reported. False once the chunk ended the scan. The
// last, partial batch stays open for the caller.
Result<bool> write_chunk(Phase& p, detail::PreparedChunk& chunk, std::uint64_t& count) {
    std::vector<std::int64_t> docs;
    if (p.fulltext) {
        auto found = find_documents(p, chunk.articles);
        if (!found) return std::unexpected(std::move(found.error()));
        docs = std::move(*found);
    }
    const std::span<detail::PreparedArticle> articles(chunk.articles);
    for (std::size_t i = 0; i < articles.size();) {
        const auto room = static_cast<std::size_t>(kSegmentBatch - count % kSegmentBatch);
        const auto run = articles.subspan(i, std::min(room, articles.size() - i));
        // The token is looked at before every article; an article after a cancelled look is
        // never written, and those before it in the open batch are rolled back with it.
        for (std::size_t k = 0; k < run.size(); ++k) {
            if (auto c = p.cancel.check(); !c) return std::unexpected(std::move(c.error()));
        }
        if (p.fulltext) {
            for (std::size_t k = 0; k < run.size(); ++k)
                p.pending_fulltext.push_back({docs[i + k], std::move(run[k].columns)});
        } else if (auto written = write_documents(p, run); !written) {
            return std::unexpected(std::move(written.error()));
        }
        i += run.size();
        count += run.size();
        if (count % kSegmentBatch == 0) {
            if (p.fulltext && count % (kSegmentBatch * kFulltextMoveBatches) == 0) {
                if (auto r = move_pending_fulltext(p); !r) return std::unexpected(r.error());
            }
            if (auto r = bump_index_revision(p.writer); !r)
                return std::unexpected(std::move(r.error()));
            if (auto r = run_sql(p.writer, "COMMIT;"); !r)
                return std::unexpected(std::move(r.error()));
            if (auto r = report(p, count); !r) return std::unexpected(std::move(r.error()));
            if (auto c = p.cancel.check(); !c) return std::unexpected(std::move(c.error()));
            if (auto r = run_sql(p.writer, "BEGIN IMMEDIATE;"); !r) {
                return std::unexpected(std::move(r.error()));
            }
            if (!p.fulltext) {
                if (auto r = read_next_document(p); !r) return std::unexpected(r.error());
            }
        }
    }
    if (chunk.failure) return std::unexpected(std::move(*chunk.failure));
    return !chunk.end;
}

constexpr base::ThreadName kReaderThreadName = "wordmere-index";
// Chunks read ahead of the writer: enough to cover a batch commit, little memory.
constexpr std::size_t kReadAheadChunks = 16;

// The scan of the package: one forward pass, read and prepared on a thread beside the writer
// (or on this one when no thread can be had), written here in order.
Result<std::uint64_t> index_package_entries(Phase& p) {
    std::uint64_t count = 0;
    auto [sender, receiver] = base::make_channel<detail::PreparedChunk>(kReadAheadChunks);
    const SegmentSource& package = p.package;
    const bool fulltext = p.fulltext;
    const CancelToken& cancel = p.cancel;
    auto reader = base::spawn(kReaderThreadName, [&package, fulltext, &cancel,
                                                  sender = std::move(sender)]() mutable {
        detail::read_prepared_articles(package, fulltext, cancel, [&](detail::PreparedChunk chunk) {
            return sender.send(std::move(chunk)).has_value();
        });
    });
    if (!reader) {
        std::optional<AppError> failure;
        detail::read_prepared_articles(package, fulltext, cancel, [&](detail::PreparedChunk chunk) {
            auto more = write_chunk(p, chunk, count);
            if (!more) failure = std::move(more.error());
            return more && *more;
        });
        if (failure) return std::unexpected(std::move(*failure));
        return count;
    }
    auto written = [&]() -> Result<std::uint64_t> {
        for (;;) {
            auto chunk = receiver.recv();
            if (!chunk) return std::unexpected(AppError::internal_error());
            auto more = write_chunk(p, *chunk, count);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return count;
        }
    }();
    // The reader stops at its next send once nobody receives; it is done with the package before
    // this phase goes on.
    { auto gone = std::move(receiver); }
    (void)reader->wait();
    return written;
}

// kRowsPerInsert documents: ?1 to ?4 the segment's generation, dictionary, version and title,
// then five a row: id, entry id, headword, sort form, snippet.
std::string insert_documents_sql() {
    std::string sql =
        "INSERT INTO documents(id,generation_id,dictionary_id,dictionary_version,entry_id,"
        "headword,sort_form,dictionary_title,snippet) VALUES";
    for (std::size_t k = 0; k < kRowsPerInsert; ++k) {
        const auto at = 5 + 5 * k;
        sql += k == 0 ? "(" : ",(";
        sql += "?" + std::to_string(at) + ",?1,?2,?3,?" + std::to_string(at + 1) + ",?" +
               std::to_string(at + 2) + ",?" + std::to_string(at + 3) + ",?4,?" +
               std::to_string(at + 4) + ")";
    }
    return sql;
}

std::string insert_headwords_sql() {
    std::string sql = "INSERT INTO temp.pending_forms VALUES";
    for (std::size_t k = 0; k < kRowsPerInsert; ++k) {
        sql += k == 0 ? "(?" : ",(?";
        sql += std::to_string(2 * k + 1) + ",?" + std::to_string(2 * k + 2) + ")";
    }
    return sql;
}

Result<PhaseStatements> prepare_phase(DatabaseConnection& writer, bool fulltext) {
    PhaseStatements s;
    auto prepare = [&](std::string_view sql, Statement& out) -> Result<void> {
        auto stmt = writer.prepare_persistent(sql);
        if (!stmt) return db_error(std::move(stmt.error()));
        out = std::move(*stmt);
        return {};
    };
    if (fulltext) {
        if (auto r = prepare(kFindDocument, s.find_document); !r) return std::unexpected(r.error());
        if (auto r = prepare(kFindDocuments, s.find_documents); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = prepare(kInsertFulltext, s.insert_fulltext); !r) {
            return std::unexpected(r.error());
        }
    } else {
        if (auto r = prepare(kInsertDocument, s.insert_document); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = prepare(kInsertHeadword, s.insert_headword); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = prepare(kLastDocument, s.last_document); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = prepare(insert_documents_sql(), s.insert_documents); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = prepare(insert_headwords_sql(), s.insert_headwords); !r) {
            return std::unexpected(r.error());
        }
    }
    return s;
}

}  // namespace

std::string build_snippet(std::span<const std::string_view> zone_texts) {
    std::string out;
    std::size_t chars = 0;
    for (const auto text : zone_texts) {
        const std::size_t room = kSnippetChars - chars;
        const std::size_t take = detail::prefix_of_chars(text, room);
        out.append(text.substr(0, take));
        chars += detail::scalar_count(text.substr(0, take));
        if (chars >= kSnippetChars) break;
        out.push_back(' ');
        if (++chars == kSnippetChars) break;
    }
    return out;
}

SegmentSource SegmentSource::of(storage::PackageReader& package) {
    const auto& m = package.manifest();
    return SegmentSource{m.package.dictionary_id, m.package.dictionary_version,
                         m.package.metadata.title, m.entries, &package.connection()};
}

Result<SegmentStatus> SearchIndex::write_segment_headwords(storage::PackageReader& package,
                                                           std::string_view generation_id,
                                                           const CancelToken& cancel,
                                                           const SegmentProgress& progress) {
    return write_segment(SegmentSource::of(package), generation_id, cancel, progress, false);
}

Result<SegmentStatus> SearchIndex::write_segment_fulltext(storage::PackageReader& package,
                                                          std::string_view generation_id,
                                                          const CancelToken& cancel,
                                                          const SegmentProgress& progress) {
    return write_segment(SegmentSource::of(package), generation_id, cancel, progress, true);
}

Result<SegmentStatus> SearchIndex::write_segment_headwords(const SegmentSource& package,
                                                           std::string_view generation_id,
                                                           const CancelToken& cancel,
                                                           const SegmentProgress& progress) {
    return write_segment(package, generation_id, cancel, progress, false);
}

Result<SegmentStatus> SearchIndex::write_segment_fulltext(const SegmentSource& package,
                                                          std::string_view generation_id,
                                                          const CancelToken& cancel,
                                                          const SegmentProgress& progress) {
    return write_segment(package, generation_id, cancel, progress, true);
}

Result<SegmentStatus> SearchIndex::write_segment(const SegmentSource& package,
                                                 std::string_view generation_id,
                                                 const CancelToken& cancel,
                                                 const SegmentProgress& progress, bool fulltext) {
    if (auto c = cancel.check(); !c) return std::unexpected(std::move(c.error()));
    std::lock_guard lock(writer_lock_);
    writer_.install_cancel_handler(cancel, kIndexProgressSteps);
    // A phase touches far more pages than the default cache holds, and its batch commits would
    // otherwise checkpoint every few of them; both go back to their defaults afterwards.
    (void)writer_.execute_batch(kPhaseTuning);
    auto checkpoints = detail::PhaseCheckpoints::start(writer_, path_);

    auto run = [&]() -> Result<SegmentStatus> {
        if (package.content == nullptr || !storage::is_valid_identifier(package.dictionary_id)) {
            return std::unexpected(AppError::invalid_data());
        }
        auto status = read_segment_status(writer_, generation_id, package.dictionary_id,
                                          package.dictionary_version);
        if (!status) return std::unexpected(std::move(status.error()));
        if (status->has_value() && (fulltext ? (*status)->fts_ready : (*status)->headwords_ready)) {
            return **status;
        }
        if (fulltext && (!status->has_value() || !(*status)->headwords_ready)) {
            return model::fail(model::code::headwords_not_ready,
                               "Сначала требуется индекс заголовков");
        }

        if (auto r = run_sql(writer_, "BEGIN IMMEDIATE;"); !r) return std::unexpected(r.error());
        const auto& id = package.dictionary_id;
        const auto& version = package.dictionary_version;
        if (auto r = writer_.execute(kDeleteFulltext, generation_id, id, version); !r) {
            return db_error(std::move(r.error()));
        }
        if (!fulltext) {
            if (auto r = writer_.execute(kDeleteDocuments, generation_id, id, version); !r) {
                return db_error(std::move(r.error()));
            }
            if (auto r = writer_.execute(kSegmentUpsert, generation_id, id, version); !r) {
                return db_error(std::move(r.error()));
            }
        }

        if (!fulltext) {
            if (auto r = run_sql(writer_, kCreatePendingForms); !r) {
                return std::unexpected(r.error());
            }
        }
        auto stmts = prepare_phase(writer_, fulltext);
        if (!stmts) return std::unexpected(std::move(stmts.error()));
        Phase phase{writer_, package, generation_id, cancel, progress, fulltext, std::move(*stmts),
                    {},      1,       false,         {}};
        if (!fulltext) {
            if (auto r = read_next_document(phase); !r) return std::unexpected(r.error());
        }
        auto count = index_package_entries(phase);
        if (!count) return std::unexpected(std::move(count.error()));
        if (auto r = report(phase, *count); !r) return std::unexpected(std::move(r.error()));
        if (auto c = cancel.check(); !c) return std::unexpected(std::move(c.error()));
        if (*count != package.entries) {
            return model::fail(model::code::entry_count_mismatch,
                               "Не совпало число статей при индексации");
        }
        if (fulltext) {
            if (auto r = move_pending_fulltext(phase); !r) return std::unexpected(r.error());
        } else {
            if (auto r = run_sql(writer_, kMovePendingForms); !r) return std::unexpected(r.error());
        }
        const std::string_view mark =
            fulltext ? "UPDATE segments SET fts_ready=1 WHERE generation_id=?1 AND "
                       "dictionary_id=?2 AND dictionary_version=?3"
                     : "UPDATE segments SET headwords_ready=1 WHERE generation_id=?1 AND "
                       "dictionary_id=?2 AND dictionary_version=?3";
        if (auto r = writer_.execute(mark, generation_id, id, version); !r) {
            return db_error(std::move(r.error()));
        }
        if (auto r = bump_index_revision(writer_); !r) return std::unexpected(r.error());
        if (auto r = run_sql(writer_, "COMMIT;"); !r) return std::unexpected(r.error());
        auto after = read_segment_status(writer_, generation_id, id, version);
        if (!after) return std::unexpected(std::move(after.error()));
        if (!after->has_value())
            return model::fail(model::code::missing_segment, "Сегмент индекса не найден");
        return **after;
    };

    auto result = run();
    checkpoints.reset();
    writer_.remove_cancel_handler();
    if (!result && writer_.in_transaction()) (void)writer_.execute_batch("ROLLBACK");
    if (!fulltext) (void)writer_.execute_batch(kDropPendingForms);
    (void)writer_.execute_batch(kIdleTuning);
    if (cancel.is_cancelled()) return std::unexpected(CancelToken::cancelled_error());
    return result;
}

}  // namespace wordmere::search
