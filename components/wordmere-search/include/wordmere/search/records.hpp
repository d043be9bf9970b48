#pragma once

// The records of one search as the engine takes and answers them: the request with its mode, scope
// and assist flags; the page with its hits, readiness and typo suggestions; and the paging state,
// a cursor holding the sort key of a page's last hit. The JSON forms of the request and the page
// belong to the command records; the cursor's text form is the engine's own (cursor.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wordmere::search {

enum class SearchMode : std::uint8_t { exact, prefix, full_text, combined };

struct SearchScopeAll {
    friend bool operator==(const SearchScopeAll&, const SearchScopeAll&) = default;
};
struct SearchScopeFavorites {
    friend bool operator==(const SearchScopeFavorites&, const SearchScopeFavorites&) = default;
};
struct SearchScopeGroup {
    std::string group_id;
    friend bool operator==(const SearchScopeGroup&, const SearchScopeGroup&) = default;
};
struct SearchScopeDictionaries {
    std::vector<std::string> dictionary_ids;
    friend bool operator==(const SearchScopeDictionaries&,
                           const SearchScopeDictionaries&) = default;
};
using SearchScope =
    std::variant<SearchScopeAll, SearchScopeFavorites, SearchScopeGroup, SearchScopeDictionaries>;

struct SearchAssist {
    bool morphology = false;
    bool typo_suggestions = false;
    friend bool operator==(const SearchAssist&, const SearchAssist&) = default;
};

struct SearchRequest {
    std::uint32_t api_version = 1;
    std::string request_id;
    std::string query;
    SearchMode mode = SearchMode::exact;
    SearchScope scope;
    std::uint32_t limit = 0;  // every value is taken: 0 counts as 1, above 100 as 100
    std::optional<std::string> cursor;
    bool group_headwords = false;
    std::optional<std::string> headword_group;
    SearchAssist search_assist;
    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

enum class MatchKind : std::uint8_t { exact, prefix, morphology, full_text };
enum class TypoStatus : std::uint8_t { ready, partial, building, unavailable };

struct EntryRef {
    std::string dictionary_id;
    std::string dictionary_version;
    std::string entry_id;
    friend bool operator==(const EntryRef&, const EntryRef&) = default;
};

struct SearchHit {
    EntryRef entry;
    std::string headword;
    std::string dictionary_title;
    MatchKind match_kind = MatchKind::exact;
    std::string snippet;
    std::optional<std::uint32_t> group_size;  // present exactly when the search grouped
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchReadiness {
    std::uint32_t selected = 0;
    std::uint32_t headwords_ready = 0;
    std::uint32_t fulltext_ready = 0;
    friend bool operator==(const SearchReadiness&, const SearchReadiness&) = default;
};

struct TypoSuggestion {
    std::string query;
    std::uint8_t distance = 0;
    friend bool operator==(const TypoSuggestion&, const TypoSuggestion&) = default;
};

struct SearchAssistResult {
    std::vector<TypoSuggestion> suggestions;
    TypoStatus typo_status = TypoStatus::unavailable;
    bool limited = false;
    friend bool operator==(const SearchAssistResult&, const SearchAssistResult&) = default;
};

struct SearchPage {
    std::uint32_t api_version = 1;
    std::string request_id;
    std::vector<SearchHit> hits;
    std::optional<std::string> next_cursor;
    std::uint64_t catalog_revision = 0;
    std::string index_generation;
    std::uint64_t index_revision = 0;
    SearchReadiness readiness;
    bool morphology_pending = false;
    std::optional<SearchAssistResult> search_assist;
    friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

// The position of a hit in the result order: each field ascending, texts by their bytes.
struct SortKey {
    std::int64_t class_ = 0;  // "class" in JSON
    double score = 0.0;
    std::string form;
    std::string dictionary_id;
    std::string entry_id;
    friend bool operator==(const SortKey&, const SortKey&) = default;
};

struct Cursor {
    std::string query_hash;
    std::uint64_t catalog_revision = 0;
    std::string generation;
    std::uint64_t index_revision = 0;
    SortKey last;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

// Page sizes: 0 counts as 1, anything above 100 as 100.
inline constexpr std::uint32_t kMaxPageSize = 100;
inline std::uint32_t clamp_limit(std::uint32_t limit) {
    return limit == 0 ? 1 : (limit > kMaxPageSize ? kMaxPageSize : limit);
}

}  // namespace wordmere::search
