#pragma once

// The entry the package benchmarks write a million times: two headwords, the given article and
// one definition zone, every text made from the entry's number.

#include <cstddef>
#include <string>
#include <utility>

#include "wordmere/model/entry.hpp"

namespace wordmere::bench {

inline model::ImportedEntry bench_entry(std::size_t i, std::string html) {
    model::ImportedEntry e;
    const std::string word = "w" + std::to_string(i);
    e.source_id = "s" + std::to_string(i);
    e.source_name = "bench.dsl";
    e.source_line = i;
    e.raw_headwords = {word, word + " alt"};
    e.headwords = {{word, word, model::HeadwordKind::primary},
                   {word + " alt", word + " alt", model::HeadwordKind::alternate}};
    e.display_headword = word;
    e.html = std::move(html);
    e.zones = {{model::ZoneKind::definition, "definition of " + word, std::nullopt}};
    e.source_fingerprint = "f" + std::to_string(i);
    return e;
}

}  // namespace wordmere::bench
