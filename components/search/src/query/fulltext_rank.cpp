/*
 * Scores each row of a full-text query with bm25 while bounding the work done before the first
 * score. On a statement's first row, rank has read_statistics gather the average row length, the
 * column weights and an inverse document frequency per phrase, and hands them to FTS5 as auxiliary
 * data. Later rows fetch that object and do only their own arithmetic, reusing its frequency
 * vector as scratch space. Registration must come before any statement that names the function is
 * prepared.
 */
#include "query/fulltext_rank.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "query/fulltext_api.hpp"

namespace wordmere::search {

namespace {

// The constants of bm25.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one statement's ranking knows before its first row: read once, kept with the statement's
// cursor.
struct Statistics {
    std::vector<double> weights;  // by column
    std::vector<double> idf;      // by phrase
    std::vector<double> frequency;
    double average_length = 0;
};

struct PhraseCount {
    std::int64_t hits = 0;
    std::int64_t last_rowid = 0;  // of the match that reached the limit
};

int count_match(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
    auto* count = static_cast<PhraseCount*>(data);
    // The match that reaches the limit is counted too, so a stopped walk leaves hits at exactly
    // kPhraseCountLimit, which is how read_statistics tells it from a full count. A shorter walk
    // leaves last_rowid at zero.
    if (++count->hits < kPhraseCountLimit) return SQLITE_OK;
    count->last_rowid = api->xRowid(fts);
    return SQLITE_DONE;  // ends the walk; the call itself still succeeds
}

// The span of document ids, which are the rowids of the full-text table.
bool id_span(sqlite3* db, std::int64_t& first, std::int64_t& last) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT min(id) FROM documents),(SELECT max(id) FROM documents)",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    // min and max over an empty table give NULL rather than an error, so the type checks turn an
    // empty documents table into a false return.
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
                    sqlite3_column_type(stmt, 0) == SQLITE_INTEGER &&
                    sqlite3_column_type(stmt, 1) == SQLITE_INTEGER;
    if (ok) {
        first = sqlite3_column_int64(stmt, 0);
        last = sqlite3_column_int64(stmt, 1);
    }
    sqlite3_finalize(stmt);
    return ok;
}

int read_statistics(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                    sqlite3_value** argv, Statistics& out) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    if (rows <= 0) return SQLITE_CORRUPT;  // a row is being ranked
    out.average_length = static_cast<double>(tokens) / static_cast<double>(rows);
    const int columns = api->xColumnCount(fts);
    for (int c = 0; c < columns; ++c) {
        // Arguments pair with columns from the left and a column without one weighs 1: a single
        // argument of 10.0 weighs column 0 tenfold and the others once.
        out.weights.push_back(c < argc ? sqlite3_value_double(argv[c]) : 1.0);
    }
    const int phrases = api->xPhraseCount(fts);
    std::int64_t first_id = 0;
    std::int64_t last_id = 0;
    bool span = false;
    for (int p = 0; p < phrases; ++p) {
        PhraseCount count;
        rc = api->xQueryPhrase(fts, p, &count, count_match);
        if (rc != SQLITE_OK) return rc;
        double hits = static_cast<double>(count.hits);
        if (count.hits >= kPhraseCountLimit) {
            if (!span && !id_span(sqlite3_context_db_handle(ctx), first_id, last_id)) {
                return SQLITE_ERROR;
            }
            span = true;
            // The limit's matches cover the ids up to the last of them: spread at that density
            // over the whole span, bounded by what can be.
            const double covered = static_cast<double>(count.last_rowid - first_id) + 1.0;
            // With ids 1 to 102400 and the 4096th match at id 20480, covered is 20480 and whole is
            // 102400, so hits becomes 4096 * 5 = 20480.
            const double whole = static_cast<double>(last_id - first_id) + 1.0;
            if (covered > 0 && whole > covered) hits = hits * whole / covered;
            hits = std::min(hits, static_cast<double>(rows));
        }
        // bm25's inverse document frequency, kept above zero for phrases in most rows.
        double idf = std::log((static_cast<double>(rows) - hits + 0.5) / (hits + 0.5));
        // The logarithm turns negative once a phrase is in more than half of the rows: 60 hits in
        // 100 rows give log(40.5 / 60.5), about -0.4. The floor keeps such a match from lowering a
        // row's score.
        if (idf <= 0.0) idf = 1e-6;
        out.idf.push_back(idf);
    }
    out.frequency.assign(out.idf.size(), 0.0);
    return SQLITE_OK;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
          sqlite3_value** argv) {
    auto* stats = static_cast<Statistics*>(api->xGetAuxdata(fts, 0));
    if (stats == nullptr) {
        auto owned = std::make_unique<Statistics>();
        if (const int rc = read_statistics(api, fts, ctx, argc, argv, *owned); rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        // The plain pointer is taken before release gives up ownership; from the next call on,
        // FTS5 frees the object through the deleter.
        stats = owned.get();
        const int rc = api->xSetAuxdata(fts, owned.release(),
                                        [](void* p) { delete static_cast<Statistics*>(p); });
        if (rc != SQLITE_OK) {  // the deleter has run
            sqlite3_result_error_code(ctx, rc);
            return;
        }
    }
    std::fill(stats->frequency.begin(), stats->frequency.end(), 0.0);
    int instances = 0;
    int rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) {
            // Hits are weighted as they are counted: one in a column of weight 10 and two in a
            // column of weight 1 make a frequency of 12.
            stats->frequency[static_cast<std::size_t>(phrase)] +=
                stats->weights[static_cast<std::size_t>(column)];
        }
    }
    int length = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    const double d = static_cast<double>(length);
    double score = 0.0;
    // A phrase missing from the row has f = 0 and adds nothing. In a row of average length the
    // inner bracket is 1, so a frequency of 1 gives 2.2 / 2.2 and adds the phrase's idf.
    for (std::size_t p = 0; p < stats->idf.size(); ++p) {
        const double f = stats->frequency[p];
        score += stats->idf[p] *
                 ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / stats->average_length)));
    }
    // Negated so that an ascending ORDER BY puts the best row first.
    sqlite3_result_double(ctx, -1.0 * score);
}

}  // namespace

int register_fulltext_rank(sqlite3* db) {
    fts5_api* api = fulltext_api(db);
    if (api == nullptr) return SQLITE_ERROR;
    return api->xCreateFunction(api, "wordmere_bm25", nullptr, rank, nullptr);
}

}  // namespace wordmere::search
