#pragma once

// The articles of a package as an indexing phase writes them, read and prepared on a thread of
// their own beside the writer: the package scan, the article text, the search forms, the snippet
// and the full-text columns cost about as much as the index writes, and none of them needs the
// writer connection.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/search/index.hpp"

namespace wordmere::search::detail {

struct PreparedArticle {
    std::string entry_id;
    // Headwords phase: the display headword, its search form, the snippet and the article's
    // headword forms (cut to kIndexedFormMaxBytes), in the article's order.
    std::string headword;
    std::string sort_form;
    std::string snippet;
    std::vector<std::string> forms;
    // Full-text phase: headwords, definition, translation, example, other.
    std::array<std::string, 5> columns;
};

// Articles in package order; the last chunk of a scan has `end` set, or `failure` when the scan
// stopped at an article it could not read (every article before it came in earlier chunks).
struct PreparedChunk {
    std::vector<PreparedArticle> articles;
    std::optional<model::AppError> failure;
    bool end = false;
};

inline constexpr std::size_t kPreparedChunkArticles = 64;

// Reads every article of the package in identifier order and hands them to `deliver` in chunks;
// stops early when `deliver` answers false or the token is cancelled (then the last chunk holds
// the cancellation). Uses the package's connection, and only while it runs.
void read_prepared_articles(const SegmentSource& package, bool fulltext,
                            const model::CancelToken& cancel,
                            const std::function<bool(PreparedChunk)>& deliver);

}  // namespace wordmere::search::detail
