// The request readers of the module panel commands and the core update.

#include "call_thunks.hpp"

namespace wordmere::records::thunks {

#define WORDMERE_DEFINE_READ_ENVELOPE(T) WORDMERE_READ_ENVELOPE(, T)
WORDMERE_PANEL_REQUESTS(WORDMERE_DEFINE_READ_ENVELOPE)

}  // namespace wordmere::records::thunks
