#pragma once

// The relevance of a full-text hit on an ungrouped page: the SQL function wordmere_bm25, an FTS5
// ranking function with the arguments, the constants and the formula of FTS5's own bm25, so that
// it gives the same value for the same row. It differs in one step only: bm25 learns how many
// rows hold each phrase by walking every match of the phrase before it ranks the first row, so
// ranking even a few rows of a common word cost what all its matches cost. Here the walk stops at
// kPhraseCountLimit matches; a phrase with more is taken to hold the rows its first
// kPhraseCountLimit matches stand for: their count over the share of the documents' id span that
// they cover. Below the limit the value is bm25's to the last bit.

#include <sqlite3.h>

#include <cstdint>

namespace wordmere::search {

inline constexpr std::int64_t kPhraseCountLimit = 4096;

// Registers wordmere_bm25 on the connection (which must hold the full-text table's database);
// SQLITE_ERROR when the connection has no FTS5.
int register_fulltext_rank(sqlite3* db);

}  // namespace wordmere::search
