/*
 * Describes a search on the wire, from the request through its scope and mode to the page of hits
 * that answers it. The structs only hold data; the describe overload beside each type fixes its
 * JSON names and which members may be missing. SearchRequest gathers the scope, mode and assist
 * switches, and SearchPage gathers the hits, readiness counts and assist result. No limits are
 * enforced here, so a request that reads successfully can still be refused later.
 */
#pragma once

// The command records of search: scope, mode and cursor of a request, and the page of hits it
// answers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wordmere/json/codec.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/records/common.hpp"

namespace wordmere::records {

// The texts in describe pair with these by position. The numbers do not line up with MatchKind,
// where full_text is 3 rather than 2, so convert between the two by name and never by cast.
enum class SearchMode : std::uint8_t { exact, prefix, full_text, combined };
inline auto describe(json::of<SearchMode>) {
    return json::enumeration<SearchMode>("SearchMode", "exact", "prefix", "full_text", "combined");
}

// Which dictionaries a search looks at: tagged by `type`, its data in `value`.
struct SearchScopeAll {
    // With no members, any two values are equal, so comparing scopes comes down to which
    // alternative they hold.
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
    // An empty array reads as this alternative with no ids; it does not turn into SearchScopeAll.
    std::vector<std::string> dictionary_ids;
    friend bool operator==(const SearchScopeDictionaries&,
                           const SearchScopeDictionaries&) = default;
};
using SearchScope =
    std::variant<SearchScopeAll, SearchScopeFavorites, SearchScopeGroup, SearchScopeDictionaries>;
// The tag and the data are separate members, and the data is the bare member rather than an
// object: {"type": "group", "value": "g1"} sets group_id to "g1", and for dictionaries the value
// is the array of ids. The two unit alternatives carry no data. SearchScopeAll stands first in the
// variant, so a default-constructed scope means all dictionaries.
inline auto describe(json::of<SearchScope>) {
    return json::adjacent<SearchScope>(
        "SearchScope", "type", "value", json::unit<SearchScopeAll>("all"),
        json::unit<SearchScopeFavorites>("favorites"),
        json::newtype("group", &SearchScopeGroup::group_id),
        json::newtype("dictionaries", &SearchScopeDictionaries::dictionary_ids));
}

struct SearchAssist {
    bool morphology = false;
    bool typo_suggestions = false;
    friend bool operator==(const SearchAssist&, const SearchAssist&) = default;
};
inline auto describe(json::of<SearchAssist>) {
    return json::record("SearchAssist", json::defaulted("morphology", &SearchAssist::morphology),
                        json::defaulted("typo_suggestions", &SearchAssist::typo_suggestions));
}

// The search request as the page and the panels send it: the argument itself, with its own
// `api_version`, never wrapped in an envelope. Values are taken as they come; the search command
// and the engine check lengths, ranges and the version.
struct SearchRequest {
    // Starts at 0, whereas SearchPage starts at 1, so code that builds a request itself has to set
    // the version. In JSON it is required.
    std::uint32_t api_version = 0;
    std::string request_id;
    std::string query;
    SearchMode mode = SearchMode::exact;
    SearchScope scope;
    // Required in JSON. A request built in code keeps 0 until it is set.
    std::uint32_t limit = 0;
    std::optional<std::string> cursor;
    bool group_headwords = false;
    std::optional<std::string> headword_group;
    // Defaulted as a whole and member by member, so a missing object and an empty one both leave
    // the two switches off.
    SearchAssist search_assist;
    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};
inline auto describe(json::of<SearchRequest>) {
    using S = SearchRequest;
    return json::record("SearchRequest", json::required("api_version", &S::api_version),
                        json::required("request_id", &S::request_id),
                        json::required("query", &S::query), json::required("mode", &S::mode),
                        json::required("scope", &S::scope), json::required("limit", &S::limit),
                        json::optional("cursor", &S::cursor),
                        json::defaulted("group_headwords", &S::group_headwords),
                        json::defaulted("headword_group", &S::headword_group),
                        json::defaulted("search_assist", &S::search_assist));
}

// Says how a single hit was found, which is why it has morphology but no combined: a combined
// search still labels each hit with one kind.
enum class MatchKind : std::uint8_t { exact, prefix, morphology, full_text };
inline auto describe(json::of<MatchKind>) {
    return json::enumeration<MatchKind>("MatchKind", "exact", "prefix", "morphology", "full_text");
}

enum class TypoStatus : std::uint8_t { ready, partial, building, unavailable };
inline auto describe(json::of<TypoStatus>) {
    return json::enumeration<TypoStatus>("TypoStatus", "ready", "partial", "building",
                                         "unavailable");
}

struct SearchHit {
    EntryRef entry;
    std::string headword;
    std::string dictionary_title;
    MatchKind match_kind = MatchKind::exact;
    std::string snippet;
    // None and 0 differ on the wire: none leaves the member out, while 0 is written.
    std::optional<std::uint32_t> group_size;  // left out when none
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};
inline auto describe(json::of<SearchHit>) {
    using H = SearchHit;
    return json::record(
        "SearchHit", json::required("entry", &H::entry), json::required("headword", &H::headword),
        json::required("dictionary_title", &H::dictionary_title),
        json::required("match_kind", &H::match_kind), json::required("snippet", &H::snippet),
        json::optional("group_size", &H::group_size).skip_if_none());
}

// All three counts are required, so a page reports them even when they are 0.
struct SearchReadiness {
    std::uint32_t selected = 0;
    std::uint32_t headwords_ready = 0;
    std::uint32_t fulltext_ready = 0;
    friend bool operator==(const SearchReadiness&, const SearchReadiness&) = default;
};
inline auto describe(json::of<SearchReadiness>) {
    using R = SearchReadiness;
    return json::record("SearchReadiness", json::required("selected", &R::selected),
                        json::required("headwords_ready", &R::headwords_ready),
                        json::required("fulltext_ready", &R::fulltext_ready));
}

struct TypoSuggestion {
    std::string query;
    // Eight bits wide, so a distance above 255 does not fit.
    std::uint8_t distance = 0;
    friend bool operator==(const TypoSuggestion&, const TypoSuggestion&) = default;
};
inline auto describe(json::of<TypoSuggestion>) {
    return json::record("TypoSuggestion", json::required("query", &TypoSuggestion::query),
                        json::required("distance", &TypoSuggestion::distance));
}

struct SearchAssistResult {
    std::vector<TypoSuggestion> suggestions;
    // Starts as unavailable, so a result that nobody filled in does not claim that suggestions are
    // ready.
    TypoStatus typo_status = TypoStatus::unavailable;
    bool limited = false;
    friend bool operator==(const SearchAssistResult&, const SearchAssistResult&) = default;
};
inline auto describe(json::of<SearchAssistResult>) {
    using A = SearchAssistResult;
    return json::record("SearchAssistResult", json::required("suggestions", &A::suggestions),
                        json::required("typo_status", &A::typo_status),
                        json::required("limited", &A::limited));
}

struct SearchPage {
    std::uint32_t api_version = 1;
    std::string request_id;
    std::vector<SearchHit> hits;
    std::optional<std::string> next_cursor;
    std::uint64_t catalog_revision = 0;
    // A text, unlike the two revisions around it: compare it for equality, not for order.
    std::string index_generation;
    std::uint64_t index_revision = 0;
    SearchReadiness readiness;
    bool morphology_pending = false;                  // left out when false
    // None means the page carries no assist result at all, which differs from a result whose
    // suggestions list is empty.
    std::optional<SearchAssistResult> search_assist;  // left out when none
    friend bool operator==(const SearchPage&, const SearchPage&) = default;
};
inline auto describe(json::of<SearchPage>) {
    using P = SearchPage;
    // The last two members are dropped from the JSON when they say nothing. That loses no
    // information on reading back, since an absent morphology_pending becomes false and an absent
    // search_assist becomes none. next_cursor has no such skip rule.
    return json::record(
        "SearchPage", json::required("api_version", &P::api_version),
        json::required("request_id", &P::request_id), json::required("hits", &P::hits),
        json::optional("next_cursor", &P::next_cursor),
        json::required("catalog_revision", &P::catalog_revision),
        json::required("index_generation", &P::index_generation),
        json::required("index_revision", &P::index_revision),
        json::required("readiness", &P::readiness),
        json::defaulted("morphology_pending", &P::morphology_pending).skip_if_false(),
        json::optional("search_assist", &P::search_assist).skip_if_none());
}

}  // namespace wordmere::records
