#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <variant>

#include "common/text.hpp"
#include "query/fulltext_rank.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/search/candidates.hpp"
#include "wordmere/search/cursor.hpp"
#include "wordmere/search/morphology.hpp"
#include "wordmere/search/query.hpp"
#include "wordmere/search/reader.hpp"
#include "wordmere/search/typo.hpp"

namespace wordmere::search {

using records::MatchKind;
using records::SearchHit;
using records::SearchMode;
using records::SearchPage;
using records::SearchReadiness;
using records::SearchRequest;
using records::SearchScope;
using records::SearchScopeAll;
using records::SearchScopeDictionaries;
using records::SearchScopeFavorites;
using records::SearchScopeGroup;

namespace {

using model::AppError;
using model::CancelToken;
using model::Result;
using storage::DatabaseConnection;
using storage::DatabaseFailure;
using storage::map_database_error;

std::unexpected<AppError> sqlite_failure(int rc, sqlite3* db) {
    return std::unexpected(map_database_error(DatabaseFailure::from_sqlite(rc, db)));
}
std::unexpected<AppError> db_error(DatabaseFailure f) {
    return std::unexpected(map_database_error(std::move(f)));
}
std::unexpected<AppError> column_failure() {
    return db_error(DatabaseFailure::of(storage::DatabaseFailureKind::invalid_column_type));
}

// The dictionaries a scope admits; absent admits all.
Result<ScopeFilter> resolve_scope(const SearchScope& scope,
                                  const storage::CatalogSnapshot& snapshot) {
    if (std::holds_alternative<SearchScopeAll>(scope)) return ScopeFilter();
    if (std::holds_alternative<SearchScopeFavorites>(scope)) {
        return model::fail(model::code::scope_unavailable, "Для избранного нужен профиль");
    }
    if (const auto* group = std::get_if<SearchScopeGroup>(&scope)) {
        for (const auto& g : snapshot.groups) {
            if (g.group_id == group->group_id) {
                return ScopeFilter(std::in_place, g.dictionary_ids.begin(), g.dictionary_ids.end());
            }
        }
        return model::fail(model::code::group_not_found, "Группа словарей не найдена");
    }
    const auto& ids = std::get<SearchScopeDictionaries>(scope).dictionary_ids;
    return ScopeFilter(std::in_place, ids.begin(), ids.end());
}

// A kept statement of the search's reader, read column by column and reset when done.
class Rows {
  public:
    explicit Rows(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows() { sqlite3_reset(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }

    bool text(int column, std::string& out) const {
        if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return false;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        out.assign(p == nullptr ? "" : p,
                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
        return true;
    }

  private:
    sqlite3_stmt* stmt_;
};

// Texts are bound without a copy: each one outlives the run of its statement, which is reset
// and has its values cleared before it runs again.
int bind_text(sqlite3_stmt* s, int i, std::string_view v) {
    return sqlite3_bind_text64(s, i, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
}

MatchKind match_kind_of(std::int64_t cls, bool applied) {
    switch (cls) {
        case 0:
            return MatchKind::exact;
        case 1:
            return MatchKind::prefix;
        case 2:
            return applied ? MatchKind::morphology : MatchKind::full_text;
        default:
            return MatchKind::full_text;
    }
}

// A search's reader maps the index file into memory: pages then come from the kernel's page
// cache where it has them, with no read call and no copy into SQLite's own cache, which a
// reader otherwise keeps at 2 MiB and fills again on every search that walks more than that.
constexpr std::string_view kSelectedPairs =
    "PRAGMA mmap_size=2147418112; PRAGMA temp_store=MEMORY; CREATE TEMP TABLE "
    "selected_pairs(dictionary_id TEXT NOT NULL,dictionary_version TEXT NOT NULL,PRIMARY "
    "KEY(dictionary_id,dictionary_version));";

// The statement of one arm of an ungrouped page, built once: its text is long and the same for
// every search of that shape, and it stays where it is for the life of the process.
const std::string& page_arm_sql(const PageShape& shape, PageArm arm) {
    using Key = std::tuple<int, bool, bool, bool, bool, int>;
    static std::mutex lock;
    static std::map<Key, std::string> texts;
    const Key key{static_cast<int>(shape.mode), shape.bound_present,    shape.applied,
                  shape.after_cursor,           shape.from_cursor_form, static_cast<int>(arm)};
    std::lock_guard guard(lock);
    auto it = texts.find(key);
    if (it == texts.end()) it = texts.emplace(key, build_page_arm_sql(shape, arm)).first;
    return it->second;
}

constexpr std::size_t kPairsPerInsert = 16;

// "INSERT INTO selected_pairs VALUES(?1,?2)", with a row of values for each of `n` pairs (1 to
// kPairsPerInsert); built once.
const std::string& insert_pairs_sql(std::size_t n) {
    static const auto texts = [] {
        std::array<std::string, kPairsPerInsert + 1> all;
        for (std::size_t k = 1; k <= kPairsPerInsert; ++k) {
            std::string sql = "INSERT INTO selected_pairs VALUES";
            for (std::size_t i = 0; i < k; ++i) {
                if (i > 0) sql += ',';
                sql += "(?" + std::to_string(2 * i + 1) + ",?" + std::to_string(2 * i + 2) + ")";
            }
            all[k] = std::move(sql);
        }
        return all;
    }();
    return texts[n];
}

constexpr std::string_view kReadiness =
    "SELECT COALESCE(SUM(s.headwords_ready),0),COALESCE(SUM(s.fts_ready),0) FROM segments "
    "s JOIN selected_pairs p ON p.dictionary_id=s.dictionary_id AND "
    "p.dictionary_version=s.dictionary_version WHERE s.generation_id=?1";

struct Search {
    SearchIndex& index;
    const SearchRequest& request;
    const storage::CatalogSnapshot& snapshot;
    const CancelToken& cancel;
    // Taken from the index's readers, or opened for this search when none was idle. Its
    // selected_pairs table exists and is empty whenever it waits among them: the rows of a
    // search go in inside its read transaction and out with its rollback.
    std::unique_ptr<PooledReader> reader;
    // A reader with the headword key function registered is closed, not kept: no other search
    // may find the function on it.
    bool keyed = false;
    GenerationPin pin;
};

// The reader of a search: an idle one, or a new connection with its selected_pairs table.
Result<std::unique_ptr<PooledReader>> take_reader(SearchIndex& index) {
    if (auto reader = index.readers().take()) return reader;
    auto conn = index.open_read_connection();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto reader = std::make_unique<PooledReader>(std::move(*conn));
    if (auto r = reader->connection().execute_batch(kSelectedPairs); !r) {
        return db_error(std::move(r.error()));
    }
    if (const int rc = register_fulltext_rank(reader->handle()); rc != SQLITE_OK) {
        return sqlite_failure(rc, reader->handle());
    }
    return reader;
}

Result<void> step_done(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return sqlite_failure(rc, sqlite3_db_handle(stmt));
    return {};
}

Result<SearchPage> run(Search& s) {
    const auto& request = s.request;
    if (auto r = model::check_api_version(request.api_version); !r) {
        return std::unexpected(r.error());
    }
    if (auto c = s.cancel.check(); !c) return std::unexpected(c.error());
    if (detail::scalar_count(request.query) > kMaxQueryChars) {
        return model::fail(model::code::query_too_long,
                           "Запрос должен содержать не более 512 символов");
    }

    auto reader = take_reader(s.index);
    if (!reader) return std::unexpected(std::move(reader.error()));
    s.reader = std::move(*reader);
    auto& conn = s.reader->connection();
    sqlite3* db = s.reader->handle();
    const bool keyed = request.group_headwords || request.headword_group.has_value();
    if (keyed) {
        s.keyed = true;
        if (const int rc = register_headword_key(db); rc != SQLITE_OK)
            return sqlite_failure(rc, db);
    }

    auto filter = resolve_scope(request.scope, s.snapshot);
    if (!filter) return std::unexpected(std::move(filter.error()));
    // The read transaction begins before the scope's rows go in: it reads nothing until the
    // index's meta row below, and its rollback at the end takes the rows out again, so the next
    // search on this reader finds the table empty.
    conn.install_cancel_handler(s.cancel, kSearchProgressSteps);
    {
        auto begin = s.reader->kept_statement("BEGIN DEFERRED");
        if (!begin) return std::unexpected(std::move(begin.error()));
        if (auto r = step_done(*begin); !r) return std::unexpected(std::move(r.error()));
    }
    std::vector<const storage::ReadyDictionary*> pairs;
    for (const auto& d : s.snapshot.dictionaries) {
        if (auto c = s.cancel.check(); !c) return std::unexpected(c.error());
        if (*filter && !(*filter)->contains(d.dictionary_id)) continue;
        pairs.push_back(&d);
    }
    const auto selected = static_cast<std::uint32_t>(pairs.size());
    // Up to kPairsPerInsert rows a statement: a statement run costs more than the row it adds.
    for (std::size_t first = 0; first < pairs.size(); first += kPairsPerInsert) {
        const std::size_t n = std::min(kPairsPerInsert, pairs.size() - first);
        auto insert = s.reader->kept_statement(insert_pairs_sql(n));
        if (!insert) return std::unexpected(std::move(insert.error()));
        int rc = SQLITE_OK;
        for (std::size_t i = 0; i < n && rc == SQLITE_OK; ++i) {
            const auto& d = *pairs[first + i];
            const int at = static_cast<int>(2 * i + 1);
            rc = bind_text(*insert, at, d.dictionary_id);
            if (rc == SQLITE_OK) rc = bind_text(*insert, at + 1, d.dictionary_version);
        }
        if (rc != SQLITE_OK) return sqlite_failure(rc, db);
        if (auto r = step_done(*insert); !r) return std::unexpected(std::move(r.error()));
    }

    auto meta_stmt = s.reader->kept_statement(kIndexMetaQuery);
    if (!meta_stmt) return std::unexpected(std::move(meta_stmt.error()));
    auto meta = read_index_meta(*meta_stmt);
    if (!meta) return std::unexpected(std::move(meta.error()));
    s.pin = s.index.pin_generation(meta->active_generation);
    const std::string& generation = meta->active_generation;

    SearchReadiness readiness{selected, 0, 0};
    {
        auto stmt = s.reader->kept_statement(kReadiness);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        Rows sums(*stmt);
        if (const int rc = bind_text(*stmt, 1, generation); rc != SQLITE_OK) {
            return sqlite_failure(rc, db);
        }
        const int rc = sqlite3_step(*stmt);
        if (rc == SQLITE_DONE) {
            return db_error(DatabaseFailure::of(storage::DatabaseFailureKind::no_rows));
        }
        if (rc != SQLITE_ROW) return sqlite_failure(rc, db);
        auto h = storage::sqlite_row_get_u32(storage::Row(*stmt), 0);
        if (!h) return db_error(std::move(h.error()));
        auto f = storage::sqlite_row_get_u32(storage::Row(*stmt), 1);
        if (!f) return db_error(std::move(f.error()));
        readiness.headwords_ready = *h;
        readiness.fulltext_ready = *f;
    }

    const std::string form = model::normalize_search_form(request.query);
    MorphologyOutcome morphology;
    if (request.mode == SearchMode::combined && request.search_assist.morphology &&
        readiness.headwords_ready > 0) {
        auto outcome = expand_query_forms(db, form, s.snapshot.dictionaries, *filter, s.cancel);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        morphology = *outcome;
    }

    // The query hash is only read against a cursor or written into the next one; a first page
    // that has no next one never needs it.
    std::optional<std::string> hash;
    auto query_hash = [&]() -> const std::string& {
        if (!hash) hash = search_query_hash(request, morphology.pending);
        return *hash;
    };
    std::optional<Cursor> cursor;
    if (request.cursor) {
        auto decoded = decode_search_cursor(*request.cursor);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        if (decoded->query_hash != query_hash() ||
            decoded->catalog_revision != s.snapshot.revision || decoded->generation != generation ||
            decoded->index_revision != static_cast<std::uint64_t>(meta->revision)) {
            return model::fail(model::code::stale_cursor,
                               "Библиотека или индекс изменились; начните выдачу заново");
        }
        cursor = std::move(*decoded);
    }

    SearchPage page;
    page.api_version = 1;
    page.request_id = request.request_id;
    page.catalog_revision = s.snapshot.revision;
    page.index_generation = generation;
    page.index_revision = static_cast<std::uint64_t>(meta->revision);
    page.readiness = readiness;
    page.morphology_pending = morphology.pending;
    if (form.empty()) return page;

    // The index keeps search forms cut at kIndexedFormMaxBytes; the query is compared the same
    // way, so a headword longer than that still matches itself and its prefixes.
    const std::string_view matched = cut_indexed_form(form);
    const auto bound = prefix_upper_bound(matched);
    std::string match;
    if (request.mode == SearchMode::full_text || request.mode == SearchMode::combined) {
        const FulltextTokens tokens(db);
        match = fulltext_match_expression(form, std::cref(tokens));
    }
    const std::uint32_t limit = clamp_limit(request.limit);
    std::vector<SortKey> keys;

    // Binds a page statement: the parameters of the candidate union (?1 to ?11), then those of a
    // full-text run (?12 to ?14). `rows` is the most rows it may give.
    struct Run {
        std::int64_t first = std::numeric_limits<std::int64_t>::min();
        std::int64_t end = std::numeric_limits<std::int64_t>::max();
        std::int64_t class_ = 0;
    };
    auto bind = [&](sqlite3_stmt* raw, std::int64_t rows, const Run& run) -> Result<void> {
        const int parameters = sqlite3_bind_parameter_count(raw);
        if (parameters > 14) {
            return db_error(
                DatabaseFailure::of(storage::DatabaseFailureKind::invalid_parameter_count));
        }
        int rc = SQLITE_OK;
        for (int i = 1; i <= parameters && rc == SQLITE_OK; ++i) {
            switch (i) {
                case 1:
                    rc = bind_text(raw, i, matched);
                    break;
                case 2:
                    rc = bound ? bind_text(raw, i, *bound) : sqlite3_bind_null(raw, i);
                    break;
                case 3:
                    rc = bind_text(raw, i, match);
                    break;
                case 4:
                    rc = bind_text(raw, i, generation);
                    break;
                case 5:
                    rc = cursor ? sqlite3_bind_int64(raw, i, cursor->last.class_)
                                : sqlite3_bind_null(raw, i);
                    break;
                case 6:
                    rc = cursor ? sqlite3_bind_double(raw, i, cursor->last.score)
                                : sqlite3_bind_null(raw, i);
                    break;
                case 7:
                    rc = cursor ? bind_text(raw, i, cursor->last.form) : sqlite3_bind_null(raw, i);
                    break;
                case 8:
                    rc = cursor ? bind_text(raw, i, cursor->last.dictionary_id)
                                : sqlite3_bind_null(raw, i);
                    break;
                case 9:
                    rc = cursor ? bind_text(raw, i, cursor->last.entry_id)
                                : sqlite3_bind_null(raw, i);
                    break;
                case 10:
                    rc = sqlite3_bind_int64(raw, i, rows);
                    break;
                case 11:
                    rc = request.headword_group ? bind_text(raw, i, *request.headword_group)
                                                : sqlite3_bind_null(raw, i);
                    break;
                case 12:
                    rc = sqlite3_bind_int64(raw, i, run.first);
                    break;
                case 13:
                    rc = sqlite3_bind_int64(raw, i, run.end);
                    break;
                case 14:
                    rc = sqlite3_bind_int64(raw, i, run.class_);
                    break;
            }
        }
        if (rc != SQLITE_OK) return sqlite_failure(rc, db);
        return {};
    };
    // Reads every row of a bound statement into the page.
    auto read_rows = [&](sqlite3_stmt* raw) -> Result<void> {
        Rows rows(raw);
        for (;;) {
            const int rc = sqlite3_step(raw);
            if (rc == SQLITE_DONE) return {};
            if (rc != SQLITE_ROW) return sqlite_failure(rc, db);
            if (auto c = s.cancel.check(); !c) return std::unexpected(c.error());
            SearchHit hit;
            SortKey key;
            if (!rows.text(0, hit.entry.dictionary_id) ||
                !rows.text(1, hit.entry.dictionary_version) || !rows.text(2, hit.entry.entry_id) ||
                !rows.text(3, hit.headword) || !rows.text(4, hit.dictionary_title) ||
                !rows.text(5, hit.snippet) || sqlite3_column_type(raw, 6) != SQLITE_INTEGER ||
                !rows.text(8, key.form)) {
                return column_failure();
            }
            key.class_ = sqlite3_column_int64(raw, 6);
            const int score_type = sqlite3_column_type(raw, 7);
            if (score_type != SQLITE_FLOAT && score_type != SQLITE_INTEGER) return column_failure();
            key.score = sqlite3_column_double(raw, 7);
            if (request.group_headwords) {
                if (sqlite3_column_type(raw, 9) != SQLITE_INTEGER) return column_failure();
                const auto size = sqlite3_column_int64(raw, 9);
                if (size < 0 || size > std::numeric_limits<std::uint32_t>::max()) {
                    return column_failure();
                }
                hit.group_size = static_cast<std::uint32_t>(size);
            }
            hit.match_kind = match_kind_of(key.class_, morphology.applied);
            key.dictionary_id = hit.entry.dictionary_id;
            key.entry_id = hit.entry.entry_id;
            page.hits.push_back(std::move(hit));
            keys.push_back(std::move(key));
        }
    };
    // One page statement, bound and read; a text built for this search alone is not kept.
    const std::int64_t wanted = static_cast<std::int64_t>(limit) + 1;
    auto run_statement = [&](const std::string& sql, bool lasting, const Run& run) -> Result<void> {
        auto prepared = lasting ? s.reader->kept_statement(sql) : s.reader->statement(sql);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        const auto rows = wanted - static_cast<std::int64_t>(page.hits.size());
        if (auto b = bind(*prepared, rows, run); !b) return b;
        return read_rows(*prepared);
    };

    if (keyed) {
        const std::string sql =
            build_headword_page_sql(build_candidate_sql(request.mode, bound.has_value(),
                                                        morphology.applied, !match.empty()),
                                    request.group_headwords);
        if (auto r = run_statement(sql, false, {}); !r)
            return std::unexpected(std::move(r.error()));
    } else {
        // The classes in page order, each arm only while the page still has room. An arm before
        // the cursor's class has nothing after the cursor; the arm of the cursor's class starts
        // after it; the arms after it start at their beginning.
        const bool paged = cursor.has_value();
        const std::int64_t after = paged ? cursor->last.class_ : 0;
        const std::int64_t fulltext_class = morphology.applied ? 3 : 2;
        auto full = [&] { return page.hits.size() > limit; };
        PageShape shape{request.mode, bound.has_value(), morphology.applied, false, false};
        if (request.mode != SearchMode::full_text && (!paged || after <= 1)) {
            shape.after_cursor = paged && after >= 0;
            // Compared as SQLite compares them: -0.0 equals 0.0, texts by their bytes.
            shape.from_cursor_form = shape.after_cursor && after == 1 &&
                                     cursor->last.score == 0.0 && cursor->last.form > matched;
            if (auto r = run_statement(page_arm_sql(shape, PageArm::headwords), true, {}); !r) {
                return std::unexpected(std::move(r.error()));
            }
        }
        shape.from_cursor_form = false;
        if (morphology.applied && !full() && (!paged || after <= 2)) {
            shape.after_cursor = paged && after == 2;
            if (auto r = run_statement(page_arm_sql(shape, PageArm::word_forms), true, {}); !r) {
                return std::unexpected(std::move(r.error()));
            }
        }
        const bool fulltext =
            (request.mode == SearchMode::full_text || request.mode == SearchMode::combined) &&
            !match.empty();
        if (fulltext && !full()) {
            // Where the run after the one starting at `first` begins, if there is one.
            auto run_end = [&](std::int64_t first) -> Result<std::optional<std::int64_t>> {
                auto stmt = s.reader->kept_statement(fulltext_run_end_sql());
                if (!stmt) return std::unexpected(std::move(stmt.error()));
                Rows ends(*stmt);
                int rc = bind_text(*stmt, 1, match);
                if (rc == SQLITE_OK) rc = sqlite3_bind_int64(*stmt, 2, first);
                if (rc != SQLITE_OK) return sqlite_failure(rc, db);
                rc = sqlite3_step(*stmt);
                if (rc == SQLITE_DONE) return std::nullopt;
                if (rc != SQLITE_ROW) return sqlite_failure(rc, db);
                return sqlite3_column_int64(*stmt, 0);
            };
            // The cursor's run, found by walking the runs before it.
            const std::int64_t cursor_run =
                paged && after >= fulltext_class ? after - fulltext_class : 0;
            Run run;
            bool more = true;
            for (std::int64_t r = 0; r < cursor_run && more; ++r) {
                if (auto c = s.cancel.check(); !c) return std::unexpected(c.error());
                auto end = run_end(run.first);
                if (!end) return std::unexpected(std::move(end.error()));
                more = end->has_value();
                if (more) run.first = **end;
            }
            for (std::int64_t r = cursor_run; more && !full(); ++r) {
                if (auto c = s.cancel.check(); !c) return std::unexpected(c.error());
                auto end = run_end(run.first);
                if (!end) return std::unexpected(std::move(end.error()));
                more = end->has_value();
                run.end = more ? **end : std::numeric_limits<std::int64_t>::max();
                run.class_ = fulltext_class + r;
                shape.after_cursor = paged && after >= fulltext_class && r == cursor_run;
                if (auto rows = run_statement(page_arm_sql(shape, PageArm::fulltext), true, run);
                    !rows) {
                    return std::unexpected(std::move(rows.error()));
                }
                run.first = run.end;
            }
        }
    }
    if (page.hits.size() > limit) {
        page.hits.resize(limit);
        Cursor next{query_hash(), s.snapshot.revision, generation,
                    static_cast<std::uint64_t>(meta->revision), std::move(keys[limit - 1])};
        page.next_cursor = cursor_to_json(next);
    }

    if (request.mode == SearchMode::combined && request.search_assist.typo_suggestions &&
        !morphology.pending && !request.cursor && !request.headword_group &&
        typo_query_eligible(form)) {
        auto exists = headword_candidates_exist(db, matched, bound, generation, morphology.applied);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (!*exists) {
            std::vector<storage::DictionaryVersionKey> pairs;
            auto stmt = conn.prepare(
                "SELECT s.dictionary_id,s.dictionary_version FROM selected_pairs p\n"
                "JOIN segments s ON s.dictionary_id=p.dictionary_id AND "
                "s.dictionary_version=p.dictionary_version\n"
                "WHERE s.generation_id=?1 AND s.headwords_ready=1 ORDER BY s.dictionary_id");
            if (!stmt) return db_error(std::move(stmt.error()));
            if (auto b = stmt->bind(generation); !b) return db_error(std::move(b.error()));
            auto read = stmt->for_each_row([&](const storage::Row& row) -> storage::DbResult<void> {
                auto id = storage::sqlite_row_get_string(row, 0);
                if (!id) return storage::db_fail(std::move(id.error()));
                auto version = storage::sqlite_row_get_string(row, 1);
                if (!version) return storage::db_fail(std::move(version.error()));
                pairs.push_back({std::move(*id), std::move(*version)});
                return {};
            });
            if (!read) return db_error(std::move(read.error()));
            page.search_assist =
                TypoIndex::suggest(s.index, generation, pairs, selected, form, s.cancel);
        }
    }
    return page;
}

}  // namespace

Result<SearchPage> run_search_query(SearchIndex& index, const SearchRequest& request,
                                    const storage::CatalogSnapshot& snapshot,
                                    const CancelToken& cancel) {
    Search s{index, request, snapshot, cancel, {}, false, {}};
    auto result = run(s);
    // Pin, read transaction, connection: released in this order whatever happened. A reader goes
    // back to the index only when it is as a new one would be: no transaction, no scope rows, no
    // function of this search.
    s.pin.release();
    if (s.reader) {
        auto& conn = s.reader->connection();
        conn.remove_cancel_handler();  // the rollback must not be interrupted itself
        s.reader->reset_statements();
        if (conn.in_transaction()) {
            auto rollback = s.reader->kept_statement("ROLLBACK");
            if (!rollback || !step_done(*rollback)) (void)conn.execute_batch("ROLLBACK");
        }
        const bool reusable = !s.keyed && !conn.in_transaction();
        if (reusable) {
            index.readers().give_back(std::move(s.reader));
        } else {
            s.reader.reset();
        }
    }
    if (cancel.is_cancelled()) return std::unexpected(CancelToken::cancelled_error());
    return result;
}

}  // namespace wordmere::search
