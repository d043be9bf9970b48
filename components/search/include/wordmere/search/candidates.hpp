#pragma once

// The SQL of a search: the candidate classes (exact, prefix, word form, full text) as one union,
// the keyset page over it with or without headword groups, and the small text functions that
// feed the statements.
//
// Parameters: ?1 search form, ?2 prefix bound or NULL, ?3 MATCH expression, ?4 generation,
// ?5..?9 the cursor's last key (class, score, form, dictionary_id, entry_id) or NULL, ?10 page size
// plus 1, ?11 headword group or NULL.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"
#include "wordmere/records/search.hpp"

namespace wordmere::search {

// The smallest text greater, in code-point order, than every text that starts with `form`; none
// when no character can be raised (empty, or only U+10FFFF).
std::optional<std::string> prefix_upper_bound(std::string_view form);

// Whether a piece of query text yields at least one full-text token.
using TokenTest = std::function<bool(std::string_view piece)>;

// Every white-space separated piece of `form` that yields a token, quoted (inner quotation marks
// doubled), joined by " AND ". Pieces without a token (the "&" of "rock & roll") are left out:
// FTS5 reads them as empty phrases, and one empty phrase in an AND matches nothing at all. An
// empty result means there is nothing to look for in the full text.
std::string fulltext_match_expression(std::string_view form, const TokenTest& has_token);

// A TokenTest by the full-text table's own tokenizer (unicode61, diacritics kept) reached through
// `db`; falls back to letters, digits and private-use characters when the tokenizer is missing.
class FulltextTokens {
  public:
    explicit FulltextTokens(sqlite3* db);
    FulltextTokens(const FulltextTokens&) = delete;
    FulltextTokens& operator=(const FulltextTokens&) = delete;
    ~FulltextTokens();
    bool operator()(std::string_view piece) const;

  private:
    struct Tokenizer;
    Tokenizer* tokenizer_ = nullptr;
};

// The candidate union. `fulltext` false leaves the full-text class out (no MATCH expression).
std::string build_candidate_sql(records::SearchMode mode, bool bound_present, bool applied,
                                bool fulltext = true);
std::string build_page_sql(std::string_view candidates);
std::string build_headword_page_sql(std::string_view candidates, bool grouped);

// The page of an ungrouped search, read class by class: each class is its own statement in the
// page's order with its own limit, and the engine runs them in class order until the page is
// full, so a page that the headwords fill never touches the full text. The headword arm walks the
// form index in the order of the page.
//
// The full text of a query that many articles hold is ranked in runs rather than all at once:
// its matches, in document order, are cut into runs of kFulltextRun; each run is ranked by the
// full-text key (score, form, dictionary, entry), and the runs follow one another, run r having
// the class of the full text plus r. A query with at most kFulltextRun matches has one run, and
// its order is the plain ranking. The score is wordmere_bm25, bm25's value without bm25's walk
// over every match of a phrase (see the engine's fulltext_rank.hpp). A run's ranking costs what
// its own matches cost, so a page never ranks more than the runs it reads, however common the
// word.
//
// Parameters beyond the candidate union's: ?12 the first rowid of the run, ?13 the rowid where
// the run ends (not included), ?14 the run's class.
inline constexpr std::int64_t kFulltextRun = 1024;

enum class PageArm { headwords, word_forms, fulltext };

struct PageShape {
    records::SearchMode mode = records::SearchMode::exact;
    bool bound_present = false;
    bool applied = false;
    // The cursor's last key lies in this arm's classes (in the run, for the full text): the arm
    // starts after it by the row comparison. Arms after the cursor's start at their beginning.
    bool after_cursor = false;
    // The cursor's key is (1, 0.0, form, …) with a form after the search form: every headword row
    // with a smaller form sorts before it. Any other key lets rows of any form follow it, by class
    // or by score, and the row comparison alone decides.
    bool from_cursor_form = false;
};
std::string build_page_arm_sql(const PageShape& shape, PageArm arm);

// The rowid at which the run after the one that starts at ?2 begins: the kFulltextRun-th match
// of ?1 from there, in rowid order; no row when the run is the last.
std::string_view fulltext_run_end_sql();

// Whether any exact, prefix or (applied) word-form candidate exists; full text never counts.
model::Result<bool> headword_candidates_exist(sqlite3* db, std::string_view form,
                                              const std::optional<std::string>& bound,
                                              std::string_view generation, bool applied);

// Every character replaced by its full lower-case mapping, one code point at a time.
std::string headword_key(std::string_view text);
// Registers wordmere_headword_key (one argument, deterministic) on the connection.
int register_headword_key(sqlite3* db);

}  // namespace wordmere::search
