#pragma once

// The identity of a search request and the text form of its paging state. A cursor is the compact
// JSON of a Cursor record, handed to the page as an opaque text and back unchanged. The request
// and the page are the command records' own (wordmere/records/search.hpp); the cursor is the
// engine's.

#include <cstdint>
#include <string>
#include <string_view>

#include "wordmere/json/value.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/search.hpp"

namespace wordmere::search {

// The position of a hit in the result order: each field ascending, texts by their bytes.
struct SortKey {
    std::int64_t class_ = 0;  // "class" in JSON
    double score = 0.0;
    std::string form;
    std::string dictionary_id;
    std::string entry_id;
    friend bool operator==(const SortKey&, const SortKey&) = default;
};

// The paging state of a page: what the page was asked and read, and its last hit.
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

// A cursor longer than this is refused unread. Every cursor the engine writes fits: a search
// form in the index keeps at most kIndexedFormMaxBytes bytes (6144 once every byte is escaped),
// an entry id at most kIndexedEntryIdMaxBytes, a dictionary id 128 identifier characters, and
// the rest of the record is a few hundred bytes.
inline constexpr std::size_t kMaxCursorBytes = 8192;

// SHA-256, as 64 lowercase hex digits, over the request's search form, mode, scope, clamped limit,
// grouping and headword group, then (combined mode only) the assist flags, and with word forms
// asked for the morphology data version and whether they were still loading.
std::string search_query_hash(const records::SearchRequest& request, bool morphology_pending);

// Compact JSON: members in declaration order, `score` in its shortest exact form.
std::string cursor_to_json(const Cursor& cursor);
json::Read<Cursor> cursor_from_json(std::string_view text);
// "invalid_cursor" for a text over kMaxCursorBytes, one that is no Cursor, or a score that is not
// finite.
model::Result<Cursor> decode_search_cursor(std::string_view text);

std::string_view search_mode_name(records::SearchMode mode);

}  // namespace wordmere::search
