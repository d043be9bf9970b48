/*
 * Turns a set flag into an error for callers that poll it; the relaxed load orders no other
 * memory.
 */
#include "wordmere/sources/session.hpp"

#include "messages.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::sources {

model::Result<void> check_session_open(const SessionClosedFlag& closed) {
    if (closed.load(std::memory_order_relaxed)) {
        return model::fail(model::code::module_session_closed, detail::kSessionClosed);
    }
    return {};
}

}  // namespace wordmere::sources
