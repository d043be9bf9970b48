// The answer writers of the method table: answer envelopes as JSON values.

#include "call_thunks.hpp"

namespace wordmere::records::thunks {

#define WORDMERE_DEFINE_VALUE_ANSWER(T) WORDMERE_VALUE_ANSWER(, T)
WORDMERE_VALUE_ANSWERS(WORDMERE_DEFINE_VALUE_ANSWER)

}  // namespace wordmere::records::thunks
