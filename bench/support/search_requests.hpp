#pragma once

// The search requests the search benchmarks send, through the engine or through the library.

#include <cstdint>
#include <string>

#include "wordmere/records/search.hpp"

namespace wordmere::bench {

// A request over every dictionary for one page of `limit` results.
inline records::SearchRequest search_request(const std::string& query, records::SearchMode mode,
                                             std::uint32_t limit = 50) {
    records::SearchRequest r;
    r.api_version = 1;
    r.request_id = "bench";
    r.query = query;
    r.mode = mode;
    r.scope = records::SearchScopeAll{};
    r.limit = limit;
    return r;
}

// The first `chars` characters of a form.
inline std::string prefix_of(const std::string& form, std::size_t chars) {
    std::size_t i = 0, seen = 0;
    while (i < form.size() && seen < chars) {
        ++i;
        while (i < form.size() && (static_cast<unsigned char>(form[i]) & 0xC0) == 0x80)
            ++i;
        ++seen;
    }
    return form.substr(0, i);
}

}  // namespace wordmere::bench
