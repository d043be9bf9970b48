#pragma once

// The table of searches in flight, shared by the page and every module panel: at most 64 at a
// time, each under the key of its caller (the page, or a panel's session) and its request id, so
// that one caller can neither refuse nor cancel another's search. An entry lives exactly as long
// as its search runs.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/search.hpp"

namespace wordmere::library {
class LibraryService;
}

namespace wordmere::commands {

inline constexpr std::size_t kSearchesInFlight = 64;
inline constexpr std::size_t kMaxRequestIdBytes = 128;

// The caller key of the page's own searches; module panels use their session id.
inline constexpr std::string_view kPageCaller = "page";

class SearchTable {
  public:
    // Inserts the search under its caller and id, or "search_busy" when 64 run or the caller
    // already runs this id.
    model::Result<void> admit(std::string_view caller, std::string_view request_id,
                              model::CancelToken token);
    // Whatever the search answered.
    void remove(std::string_view caller, std::string_view request_id);
    // Signals the caller's search of that id when it runs; anything else is no error.
    void cancel(std::string_view caller, std::string_view request_id);
    std::size_t size() const;

  private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex lock_;
    std::map<Key, model::CancelToken> entries_;
};

// The body of `search_entries` and of the module API's search, past the version check: the id's
// length, the admission, the library search with a fresh token, the removal. The answer's time
// is that of the library search alone.
model::Result<std::pair<records::SearchPage, double>> admit_search_request(
    library::LibraryService& library, SearchTable& table, std::string_view caller,
    records::SearchRequest request);

}  // namespace wordmere::commands
