#pragma once

// The closed flag of a module panel's import session. The module host sets it when the import
// window goes; every long copy of the import stage reads it, without a lock, before each chunk,
// so a stale read delays the stop by one chunk at most.

#include <atomic>

#include "wordmere/model/error.hpp"

namespace wordmere::sources {

using SessionClosedFlag = std::atomic<bool>;

// Bytes moved per read by every copy of the import stage, through one buffer.
inline constexpr std::size_t kCopyChunkBytes = 65536;

// "module_session_closed" "Окно импорта закрыто" once the flag is set.
model::Result<void> check_session_open(const SessionClosedFlag& closed);

}  // namespace wordmere::sources
