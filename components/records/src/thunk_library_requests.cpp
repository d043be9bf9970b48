// The request readers of the library: dictionaries, groups, jobs, search and articles.

#include "call_thunks.hpp"

namespace wordmere::records::thunks {

#define WORDMERE_DEFINE_READ_ENVELOPE(T) WORDMERE_READ_ENVELOPE(, T)
WORDMERE_LIBRARY_REQUESTS(WORDMERE_DEFINE_READ_ENVELOPE)
WORDMERE_READ_BARE(, SearchRequest)

}  // namespace wordmere::records::thunks
