/*
 * Turns a position in a result list into JSON text and back, and fingerprints the request it
 * belongs to. A search that fills its page stores the hash, the catalog and index revisions, the
 * generation and the last hit's sort key. The next request decodes that text, and run() refuses it
 * as stale unless the hash, revisions and generation still match.
 */
#include "wordmere/search/cursor.hpp"

#include <cmath>
#include <variant>

#include "wordmere/base/sha256.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/search/morphology.hpp"

namespace wordmere::search {

using records::SearchMode;
using records::SearchRequest;
using records::SearchScope;
using records::SearchScopeAll;
using records::SearchScopeFavorites;
using records::SearchScopeGroup;

// The five values that place a hit in page order, bound as ?5 to ?9 of a page statement. With a
// limit of 20, run() asks for 21 rows; if the 21st arrives, the key of the 20th goes into the
// cursor.
inline auto describe(json::of<SortKey>) {
    return json::record("SortKey", json::required("class", &SortKey::class_),
                        json::required("score", &SortKey::score),
                        json::required("form", &SortKey::form),
                        json::required("dictionary_id", &SortKey::dictionary_id),
                        json::required("entry_id", &SortKey::entry_id));
}

inline auto describe(json::of<Cursor>) {
    return json::record("Cursor", json::required("query_hash", &Cursor::query_hash),
                        json::required("catalog_revision", &Cursor::catalog_revision),
                        json::required("generation", &Cursor::generation),
                        json::required("index_revision", &Cursor::index_revision),
                        json::required("last", &Cursor::last));
}

namespace {

std::unexpected<model::AppError> invalid_cursor(const char* message) {
    return model::fail(model::code::invalid_cursor, message);
}

void write_scope(json::Writer& w, const SearchScope& scope) {
    w.begin_object();
    w.key("type");
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            // The last branch takes whatever is not named above it, so a new scope type without
            // dictionary_ids fails to compile here.
            if constexpr (std::is_same_v<S, SearchScopeAll>) {
                w.string("all");
            } else if constexpr (std::is_same_v<S, SearchScopeFavorites>) {
                w.string("favorites");
            } else if constexpr (std::is_same_v<S, SearchScopeGroup>) {
                w.string("group");
                w.key("value");
                w.string(s.group_id);
            } else {
                w.string("dictionaries");
                w.key("value");
                w.begin_array();
                // Ids keep the request's order, so the same dictionaries listed differently give
                // another hash.
                for (const auto& id : s.dictionary_ids)
                    w.string(id);
                w.end_array();
            }
        },
        scope);
    w.end_object();
}

}  // namespace

std::string_view search_mode_name(SearchMode mode) {
    switch (mode) {
        case SearchMode::exact:
            return "exact";
        case SearchMode::prefix:
            return "prefix";
        case SearchMode::full_text:
            return "full_text";
        case SearchMode::combined:
            return "combined";
    }
    // Reached only by a value outside the enumerators.
    return "exact";
}

std::string search_query_hash(const SearchRequest& request, bool morphology_pending) {
    std::string text;
    {
        json::Writer w(text);
        w.begin_array();
        w.string(model::normalize_search_form(request.query));
        w.string(search_mode_name(request.mode));
        write_scope(w, request.scope);
        // Hashed as clamped: limits that clamp to the same number share cursors, while a real
        // change of page size makes them stale.
        w.unsigned_integer(clamp_limit(request.limit));
        w.boolean(request.group_headwords);
        if (request.headword_group) {
            w.string(*request.headword_group);
        } else {
            // Null keeps an absent group distinct from one whose key is an empty string.
            w.null();
        }
        w.end_array();
    }
    const bool combined = request.mode == SearchMode::combined;
    const auto& assist = request.search_assist;
    // Outside combined mode the assist switches leave the hash unchanged.
    if (combined && (assist.morphology || assist.typo_suggestions)) {
        json::Writer w(text);
        w.begin_array();
        w.string("search-assist-v1");
        w.begin_object();
        w.key("morphology");
        w.boolean(assist.morphology);
        w.key("typo_suggestions");
        w.boolean(assist.typo_suggestions);
        w.end_object();
        w.end_array();
    }
    if (combined && assist.morphology) {
        text += morphology_data_version();
        // A cursor issued while morphology was pending goes stale once it is not: applied word
        // forms move full-text hits from class 2 to class 3, so an old class could point
        // elsewhere.
        text.push_back(morphology_pending ? '\x01' : '\x00');
    }

    // Through base, which fetches the digest once: a fetch for every search cost more than the
    // hashing. Hashing a text in memory does not fail short of a broken library.
    return base::sha256_hex(text).value_or(std::string());
}

std::string cursor_to_json(const Cursor& cursor) {
    return json::to_text(cursor);
}

json::Read<Cursor> cursor_from_json(std::string_view text) {
    return json::from_text<Cursor>(text);
}

model::Result<Cursor> decode_search_cursor(std::string_view text) {
    // Checked before parsing, so oversized input costs no parse.
    if (text.size() > kMaxCursorBytes) return invalid_cursor("Некорректная страница поиска");
    auto cursor = cursor_from_json(text);
    if (!cursor) return invalid_cursor("Некорректная страница поиска");
    // SQLite binds NaN as NULL, the value that stands for having no cursor.
    if (!std::isfinite(cursor->last.score)) return invalid_cursor("Некорректная оценка поиска");
    return std::move(*cursor);
}

}  // namespace wordmere::search
