// The request readers of imports, import sources, exports and the working folder.

#include "call_thunks.hpp"

namespace wordmere::records::thunks {

#define WORDMERE_DEFINE_READ_ENVELOPE(T) WORDMERE_READ_ENVELOPE(, T)
WORDMERE_SOURCE_REQUESTS(WORDMERE_DEFINE_READ_ENVELOPE)
WORDMERE_READ_BARE(, ImportRequest)

}  // namespace wordmere::records::thunks
