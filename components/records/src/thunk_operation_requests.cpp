// The request readers of module operations and of the validation commands.

#include "call_thunks.hpp"

namespace wordmere::records::thunks {

#define WORDMERE_DEFINE_READ_ENVELOPE(T) WORDMERE_READ_ENVELOPE(, T)
WORDMERE_OPERATION_REQUESTS(WORDMERE_DEFINE_READ_ENVELOPE)

}  // namespace wordmere::records::thunks
