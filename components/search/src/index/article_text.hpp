#pragma once

// What indexing takes from a stored article: its display headword, its headword texts and its
// zones. Reading a whole `ImportedEntry` costs more than all the index writes of an article, so
// the text the package writer stores — compact, members in declaration order — is read here in
// one pass that keeps only these; any other text goes through `ImportedEntry::parse`, which also
// decides what is unreadable. Both give the same article.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/entry.hpp"

namespace wordmere::search::detail {

struct IndexedArticle {
    struct Zone {
        model::ZoneKind kind = model::ZoneKind::definition;
        std::string_view text;
    };
    std::string_view display_headword;
    std::vector<std::string_view> headwords;
    std::vector<Zone> zones;
    // Texts that had escapes, decoded; a deque keeps the views into them valid as it grows.
    std::deque<std::string> decoded;
    // The article read the slow way, when it was.
    model::ImportedEntry entry;

    void clear();
};

// The article of `text` into `out` (its views point into `text` or into `out`). False when the
// text is not in the writer's own form; `out` then holds nothing to use.
bool read_written_article(std::string_view text, IndexedArticle& out);

// The article of `text` in any form `ImportedEntry::parse` reads; false when it reads none.
bool read_indexed_article(std::string_view text, IndexedArticle& out);

}  // namespace wordmere::search::detail
