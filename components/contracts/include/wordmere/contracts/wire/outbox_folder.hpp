#pragma once

// The name of an import run's outbox folder inside its job folder: made by the worker runtime,
// and known to the library so that it can clear the ones a killed Core left behind.

#include <string_view>

namespace wordmere::contracts::wire {

// Followed by six random letters or digits.
inline constexpr std::string_view kWorkerOutboxPrefix = ".worker-outbox-";

}  // namespace wordmere::contracts::wire
