// The answer writers of the command table: answer envelopes as JSON text.

#include "call_thunks.hpp"

namespace wordmere::records::thunks {

#define WORDMERE_DEFINE_TEXT_ANSWER(T) WORDMERE_TEXT_ANSWER(, T)
WORDMERE_TEXT_ANSWERS(WORDMERE_DEFINE_TEXT_ANSWER)

}  // namespace wordmere::records::thunks
