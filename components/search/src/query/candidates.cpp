#include "wordmere/search/candidates.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

#include "common/text.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::search {

using records::SearchMode;

namespace {

constexpr std::string_view kJoinClause =
    "JOIN selected_pairs p ON p.dictionary_id=d.dictionary_id AND "
    "p.dictionary_version=d.dictionary_version JOIN segments s ON "
    "s.generation_id=d.generation_id AND s.dictionary_id=d.dictionary_id AND "
    "s.dictionary_version=d.dictionary_version";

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
    cte += headword_exclusion;
    cte += "\nGROUP BY d.id\n)";
    return cte;
}

std::string form_condition(SearchMode mode, bool bound_present) {
    if (mode == SearchMode::exact) return "h.form=?1";
    return bound_present ? "h.form>=?1 AND h.form<?2" : "h.form>=?1";
}

}  // namespace

std::optional<std::string> prefix_upper_bound(std::string_view form) {
    auto cps = detail::decode_utf8(form);
    while (!cps.empty()) {
        char32_t next = cps.back() + 1;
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
        piece.clear();
    };
    for (; i < cps.size(); ++i) {
        if (u_isUWhiteSpace(static_cast<UChar32>(cps[i]))) {
            flush();
        } else {
            detail::append_utf8(piece, cps[i]);
        }
    }
    flush();
    return out;
}

// ---- the tokenizer behind the full-text table

struct FulltextTokens::Tokenizer {
    fts5_tokenizer api{};
    Fts5Tokenizer* instance = nullptr;
};

FulltextTokens::FulltextTokens(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        (void)sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    if (api == nullptr) return;
    auto t = std::make_unique<Tokenizer>();
    void* context = nullptr;
    if (api->xFindTokenizer(api, "unicode61", &context, &t->api) != SQLITE_OK) return;
    const char* args[] = {"remove_diacritics", "0"};
    if (t->api.xCreate(context, args, 2, &t->instance) != SQLITE_OK || t->instance == nullptr) {
        return;
    }
    tokenizer_ = t.release();
}

FulltextTokens::~FulltextTokens() {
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
        if (rc == SQLITE_OK || rc == SQLITE_DONE) return found;
    }
    for (const char32_t cp : detail::decode_utf8(piece)) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
        if ((mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0) return true;
    }
    return false;
}

// ---- statements

std::string build_candidate_sql(SearchMode mode, bool bound_present, bool applied, bool fulltext) {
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
        headword_part +=
            " AND NOT EXISTS(SELECT 1 FROM headwords prior WHERE prior.doc_id=h.doc_id AND "
            "prior.form>=?1 AND prior.form<h.form)";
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
        fulltext_part +=
            " AS class,bm25(fulltext,8.0,3.0,3.0,1.0,1.0) AS score,d.sort_form AS form FROM "
            "fulltext JOIN documents d ON d.id=fulltext.rowid ";
        fulltext_part += kJoinClause;
        fulltext_part += " WHERE fulltext MATCH ?3 AND d.generation_id=?4 AND s.fts_ready=1 ";
        fulltext_part += headword_exclusion;
        fulltext_part += " ";
        fulltext_part += word_form_exclusion;
    }

    std::string out = cte;
    out += " ";
    out += headword_part;
    out += union_part;
    out += " UNION ALL ";
    out += fulltext_part;
    return out;
}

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
    out +=
        " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)\n"
        "), page AS (\n"
        "SELECT doc_id,class,score,form,dictionary_id,entry_id,group_size\n"
        "FROM ranked WHERE member_rank=1 AND (?5 IS NULL OR (";
    out += k;
    out +=
        ")>(?5,?6,?7,?8,?9))\n"
        "ORDER BY ";
    out += k;
    out +=
        " LIMIT ?10\n"
        ")\n"
        "SELECT p.dictionary_id,d.dictionary_version,p.entry_id,d.headword,d.dictionary_title,"
        "d.snippet,p.class,p.score,p.form,p.group_size\n"
        "FROM page p CROSS JOIN documents d ON d.id=p.doc_id\n"
        "ORDER BY p.class,p.score,p.form,p.dictionary_id,p.entry_id";
    return out;
}

std::string build_ordered_page_sql(const PageShape& shape) {
    const bool cursor = shape.cursor_class.has_value();
    const std::int64_t from = shape.cursor_class.value_or(0);
    const std::string fulltext_class = shape.applied ? "3" : "2";
    const bool headwords = shape.mode != SearchMode::full_text && from <= 1;
    const bool word_forms = shape.applied && from <= 2;
    const bool fulltext =
        (shape.mode == SearchMode::full_text || shape.mode == SearchMode::combined) &&
        shape.fulltext && from <= (shape.applied ? 3 : 2);
    const std::string condition = form_condition(shape.mode, shape.bound_present);
    std::string exclusion;
    if (shape.mode != SearchMode::full_text) {
        exclusion =
            "AND NOT EXISTS(SELECT 1 FROM headwords h WHERE h.doc_id=d.id AND " + condition + ")";
    }

    // Each arm is its select list and the rest of its statement, so that an arm that is the only
    // one can be the whole statement: its own order and limit are then the page's, and the outer
    // sort and the second look-up of every document are left out.
    struct Arm {
        std::string columns;
        std::string rest;
    };
    std::vector<Arm> arms;
    if (headwords) {
        // Walking headword_form in form order is walking the page order: the exact form is the
        // smallest of the range, and the score is 0 throughout.
        std::string start = condition;
        if (cursor && shape.from_cursor_form && shape.mode != SearchMode::exact) {
            start = shape.bound_present ? "h.form>=?7 AND h.form<?2" : "h.form>=?7";
        }
        Arm arm;
        arm.columns = "CASE WHEN h.form=?1 THEN 0 ELSE 1 END AS class,0.0 AS score,h.form AS form";
        arm.rest =
            " FROM headwords h INDEXED BY headword_form CROSS JOIN documents d ON d.id=h.doc_id ";
        arm.rest += kJoinClause;
        arm.rest += " WHERE d.generation_id=?4 AND s.headwords_ready=1 AND " + start;
        // In exact mode every row's form is the search form: no smaller form of its document
        // lies in the range, and the look-up for one is left out.
        if (shape.mode != SearchMode::exact) {
            arm.rest +=
                " AND NOT EXISTS(SELECT 1 FROM headwords prior WHERE prior.doc_id=h.doc_id AND "
                "prior.form>=?1 AND prior.form<h.form)";
        }
        if (cursor) {
            arm.rest +=
                " AND (CASE WHEN h.form=?1 THEN 0 ELSE 1 END,0.0,h.form,d.dictionary_id,"
                "d.entry_id)>(?5,?6,?7,?8,?9)";
        }
        arm.rest += " ORDER BY h.form,d.dictionary_id,d.entry_id LIMIT ?10";
        arms.push_back(std::move(arm));
    }
    if (word_forms) {
        Arm arm;
        arm.columns = "m.class AS class,m.score AS score,m.form AS form";
        arm.rest = " FROM morphology_matches m JOIN documents d ON d.id=m.doc_id";
        if (cursor) {
            arm.rest +=
                " WHERE (m.class,m.score,m.form,d.dictionary_id,d.entry_id)>(?5,?6,?7,?8,?9)";
        }
        arms.push_back(std::move(arm));
    }
    if (fulltext) {
        Arm arm;
        arm.columns = fulltext_class +
                      " AS class,bm25(fulltext,8.0,3.0,3.0,1.0,1.0) AS score,d.sort_form AS form";
        arm.rest = " FROM fulltext JOIN documents d ON d.id=fulltext.rowid ";
        arm.rest += kJoinClause;
        arm.rest +=
            " WHERE fulltext MATCH ?3 AND d.generation_id=?4 AND s.fts_ready=1 " + exclusion;
        if (shape.applied) {
            arm.rest += " ";
            arm.rest += kWordFormExclusion;
        }
        if (cursor) {
            arm.rest +=
                " AND (" + fulltext_class +
                ",bm25(fulltext,8.0,3.0,3.0,1.0,1.0),d.sort_form,d.dictionary_id,d.entry_id)>(?5,"
                "?6,?7,?8,?9)";
        }
        arm.rest += " ORDER BY score,form,d.dictionary_id,d.entry_id LIMIT ?10";
        arms.push_back(std::move(arm));
    }

    std::string out;
    if (shape.applied) {
        out = word_form_cte(exclusion) + " ";
    }
    constexpr std::string_view kHitColumns =
        "SELECT d.dictionary_id,d.dictionary_version,d.entry_id,d.headword,d.dictionary_title,"
        "d.snippet,";
    if (arms.empty()) {
        out += kHitColumns;
        out += "0 AS class,0.0 AS score,d.sort_form AS form FROM documents d WHERE 0";
        return out;
    }
    if (arms.size() == 1 && !word_forms) {
        out += kHitColumns;
        out += arms.front().columns;
        out += arms.front().rest;
        return out;
    }
    out += kHitColumns;
    out += "c.class,c.score,c.form FROM (";
    for (std::size_t i = 0; i < arms.size(); ++i) {
        if (i > 0) out += " UNION ALL ";
        out += "SELECT * FROM (SELECT d.id AS doc_id," + arms[i].columns +
               ",d.dictionary_id AS dictionary_id,d.entry_id AS entry_id" + arms[i].rest + ")";
    }
    out +=
        ") c JOIN documents d ON d.id=c.doc_id ORDER BY "
        "c.class,c.score,c.form,c.dictionary_id,c.entry_id LIMIT ?10";
    return out;
}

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
    if (rc != SQLITE_ROW) return failure(rc == SQLITE_DONE ? SQLITE_ERROR : rc);
    return sqlite3_column_int64(raw, 0) != 0;
}

// ---- headword keys

std::string headword_key(std::string_view text) {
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
        UChar dst[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t len = u_strToLower(dst, 8, src, n, "", &status);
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

int register_headword_key(sqlite3* db) {
    return sqlite3_create_function_v2(
        db, "wordmere_headword_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
            if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
                sqlite3_result_error(ctx, "wordmere_headword_key takes a text", -1);
                return;
            }
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            const auto n = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
            const std::string key = headword_key(std::string_view(p == nullptr ? "" : p, n));
            sqlite3_result_text64(ctx, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        },
        nullptr, nullptr, nullptr);
}

}  // namespace wordmere::search
