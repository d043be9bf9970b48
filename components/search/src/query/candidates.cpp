/*
 * Builds the SQL that finds and pages search results, and supplies what that SQL needs: prefix
 * bounds, full-text match expressions and a headword key function. Matches come from headwords,
 * word forms and full text, and each later source excludes documents found by an earlier one. Page
 * order is class, score, form, dictionary and entry, and the cursor compares those same values.
 * The candidate and page statements share parameter numbers: ?1 form, ?2 prefix bound, ?3 match
 * expression, ?4 generation, ?5 to ?9 cursor, ?10 limit. With word forms applied, the morphology
 * temporary tables must exist on the connection.
 */
#include "wordmere/search/candidates.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

#include "common/text.hpp"
#include "query/fulltext_api.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::search {

using records::SearchMode;

namespace {

// Needs documents already named d. The join to p keeps only selected dictionaries, and s carries
// the ready flags that the WHERE clauses test.
constexpr std::string_view kJoinClause =
    "JOIN selected_pairs p ON p.dictionary_id=d.dictionary_id AND "
    "p.dictionary_version=d.dictionary_version JOIN segments s ON "
    "s.generation_id=d.generation_id AND s.dictionary_id=d.dictionary_id AND "
    "s.dictionary_version=d.dictionary_version";

// WHERE 0 gives no rows but keeps the four columns, so an arm that is switched off still fits the
// UNION ALL.
constexpr std::string_view kEmptyHeadwordSelect =
    "SELECT id AS doc_id,0 AS class,0.0 AS score,sort_form AS form FROM documents WHERE 0";
constexpr std::string_view kEmptyFulltextSelect =
    "SELECT id AS doc_id,2 AS class,0.0 AS score,sort_form AS form FROM documents WHERE 0";
constexpr std::string_view kWordFormUnion =
    " UNION ALL SELECT doc_id,class,score,form FROM morphology_matches";
constexpr std::string_view kWordFormExclusion =
    "AND d.id NOT IN (SELECT doc_id FROM morphology_matches)";

// The word-form matches, read by their union arm and by the full-text exclusion.
std::string word_form_cte(std::string_view headword_exclusion) {
    // MATERIALIZED computes the matches once although two places read them. In SQLite, CROSS JOIN
    // fixes the loop order: the few forms first, then the headword index, then documents. Grouping
    // gives one row per document with its best rank, so a document reached through forms ranked 0
    // and 2 scores 0.0.
    std::string cte =
        "WITH morphology_matches AS MATERIALIZED (\n"
        "SELECT d.id AS doc_id,2 AS class,CAST(MIN(l.rank) AS REAL) AS score, d.sort_form AS "
        "form\n"
        "FROM morphology_forms l\n"
        "CROSS JOIN headwords h INDEXED BY headword_form ON h.form=l.form\n"
        "CROSS JOIN documents d ON d.id=h.doc_id\n"
        "JOIN morphology_pairs p ON p.dictionary_id=d.dictionary_id AND "
        "p.dictionary_version=d.dictionary_version\n"
        "JOIN segments s ON s.generation_id=d.generation_id AND "
        "s.dictionary_id=d.dictionary_id AND s.dictionary_version=d.dictionary_version\n"
        "WHERE d.generation_id=?4 AND s.headwords_ready=1 ";
    // Drops documents that the headword arm already returns; the text is empty in full-text mode,
    // which has no such arm.
    cte += headword_exclusion;
    cte += "\nGROUP BY d.id\n)";
    return cte;
}

// A prefix is a half-open range: for "cat" with the bound "cau", "cats" is inside and "cau" is
// not. Without a bound the range runs to the end of the index.
std::string form_condition(SearchMode mode, bool bound_present) {
    if (mode == SearchMode::exact) return "h.form=?1";
    return bound_present ? "h.form>=?1 AND h.form<?2" : "h.form>=?1";
}

}  // namespace

// Gives the smallest text above all texts that start with form, by raising its last code point:
// "cat" gives "cau". A last code point of U+10FFFF cannot be raised, so it is dropped and the one
// before it is raised instead. An empty form, or one made only of U+10FFFF, has no bound and gives
// nullopt.
std::optional<std::string> prefix_upper_bound(std::string_view form) {
    auto cps = detail::decode_utf8(form);
    while (!cps.empty()) {
        char32_t next = cps.back() + 1;
        // Surrogates are not valid in UTF-8, so the step after U+D7FF goes to U+E000.
        if (next >= 0xD800 && next <= 0xDFFF) next = 0xE000;
        if (next <= 0x10FFFF) {
            cps.back() = next;
            std::string out;
            out.reserve(form.size());
            for (const char32_t cp : cps)
                detail::append_utf8(out, cp);
            return out;
        }
        cps.pop_back();
    }
    return std::nullopt;
}

// Splits the text at white space and joins the pieces as quoted FTS5 strings, so operators in user
// text are read as plain words. The text say "hi" becomes "say" AND """hi""", with each inner
// quote doubled. Pieces without a token are dropped, and the result is empty if none is left.
std::string fulltext_match_expression(std::string_view form, const TokenTest& has_token) {
    std::string out;
    const auto cps = detail::decode_utf8(form);
    std::size_t i = 0;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (has_token(piece)) {
            if (!out.empty()) out += " AND ";
            out.push_back('"');
            for (const char c : piece) {
                if (c == '"') out.push_back('"');
                // FTS5 refuses an expression with a NUL in it; its tokenizer splits text at a NUL
                // as at a space, so a space asks for the same tokens.
                out.push_back(c == '\0' ? ' ' : c);
            }
            out.push_back('"');
        }
        // Cleared for dropped pieces too, or their text would run into the next piece.
        piece.clear();
    };
    for (; i < cps.size(); ++i) {
        if (u_isUWhiteSpace(static_cast<UChar32>(cps[i]))) {
            flush();
        } else {
            detail::append_utf8(piece, cps[i]);
        }
    }
    // The last piece has no white space after it to trigger the flush.
    flush();
    return out;
}

// ---- the tokenizer behind the full-text table

struct FulltextTokens::Tokenizer {
    // A copy of the function table is kept with the instance, because the instance must be used
    // and deleted through the same functions.
    fts5_tokenizer api{};
    Fts5Tokenizer* instance = nullptr;
};

// Any failure returns early without storing a tokenizer, and operator() then judges pieces by
// character category instead.
FulltextTokens::FulltextTokens(sqlite3* db) {
    fts5_api* api = fulltext_api(db);
    if (api == nullptr) return;
    auto t = std::make_unique<Tokenizer>();
    void* context = nullptr;
    if (api->xFindTokenizer(api, "unicode61", &context, &t->api) != SQLITE_OK) return;
    // One option name and its value, counted as two strings in xCreate. The value 0 leaves
    // diacritics on the tokens.
    const char* args[] = {"remove_diacritics", "0"};
    if (t->api.xCreate(context, args, 2, &t->instance) != SQLITE_OK || t->instance == nullptr) {
        return;
    }
    // Ownership moves only after xCreate has succeeded, so the destructor never passes a null
    // instance to xDelete. On the early returns the unique_ptr frees the struct.
    tokenizer_ = t.release();
}

FulltextTokens::~FulltextTokens() {
    // Must run before the delete below, since the function table lies inside the deleted struct.
    if (tokenizer_ != nullptr) tokenizer_->api.xDelete(tokenizer_->instance);
    delete tokenizer_;
}

bool FulltextTokens::operator()(std::string_view piece) const {
    if (tokenizer_ != nullptr) {
        bool found = false;
        const int rc =
            tokenizer_->api.xTokenize(tokenizer_->instance, &found, FTS5_TOKENIZE_QUERY,
                                      piece.data(), static_cast<int>(piece.size()),
                                      [](void* ctx, int, const char*, int n, int, int) -> int {
                                          if (n > 0) *static_cast<bool*>(ctx) = true;
                                          return SQLITE_DONE;  // the first token is enough
                                      });
        // SQLITE_OK means the scan reached the end and SQLITE_DONE that the callback stopped it.
        // Other codes give no answer, so the category test below decides.
        if (rc == SQLITE_OK || rc == SQLITE_DONE) return found;
    }
    for (const char32_t cp : detail::decode_utf8(piece)) {
        // Letters, numbers and private-use characters are what unicode61 takes as token characters
        // by default. So "c++" has a token through its c, and "--" has none.
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
        if ((mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0) return true;
    }
    return false;
}

// ---- statements

std::string build_candidate_sql(SearchMode mode, bool bound_present, bool applied, bool fulltext) {
    // Joins three arms with UNION ALL: headwords, word forms if applied, and full text. Class 0 is
    // the exact form and 1 a longer headword; word forms take 2, which moves full text from 2 to
    // 3. Exact and prefix modes switch the full-text arm off, and full-text mode switches the
    // headword arm off. The rows are unordered; the page builders sort them.
    const std::string condition = form_condition(mode, bound_present);
    std::string headword_part;
    std::string headword_exclusion;
    if (mode == SearchMode::full_text) {
        headword_part = kEmptyHeadwordSelect;
    } else {
        headword_part =
            "SELECT d.id AS doc_id,CASE WHEN h.form=?1 THEN 0 ELSE 1 END AS class,0.0 AS "
            "score,h.form AS form FROM headwords h INDEXED BY headword_form CROSS JOIN documents d "
            "ON d.id=h.doc_id ";
        headword_part += kJoinClause;
        headword_part += " WHERE d.generation_id=?4 AND s.headwords_ready=1 AND ";
        headword_part += condition;
        // Keeps one row per document, under its smallest form in the range. For the search "cat",
        // a document with "cat" and "cats" appears once as "cat", with class 0. No upper bound is
        // needed, as prior.form is already below h.form.
        headword_part +=
            " AND NOT EXISTS(SELECT 1 FROM headwords prior WHERE prior.doc_id=h.doc_id AND "
            "prior.form>=?1 AND prior.form<h.form)";
        // Uses the outer alias d and starts with AND, so it can only follow a WHERE that has a
        // condition.
        headword_exclusion = "AND NOT EXISTS(SELECT 1 FROM headwords h WHERE h.doc_id=d.id AND ";
        headword_exclusion += condition;
        headword_exclusion += ")";
    }

    std::string cte;
    std::string union_part;
    std::string word_form_exclusion;
    std::string class_number = "2";
    if (applied) {
        cte = word_form_cte(headword_exclusion);
        union_part = kWordFormUnion;
        word_form_exclusion = kWordFormExclusion;
        class_number = "3";
    }

    std::string fulltext_part;
    if (mode == SearchMode::exact || mode == SearchMode::prefix || !fulltext) {
        fulltext_part = kEmptyFulltextSelect;
    } else {
        fulltext_part = "SELECT d.id AS doc_id,";
        fulltext_part += class_number;
        // FTS5 gives better matches a smaller bm25 value, so ascending score puts the best first.
        // The weights go to the table's columns from left to right.
        fulltext_part +=
            " AS class,bm25(fulltext,8.0,3.0,3.0,1.0,1.0) AS score,d.sort_form AS form FROM "
            "fulltext JOIN documents d ON d.id=fulltext.rowid ";
        fulltext_part += kJoinClause;
        fulltext_part += " WHERE fulltext MATCH ?3 AND d.generation_id=?4 AND s.fts_ready=1 ";
        fulltext_part += headword_exclusion;
        fulltext_part += " ";
        fulltext_part += word_form_exclusion;
    }

    // The WITH clause has to open the statement, before the first SELECT. SQLite also accepts it
    // inside the parentheses that the page builders add.
    std::string out = cte;
    out += " ";
    out += headword_part;
    out += union_part;
    out += " UNION ALL ";
    out += fulltext_part;
    return out;
}

// A null ?5 asks for the first page. Otherwise the row comparison goes from left to right: after a
// cursor at class 0 and form "cat", a class 1 row passes whatever its form. ORDER BY must name the
// same five columns in the same order, or pages would skip or repeat rows.
std::string build_page_sql(std::string_view candidates) {
    std::string out = "WITH candidates AS (";
    out += candidates;
    out +=
        ") SELECT d.dictionary_id,d.dictionary_version,d.entry_id,d.headword,d.dictionary_title,"
        "d.snippet,c.class,c.score,c.form FROM candidates c JOIN documents d ON d.id=c.doc_id "
        "WHERE (?5 IS NULL OR(c.class,c.score,c.form,d.dictionary_id,d.entry_id)>(?5,?6,?7,?8,?9)) "
        "ORDER BY c.class,c.score,c.form,d.dictionary_id,d.entry_id LIMIT ?10";
    return out;
}

// Pages the candidates by headword key, so register_headword_key must have run on the connection.
// Ungrouped, it lists the entries whose key equals that of ?11. Grouped, it returns the first
// entry of each key with the group's size: "Cat", "CAT" and "cat" give one row with group_size 3.
// There a null ?11 means all headwords.
std::string build_headword_page_sql(std::string_view candidates, bool grouped) {
    std::string out = "WITH candidates AS MATERIALIZED (";
    out += candidates;
    if (!grouped) {
        out +=
            ")\n"
            "SELECT d.dictionary_id,d.dictionary_version,d.entry_id,d.headword,d.dictionary_title,"
            "d.snippet,c.class,c.score,c.form\n"
            "FROM candidates c CROSS JOIN documents d ON d.id=c.doc_id\n"
            "WHERE wordmere_headword_key(d.headword)=wordmere_headword_key(?11)\n"
            "AND (?5 IS NULL OR (c.class,c.score,c.form,d.dictionary_id,d.entry_id)>(?5,?6,?7,?8,"
            "?9))\n"
            "ORDER BY c.class,c.score,c.form,d.dictionary_id,d.entry_id LIMIT ?10";
        return out;
    }
    // The window, the cursor test and the page order share this one list, because a group's first
    // member is also the row that places the group on a page.
    constexpr std::string_view k = "class,score,form,dictionary_id,entry_id";
    out +=
        "), ranked AS (\n"
        "SELECT c.doc_id,c.class,c.score,c.form,d.dictionary_id,d.entry_id,\n"
        "COUNT(*) OVER members AS group_size, ROW_NUMBER() OVER members AS member_rank\n"
        "FROM candidates c CROSS JOIN documents d ON d.id=c.doc_id\n"
        "WHERE (?11 IS NULL OR wordmere_headword_key(d.headword)=wordmere_headword_key(?11))\n"
        "WINDOW members AS (PARTITION BY wordmere_headword_key(d.headword)\n"
        "ORDER BY ";
    out += k;
    // With an ORDER BY in the window, the default frame would make COUNT(*) a running count, and
    // the first member would not see the whole group. The explicit frame counts all members.
    out +=
        " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)\n"
        "), page AS (\n"
        "SELECT doc_id,class,score,form,dictionary_id,entry_id,group_size\n"
        "FROM ranked WHERE member_rank=1 AND (?5 IS NULL OR (";
    // The cursor is tested after ranking, on first members only. Tested earlier, it would remove
    // the first member of a group already shown and bring the group back under its second.
    out += k;
    out +=
        ")>(?5,?6,?7,?8,?9))\n"
        "ORDER BY ";
    out += k;
    // Display columns are joined after the limit, so only the page's rows fetch them. The order is
    // stated again because a join does not promise to keep that of page.
    out +=
        " LIMIT ?10\n"
        ")\n"
        "SELECT p.dictionary_id,d.dictionary_version,p.entry_id,d.headword,d.dictionary_title,"
        "d.snippet,p.class,p.score,p.form,p.group_size\n"
        "FROM page p CROSS JOIN documents d ON d.id=p.doc_id\n"
        "ORDER BY p.class,p.score,p.form,p.dictionary_id,p.entry_id";
    return out;
}

// Builds one arm as a statement with its own order and limit, where build_candidate_sql puts all
// arms in one union. The same exclusions apply, so a document belongs to one arm only. Parameters
// ?12 to ?14 appear only in the full-text arm.
std::string build_page_arm_sql(const PageShape& shape, PageArm arm) {
    const std::string condition = form_condition(shape.mode, shape.bound_present);
    std::string exclusion;
    if (shape.mode != SearchMode::full_text) {
        exclusion =
            "AND NOT EXISTS(SELECT 1 FROM headwords h WHERE h.doc_id=d.id AND " + condition + ")";
    }
    std::string out;
    // The headword arm does not read the word-form matches, so it is spared the cost of the
    // clause.
    if (shape.applied && arm != PageArm::headwords) out = word_form_cte(exclusion) + " ";
    out +=
        "SELECT d.dictionary_id,d.dictionary_version,d.entry_id,d.headword,d.dictionary_title,"
        "d.snippet,";
    switch (arm) {
        case PageArm::headwords: {
            // Walking headword_form in form order is walking the page order: the exact form is
            // the smallest of the range, and the score is 0 throughout.
            std::string start = condition;
            // Forms below the cursor's were passed on earlier pages, so the index walk can start
            // at ?7. For the search "cat" with the cursor at "catalog", the walk skips "cat" and
            // begins at "catalog". The cursor test further down still settles rows with that same
            // form.
            if (shape.after_cursor && shape.from_cursor_form && shape.mode != SearchMode::exact) {
                start = shape.bound_present ? "h.form>=?7 AND h.form<?2" : "h.form>=?7";
            }
            out +=
                "CASE WHEN h.form=?1 THEN 0 ELSE 1 END AS class,0.0 AS score,h.form AS form FROM "
                "headwords h INDEXED BY headword_form CROSS JOIN documents d ON d.id=h.doc_id ";
            out += kJoinClause;
            out += " WHERE d.generation_id=?4 AND s.headwords_ready=1 AND " + start;
            // In exact mode every row's form is the search form: no smaller form of its document
            // lies in the range, and the look-up for one is left out.
            if (shape.mode != SearchMode::exact) {
                // The lower limit stays ?1 even when the walk starts at the cursor's form.
                // Otherwise a document shown as "cat" on one page would return as "cats" on the
                // next.
                out +=
                    " AND NOT EXISTS(SELECT 1 FROM headwords prior WHERE prior.doc_id=h.doc_id AND "
                    "prior.form>=?1 AND prior.form<h.form)";
            }
            if (shape.after_cursor) {
                out +=
                    " AND (CASE WHEN h.form=?1 THEN 0 ELSE 1 END,0.0,h.form,d.dictionary_id,"
                    "d.entry_id)>(?5,?6,?7,?8,?9)";
            }
            out += " ORDER BY h.form,d.dictionary_id,d.entry_id LIMIT ?10";
            return out;
        }
        case PageArm::word_forms:
            // Reads the word-form clause put in front above, so this arm is valid only with
            // shape.applied set.
            out +=
                "m.class AS class,m.score AS score,m.form AS form FROM morphology_matches m JOIN "
                "documents d ON d.id=m.doc_id";
            if (shape.after_cursor) {
                out +=
                    " WHERE (m.class,m.score,m.form,d.dictionary_id,d.entry_id)>(?5,?6,?7,?8,?9)";
            }
            out += " ORDER BY m.class,m.score,m.form,d.dictionary_id,d.entry_id LIMIT ?10";
            return out;
        case PageArm::fulltext:
            // Covers one run of rowids, from ?12 up to but not including ?13, and takes its class
            // from ?14. The scoring function is not built into SQLite and must be registered on
            // the connection.
            out +=
                "?14 AS class,wordmere_bm25(fulltext,8.0,3.0,3.0,1.0,1.0) AS score,d.sort_form AS "
                "form FROM "
                "fulltext JOIN documents d ON d.id=fulltext.rowid ";
            out += kJoinClause;
            out +=
                " WHERE fulltext MATCH ?3 AND fulltext.rowid>=?12 AND fulltext.rowid<?13 AND "
                "d.generation_id=?4 AND s.fts_ready=1 " +
                exclusion;
            if (shape.applied) {
                out += " ";
                out += kWordFormExclusion;
            }
            // The cursor's class is this run's: the rest of the key decides.
            if (shape.after_cursor) {
                out +=
                    " AND (wordmere_bm25(fulltext,8.0,3.0,3.0,1.0,1.0),d.sort_form,d.dictionary_id,"
                    "d.entry_id)>(?6,?7,?8,?9)";
            }
            out += " ORDER BY score,form,d.dictionary_id,d.entry_id LIMIT ?10";
            return out;
    }
    return out;
}

// Finds the rowid at which the next run starts. If kFulltextRun were 3 and the matches from ?2 on
// were 10, 20, 30 and 40, it would give 40, which fits the excluded end ?13 of a run. No row means
// that at most one run is left. The parameters have their own numbering here, and the static
// string keeps the returned view valid.
std::string_view fulltext_run_end_sql() {
    static const std::string sql =
        "SELECT rowid FROM fulltext WHERE fulltext MATCH ?1 AND rowid>=?2 ORDER BY rowid LIMIT 1 "
        "OFFSET " +
        std::to_string(kFulltextRun);
    return sql;
}

// Tells whether a prefix search finds a headword or, if applied, a word form. Full text plays no
// part, because prefix mode leaves that arm empty. EXISTS lets SQLite stop at the first row.
model::Result<bool> headword_candidates_exist(sqlite3* db, std::string_view form,
                                              const std::optional<std::string>& bound,
                                              std::string_view generation, bool applied) {
    const std::string sql = "SELECT EXISTS(" +
                            build_candidate_sql(SearchMode::prefix, bound.has_value(), applied) +
                            ")";
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    storage::Statement stmt(raw);
    auto failure = [&](int code) {
        return std::unexpected(
            storage::map_database_error(storage::DatabaseFailure::from_sqlite(code, db)));
    };
    if (rc != SQLITE_OK) return failure(rc);
    // This is the highest parameter number, not how many are used. The SQL names ?1 and ?4 and
    // perhaps ?2, so the count is 4 and the loop also visits the gaps.
    const int n = sqlite3_bind_parameter_count(raw);
    for (int i = 1; i <= n && rc == SQLITE_OK; ++i) {
        switch (i) {
            case 1:
                rc = sqlite3_bind_text64(raw, i, form.data(), form.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            case 2:
                rc = bound ? sqlite3_bind_text64(raw, i, bound->data(), bound->size(),
                                                 SQLITE_TRANSIENT, SQLITE_UTF8)
                           : sqlite3_bind_null(raw, i);
                break;
            case 3:
                rc = sqlite3_bind_text(raw, i, "", 0, SQLITE_STATIC);
                break;
            case 4:
                rc = sqlite3_bind_text64(raw, i, generation.data(), generation.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            default:
                rc = sqlite3_bind_null(raw, i);
        }
    }
    if (rc != SQLITE_OK) return failure(rc);
    rc = sqlite3_step(raw);
    // EXISTS yields one row, so ending without a row is a failure. SQLITE_DONE is no error code
    // and is reported as SQLITE_ERROR.
    if (rc != SQLITE_ROW) return failure(rc == SQLITE_DONE ? SQLITE_ERROR : rc);
    return sqlite3_column_int64(raw, 0) != 0;
}

// ---- headword keys

std::string headword_key(std::string_view text) {
    // Lower-cases each code point by itself, so a letter's key never depends on its neighbours:
    // the last letter of "ΟΔΟΣ" becomes σ, not the final ς. Accents and white space are kept, so
    // "É" gives "é", not "e".
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : detail::decode_utf8(text)) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
            continue;
        }
        UChar src[2];
        int32_t n = 0;
        UBool error = false;
        U16_APPEND(src, n, 2, static_cast<UChar32>(cp), error);
        (void)error;  // a decoded code point always fits two units
        // One code point can become several: İ turns into i plus a combining dot, so the loop
        // below reads back all of them.
        UChar dst[8];
        UErrorCode status = U_ZERO_ERROR;
        // The empty locale name selects ICU's root rules, so keys do not change with the machine's
        // locale.
        const int32_t len = u_strToLower(dst, 8, src, n, "", &status);
        // A code point that cannot be mapped goes into the key unchanged, so the key is still
        // complete.
        if (U_FAILURE(status) || len > 8) {
            detail::append_utf8(out, cp);
            continue;
        }
        for (int32_t i = 0; i < len;) {
            UChar32 c;
            U16_NEXT(dst, i, len, c);
            detail::append_utf8(out, static_cast<char32_t>(c));
        }
    }
    return out;
}

// Must be called on each connection before a statement that uses the function is prepared. The
// deterministic flag holds because the key depends on the text alone, and it lets SQLite reuse the
// result for a constant argument. Returns the SQLite result code.
int register_headword_key(sqlite3* db) {
    return sqlite3_create_function_v2(
        db, "wordmere_headword_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
            // NULL, numbers and blobs stop the statement with an error instead of being converted
            // to text.
            if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
                sqlite3_result_error(ctx, "wordmere_headword_key takes a text", -1);
                return;
            }
            // The text is fetched before its length, so the byte count belongs to the UTF-8 form.
            // The pointer can be null when memory runs out.
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            const auto n = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
            const std::string key = headword_key(std::string_view(p == nullptr ? "" : p, n));
            // SQLite must take its own copy, since key ends with this call.
            sqlite3_result_text64(ctx, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        },
        nullptr, nullptr, nullptr);
}

}  // namespace wordmere::search
