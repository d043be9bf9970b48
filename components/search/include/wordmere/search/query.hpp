#pragma once

// The query engine: one SearchRequest against the active generation of search.sqlite, answered
// with one ranked page of hits. Each search reads on a connection of its own (kept by the index
// between searches), pins its generation and releases both before it returns; any number at once.

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/search.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/storage/catalog.hpp"

namespace wordmere::search {

// Queries longer than this many characters (counted before normalisation) are refused.
inline constexpr std::size_t kMaxQueryChars = 512;
// VM instructions between two looks at the cancel token while a search statement runs.
inline constexpr int kSearchProgressSteps = 500;

// `snapshot` is the library's catalog state for this search: its revision, the ready dictionaries
// (their active versions) and the groups. A "favorites" scope must have been replaced by the
// caller with a "dictionaries" scope of the favourites.
model::Result<records::SearchPage> run_search_query(SearchIndex& index,
                                                    const records::SearchRequest& request,
                                                    const storage::CatalogSnapshot& snapshot,
                                                    const model::CancelToken& cancel);

}  // namespace wordmere::search
